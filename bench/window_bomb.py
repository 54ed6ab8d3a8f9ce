#!/usr/bin/python3
"""A book of two pages of SIZE MiB of zeros each (deflated to about a thousandth of that) previewed
in the real window: the application's and the web process's peak memory while its cover and
pages are asked for, what the page boxes end up showing, and whether the web process lives.

Run by bench/window-bomb.sh through tests/window/run-window-test.sh. Prints one line per figure."""
import argparse
import json
import os
import sys
import time
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))
from window_test import open_workspace, page, quit_quietly, start_driver, wait_for_app  # noqa: E402
from window_library import web_processes  # noqa: E402
from window_cbz_requests import Sampler, application_pid, status  # noqa: E402
from window_preview import open_empty_preview  # noqa: E402

BOOK = "Circle (Artist) - Two Pages Of Nothing [JP].cbz"


def make_workspace(base, mib):
    """A library of the bomb book and one ordinary book; made once and kept."""
    ws = os.path.join(base, f"ws-bomb-{mib}")
    marker = os.path.join(ws, ".made")
    if os.path.exists(marker):
        return ws
    os.makedirs(os.path.join(ws, "library"), exist_ok=True)
    block = bytes(1 << 20)
    with zipfile.ZipFile(os.path.join(ws, "library", BOOK), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name in ("001.jpg", "002.jpg"):
            with z.open(name, "w", force_zip64=True) as f:
                for _ in range(mib):
                    f.write(block)
    from PIL import Image
    import io
    buf = io.BytesIO()
    Image.new("RGB", (300, 420), (90, 120, 160)).save(buf, "JPEG")
    with zipfile.ZipFile(os.path.join(ws, "library", "Someone - Ordinary Book [JP].cbz"), "w") as z:
        z.writestr("001.jpg", buf.getvalue())
    with open(os.path.join(ws, ".kobarin-config.json"), "w") as f:
        f.write("{}")
    open(marker, "w").close()
    return ws


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--screenshot", default="/dev/null")
    ap.add_argument("--mib", type=int, default=500)
    ap.add_argument("--seconds", type=float, default=15, help="how long the preview is watched")
    ap.add_argument("--cache", default="/tmp/kobarin-bench-library")
    args = ap.parse_args()
    ws = make_workspace(args.cache, args.mib)
    size = os.path.getsize(os.path.join(ws, "library", BOOK))
    print(f"the book: two pages of {args.mib} MiB of zeros in {size / 1024:.0f} KiB", flush=True)
    driver = start_driver(args.app)
    try:
        driver.set_script_timeout(120)
        wait_for_app(driver)
        open_workspace(driver, ws, timeout=20)
        pid = application_pid(args.app)
        webs = set(web_processes())
        if not pid or not webs:
            print("the application's processes were not found")
            return 1
        open_empty_preview(driver)
        idle = status(pid)
        print(f"before: application {idle['VmRSS'] / 1024:.0f} MiB resident", flush=True)
        sampler = Sampler(pid)
        sampler.start()
        t0 = time.time()
        try:
            page(driver, """
                const row = document.querySelector(`#main tr[data-key=${JSON.stringify(%s)}] .c-artist`);
                row.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));""" % json.dumps(BOOK))
            shown = None
            while time.time() - t0 < args.seconds:
                time.sleep(0.5)
                try:
                    shown = driver.execute_script("""
                        return Array.from(document.querySelectorAll('#pv-pages .pv-page'),
                          b => b.classList.contains('broken') ? 'broken' : b.querySelector('img.loaded') ? 'shown' : 'waiting');""")
                except Exception as e:  # the page may be gone with its process
                    shown = f"the page did not answer: {type(e).__name__}"
                    break
        finally:
            sampler.stop = True
            sampler.join()
        alive = webs & set(web_processes())
        try:
            answers = driver.execute_script("return document.title")
        except Exception as e:
            answers = f"no answer ({type(e).__name__})"
        print(f"application: at most {sampler.rss / 1024:.0f} MiB resident (peak of the process: {status(pid)['VmHWM'] / 1024:.0f} MiB)")
        peaks = [status(w)["VmHWM"] / 1024 for w in alive]
        print(f"web process: at most {sampler.web:.0f} MiB resident (peak of the process: "
              f"{', '.join(f'{p:.0f}' for p in peaks) or '-'} MiB); the same web process still running: {bool(alive)}; "
              f"the page answers: {answers!r}")
        print(f"the page boxes after {args.seconds:.0f} s: {shown}")
        return 0 if alive else 1
    finally:
        quit_quietly(driver)


if __name__ == "__main__":
    sys.exit(main())
