#!/usr/bin/python3
"""Many cbz:// requests at once in the real window: the page fetches one large page of one book
COUNT times at once, and the application's threads and resident memory are sampled meanwhile.

Run by bench/window-cbz-requests.sh through tests/window/run-window-test.sh. Prints one line per figure."""
import argparse
import json
import os
import sys
import threading
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))
from window_test import open_workspace, page, quit_quietly, start_driver, wait_for_app  # noqa: E402
from window_library import web_process_smaps  # noqa: E402

BOOK = "Circle (Artist) - One Large Page [JP].cbz"


def make_workspace(base, mib):
    """A library of one book whose only page is `mib` MiB, stored (the page server's fastest path)."""
    ws = os.path.join(base, f"ws-cbz-requests-{mib}")
    marker = os.path.join(ws, ".made")
    if os.path.exists(marker):
        return ws
    os.makedirs(os.path.join(ws, "library"), exist_ok=True)
    with zipfile.ZipFile(os.path.join(ws, "library", BOOK), "w", zipfile.ZIP_STORED) as z:
        z.writestr("001.jpg", os.urandom(mib << 20))
    with open(os.path.join(ws, ".kobarin-config.json"), "w") as f:
        f.write("{}")
    open(marker, "w").close()
    return ws


def application_pid(app):
    """The application this run started (other windows may be open)."""
    want = os.path.realpath(app)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.path.realpath(f"/proc/{pid}/exe") != want:
                continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if ("HOME=" + os.environ["HOME"]).encode() in f.read().split(b"\0"):
                    return pid
        except OSError:
            continue
    return None


def status(pid):
    out = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            k, _, v = line.partition(":")
            if k in ("Threads", "VmRSS", "VmHWM"):
                out[k] = int(v.split()[0])
    return out


class Sampler(threading.Thread):
    def __init__(self, pid):
        super().__init__(daemon=True)
        self.pid, self.stop, self.threads, self.rss, self.web = pid, False, 0, 0, 0.0

    def run(self):
        n = 0
        while not self.stop:
            try:
                s = status(self.pid)
            except OSError:
                return
            self.threads = max(self.threads, s["Threads"])
            self.rss = max(self.rss, s["VmRSS"])
            # Reading a large process's memory map costs far more than its status.
            if n % 20 == 0:
                self.web = max(self.web, web_process_smaps().get("Rss", 0.0))
            n += 1
            time.sleep(0.01)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--screenshot", default="/dev/null")
    ap.add_argument("--count", type=int, default=300)
    ap.add_argument("--mib", type=int, default=8)
    ap.add_argument("--limit", type=int, default=300, help="seconds the page waits for the answers")
    ap.add_argument("--cache", default="/tmp/kobarin-bench-library")
    args = ap.parse_args()
    ws = make_workspace(args.cache, args.mib)
    book = os.path.join(ws, "library", BOOK)
    driver = start_driver(args.app)
    try:
        driver.set_script_timeout(600)
        wait_for_app(driver)
        open_workspace(driver, ws, timeout=20)
        pid = application_pid(args.app)
        if not pid:
            print("the application's process was not found")
            return 1
        time.sleep(1)
        idle = status(pid)
        print(f"before: {idle['Threads']} threads, {idle['VmRSS'] / 1024:.0f} MiB resident", flush=True)
        sampler = Sampler(pid)
        sampler.start()
        # Each answer is taken as a blob, as a picture's bytes would be, and its size is all the
        # page keeps of it. Answers still missing after the time limit count as -3.
        try:
            out = page(driver, """
                const url = 'cbz://localhost/' + encodeURIComponent(%s) + '?p=0';
                const t0 = performance.now();
                const sizes = new Array(%d).fill(-3);
                const all = Promise.all(sizes.map((_, i) =>
                  fetch(url, {cache: 'no-store'}).then(r => r.ok ? r.blob() : null)
                    .then(b => { sizes[i] = b ? b.size : -1; }, () => { sizes[i] = -2; })));
                await Promise.race([all, new Promise(r => setTimeout(r, %d))]);
                return {ms: performance.now() - t0, sizes};""" % (json.dumps(book), args.count, args.limit * 1000))
        finally:
            time.sleep(0.5)
            sampler.stop = True
            sampler.join()
            print(f"application: at most {sampler.threads} threads, at most {sampler.rss / 1024:.0f} MiB resident "
                  f"(peak of the process: {status(pid)['VmHWM'] / 1024:.0f} MiB)")
            print(f"web process: at most {sampler.web:.0f} MiB resident", flush=True)
        whole = [s for s in out["sizes"] if s == args.mib << 20]
        print(f"{args.count} requests at once of one {args.mib} MiB page: {len(whole)} whole answers "
              f"in {out['ms'] / 1000:.1f} s (others: {sorted(set(s for s in out['sizes'] if s != args.mib << 20))})")
        return 0 if len(whole) == args.count else 1
    finally:
        quit_quietly(driver)


if __name__ == "__main__":
    sys.exit(main())
