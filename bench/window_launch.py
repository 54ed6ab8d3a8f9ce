#!/usr/bin/python3
"""The launch into a large library in the real window: each run starts the application afresh
(a new web process, as a user's launch) on a workspace of N books (bench/window_library.py
makes it), and reads from the page when it first painted (the splash) and when the frame that
shows the library's rows began (the page's "kobarin-shown" mark), and when the frame after it
began, which is once that frame has been laid out, painted and composited ("kobarin-on-screen";
the screen may show it up to a refresh later).

The start shows the layout and the preview panel the workspace's settings hold, so each run
starts with the ones asked for (--layout, --preview) written into the bench's own workspace.

Run by bench/window-launch.sh through tests/window/run-window-test.sh. Prints each run, the
medians and a JSON line."""
import argparse
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))
sys.path.insert(0, HERE)
from window_test import open_workspace, page, quit_quietly, start_driver, wait_for, wait_for_app  # noqa: E402
from window_library import make_library  # noqa: E402

TIMES = """
    const paint = performance.getEntriesByType('paint');
    const first = paint.length ? Math.min(...paint.map((e) => e.startTime)) : null;
    const shown = performance.getEntriesByName('kobarin-shown');
    const seen = performance.getEntriesByName('kobarin-on-screen');
    // the boot's steps (the page's 'boot.*' marks): settings read, components and jobs, library
    // answered, rows drawn
    const steps = {};
    for (const m of performance.getEntriesByType('mark')) if (m.name.startsWith('boot.')) steps[m.name.slice(5)] = m.startTime;
    const nav = performance.getEntriesByType('navigation')[0];
    return {splash: first, rows: shown.length ? shown[0].startTime : null, screen: seen.length ? seen[0].startTime : null, steps, loaded: nav ? nav.domContentLoadedEventStart : null,
            books: window.__kobarin.S.books.length, rowsInDom: document.querySelectorAll('#app [data-i]').length,
            shown: {layout: document.querySelector('#main').classList.contains('layout-grid') ? 'grid' : 'list',
                    preview: document.querySelector('#preview').hidden ? 'closed' : 'open'}};
"""


def pin_state(ws, layout, preview):
    """Writes the library's layout and the preview panel's state into the bench workspace's
    settings, which the start reads: whatever the last run left there is not what is measured."""
    path = os.path.join(ws, ".kobarin-config.json")
    with open(path) as f:
        cfg = json.load(f)
    cfg["libraryLayout"] = layout
    cfg["previewOpen"] = preview == "open"
    tmp = path + ".bench-tmp"
    with open(tmp, "w") as f:
        json.dump(cfg, f, indent=2, ensure_ascii=False)
    os.replace(tmp, path)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--screenshot", help="unused; the window test runner passes one")
    ap.add_argument("--books", type=int, default=10000)
    ap.add_argument("--cache", default="/tmp/kobarin-bench-library")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--layout", choices=("list", "grid"), default="list", help="the library's layout at the start")
    ap.add_argument("--preview", choices=("open", "closed"), default="closed", help="the preview panel at the start")
    args = ap.parse_args()
    state = {"layout": args.layout, "preview": args.preview}
    ws = os.path.join(args.cache, f"ws-{args.books}")
    make_library(ws, args.books)
    driver = start_driver(args.app)
    try:
        wait_for_app(driver)
        # The workspace becomes the last one; every later start goes straight into it.
        open_workspace(driver, ws, "return !document.querySelector('#app').hidden", 300)
    finally:
        quit_quietly(driver)
    print(f"state measured: {args.layout} layout, preview {args.preview}", flush=True)
    runs = []
    for _ in range(args.runs):
        # Written again before each run: a run may save the settings on its way out.
        pin_state(ws, args.layout, args.preview)
        time.sleep(1)
        driver = start_driver(args.app)
        try:
            wait_for_app(driver)
            wait_for(driver, "return performance.getEntriesByName('kobarin-shown').length > 0", 300)
            # (a build from before the page made this mark never makes it)
            wait_for(driver, "return performance.getEntriesByName('kobarin-on-screen').length > 0", 3)
            out = page(driver, TIMES)
        finally:
            quit_quietly(driver)
        if out["splash"] is None or out["rows"] is None:
            print("run without both marks: " + json.dumps(out), flush=True)
            continue
        if out.pop("shown") != state:
            print("run that started in another state: " + json.dumps(out), flush=True)
            continue
        out["gap"] = out["rows"] - out["splash"]
        # The frame that shows the rows begins at "rows"; its layout, painting and compositing
        # follow, and they are done when the next frame begins.
        out["onScreen"] = out["screen"] - out["splash"] if out["screen"] is not None else None
        runs.append(out)
        on_screen = f"{out['onScreen']:6.0f} ms" if out["onScreen"] is not None else "   n/a"
        print(f"splash painted {out['splash']:7.0f} ms, rows shown {out['rows']:7.0f} ms, "
              f"splash to rows {out['gap']:6.0f} ms, to their frame made {on_screen} ({out['books']} books); from the splash: "
              + ", ".join(f"{k} {v - out['splash']:.0f}" for k, v in sorted(out["steps"].items(), key=lambda kv: kv[1])), flush=True)
    if not runs:
        return 1
    med = {k: statistics.median(r[k] for r in runs) for k in ("splash", "rows", "gap")}
    made = [r["onScreen"] for r in runs if r["onScreen"] is not None]
    med["onScreen"] = statistics.median(made) if made else None
    on_screen = f", to their frame made {med['onScreen']:.0f} ms" if made else ""
    print(f"median: splash {med['splash']:.0f} ms, rows {med['rows']:.0f} ms, splash to rows {med['gap']:.0f} ms"
          f" (goal <= 150){on_screen}; load {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs", flush=True)
    print("measured " + json.dumps({"books": args.books, "state": state, "runs": runs, "median": med}), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
