#!/usr/bin/python3
"""The page while an update downloads the way a user starts it: an installed copy, the Settings
sheet open on General, "Check now" pressed; the update (MIB of random bytes, signed) comes from a
local HTTPS server and is downloaded and verified while the status line follows its progress.
Measured in the page, first for a few idle seconds (the floor) and then throughout the download:
how late a 10 ms interval timer fires, the longest gap between painted frames, how long the
bridge takes to answer, and how often the status line changed and its longest pause.

Run by bench/window-update-download.sh through tests/window/run-window-test.sh, with --build
(the build folder to install from) and --next (the application that reports the next version).
The server, the keys and the signatures come from tests/window/update_test.py. Prints one line
per figure and a JSON line per run."""
import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))
import update_test as ut  # noqa: E402
from window_test import page, quit_quietly, wait_for, wait_for_app  # noqa: E402

# Installed before the press: the timer, the frames, the bridge pings and the status line's
# changes, kept in window.__dl until `stop()` answers their figures.
PROBES = """
    const S = window.__kobarin.S;
    const box = document.querySelector('#scrim .update-status');
    const d = window.__dl = {late: [], frameGaps: [], stalls: [], pings: [], texts: [], on: true, t0: performance.now()};
    let last = performance.now();
    d.timer = setInterval(() => { const now = performance.now(); d.late.push(now - last - 10); last = now; }, 10);
    let lastFrame = performance.now();
    const frame = () => { const now = performance.now(); d.frameGaps.push(now - lastFrame); if (now - lastFrame > 100) d.stalls.push([Math.round(lastFrame - d.t0), Math.round(now - lastFrame)]); lastFrame = now; if (d.on) requestAnimationFrame(frame); };
    requestAnimationFrame(frame);
    (async () => {
      while (d.on) {
        const p0 = performance.now();
        await kobarin.app.getVersion();
        d.pings.push(performance.now() - p0);
        await new Promise((r) => setTimeout(r, 50));
      }
    })();
    d.mo = new MutationObserver(() => d.texts.push([performance.now(), box.textContent]));
    d.mo.observe(box, {childList: true, characterData: true, subtree: true});
    d.stop = () => {
      d.on = false; clearInterval(d.timer); d.mo.disconnect();
      const q = (a, f) => { const s = [...a].sort((x, y) => x - y); return s.length ? s[Math.min(s.length - 1, Math.floor(f * s.length))] : null; };
      const gaps = d.texts.slice(1).map((t, i) => t[0] - d.texts[i][0]);
      return {ticks: d.late.length, late_p50: q(d.late, 0.5), late_p99: q(d.late, 0.99), late_max: q(d.late, 1),
              late_over_50: d.late.filter((x) => x > 50).length, frames: d.frameGaps.length, frame_gap_max: q(d.frameGaps, 1),
              frame_gap_p99: q(d.frameGaps, 0.99), pings: d.pings.length, ping_max: q(d.pings, 1), ping_p50: q(d.pings, 0.5),
              stalls: d.stalls, texts_at: d.texts.map((t) => [Math.round(t[0] - d.t0), t[1].slice(0, 40)]), status_changes: d.texts.length, status_gap_max: q(gaps, 1), status_last: d.texts.length ? d.texts[d.texts.length - 1][1] : box.textContent};
    };
"""


def r1(v):
    return None if v is None else round(v, 1)


def one_run(args, tree, env_base):
    driver = ut.driver_for(app=os.path.join(tree, "bin", "kobarin"))
    try:
        driver.set_script_timeout(600)
        if not wait_for_app(driver):
            raise RuntimeError("the installed application did not come up")
        wait_for(driver, "return !document.querySelector('#app').hidden", 30)
        driver.execute_script("document.dispatchEvent(new KeyboardEvent('keydown', {key: ',', ctrlKey: true, bubbles: true}))")
        wait_for(driver, "return !!document.querySelector('#scrim .update-status')", 10)
        time.sleep(1)
        page(driver, PROBES)
        time.sleep(3)
        idle = page(driver, "return window.__dl.stop();")
        page(driver, PROBES)
        t0 = time.time()
        if args.direct:
            driver.execute_script("setTimeout(() => window.__kobarin.updates.checkForUpdate(true), 0)")
        elif args.closed:
            driver.execute_script("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));"
                                  "setTimeout(() => window.__kobarin.updates.checkForUpdate(true), 0)")
        else:
            driver.execute_script("document.querySelector('#scrim [data-fid=\"check-now\"]').click()")
        done = wait_for(driver, "const s = window.__kobarin.S.updateState; return ['ready', 'error', 'blocked', 'none'].includes(s) && s", 600)
        seconds = time.time() - t0
        busy = page(driver, "return window.__dl.stop();")
        state = driver.execute_script("return window.__kobarin.S.updateState")
    finally:
        quit_quietly(driver)
    return done, state, seconds, idle, busy


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--screenshot", help="unused; the window test runner passes one")
    ap.add_argument("--build", required=True)
    ap.add_argument("--next", required=True)
    ap.add_argument("--mib", type=int, default=200)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--verbose", action="store_true", help="print each stall over 100 ms and each status text with its time")
    ap.add_argument("--direct", action="store_true", help="start the check from the page, the sheet open (no press)")
    ap.add_argument("--closed", action="store_true", help="start the check with the sheet closed (status bar only)")
    args = ap.parse_args()
    ut.NEXT = ut.run(args.next, "--version").stdout.split()[-1]
    ut.CURRENT = ut.run(args.app, "--version").stdout.split()[-1]
    work = tempfile.mkdtemp(prefix="kobarin-update-bench-")
    try:
        tree = os.path.join(work, "opt", "kobarin")
        ut.run("cmake", "--install", args.build, "--prefix", tree)
        www = os.path.join(work, "www")
        os.makedirs(www)
        big = os.path.join(www, "big.tar.gz")
        with open(big, "wb") as f:
            for _ in range(args.mib):
                f.write(os.urandom(1 << 20))
        server, base, cert = ut.start_server(work)
        ut.Server.root = www
        keys = ut.Keys(work, "release")
        ut.Server.manifest = ut.manifest(base, "big.tar.gz", keys.sign(big, ut.NEXT), ut.NEXT, size=args.mib << 20)
        ut.use_update_server(work, base, cert, keys)
        # A library of its own, with the automatic check off: the press starts the one measured.
        ws = os.path.join(os.environ["HOME"], "kobarin")
        os.makedirs(os.path.join(ws, "library"), exist_ok=True)
        with open(os.path.join(ws, ".kobarin-config.json"), "w") as f:
            json.dump({"workspacePath": ws, "autoUpdate": False}, f)
        runs = []
        for i in range(args.runs):
            done, state, seconds, idle, busy = one_run(args, tree, None)
            m = {"run": i + 1, "MiB": args.mib, "state": state, "download_s": round(seconds, 1),
                 "MiB_per_s": round(args.mib / seconds, 1) if seconds else None}
            for k, v in idle.items():
                if k != "status_last":
                    m["idle_" + k] = r1(v) if isinstance(v, float) else v
            for k, v in busy.items():
                m[k] = r1(v) if isinstance(v, float) else v
            if args.verbose:
                print("stalls", m.pop("stalls"), "\ntexts", m.pop("texts_at"), flush=True)
            else:
                m.pop("stalls"), m.pop("texts_at")
            runs.append(m)
            print(json.dumps(m), flush=True)
            shutil.rmtree(os.path.join(os.environ["XDG_CACHE_HOME"], "app.kobarin.desktop", "updates"), ignore_errors=True)
        server.shutdown()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    keys_shown = ["download_s", "MiB_per_s", "idle_late_max", "late_p50", "late_p99", "late_max", "late_over_50",
                  "idle_frame_gap_max", "frame_gap_p99", "frame_gap_max", "idle_ping_max", "ping_p50", "ping_max",
                  "status_changes", "status_gap_max"]
    for k in keys_shown:
        vals = [r[k] for r in runs if r.get(k) is not None]
        print(f"{k:22} " + "  ".join(str(v) for v in vals), flush=True)
    print("final status: " + repr(runs[-1]["status_last"] if runs else None), flush=True)
    return 0 if runs and all(r["state"] == "ready" for r in runs) else 1


if __name__ == "__main__":
    sys.exit(main())
