#!/usr/bin/python3
"""What the list's frosted layers cost a scroll step, and what other ways of drawing them would:
the same window and library as bench/window_library.py, with each way put in by a style sheet
laid over the page's own, taken in turns for a few rounds (the figures of one machine drift with
its load). Prints the median page and wheel step (two frames each) per way, two idle frames
beside them, and how many pixels of the scrolled list's top differ from the page's own drawing
(a screenshot per way goes to --shots when given).

Run by bench/window-blur.sh through tests/window/run-window-test.sh."""
import argparse
import io
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))
from window_test import open_workspace, page, quit_quietly, start_driver, wait_for_app  # noqa: E402
from window_library import make_library  # noqa: E402

OFF = "-webkit-backdrop-filter: none !important; backdrop-filter: none !important;"
HEAD = "#main.layout-list .main-head.float::before"
WAYS = {
    "page": "",
    "no-blur": "*, *::before, *::after { %s }" % OFF,
    # The head and the header row frosted by a layer each all the way down, as before one layer
    # took over for both once the header row sticks.
    "two-layers": """#main.layout-list .main-head.float.one-frost::before { content: "" !important; }
        .main-head.one-frost + .scroller .th-strip { top: var(--head-h) !important; height: 28px !important; margin-top: 0 !important;
          background: color-mix(in srgb, var(--window) 70%, transparent) !important;
          -webkit-backdrop-filter: blur(14px) saturate(1.5) !important; backdrop-filter: blur(14px) saturate(1.5) !important; }""",
    # Diagnostics, each looks different: whether the cost is the blur, its radius or its area.
    "saturate-only": "%s, .th-strip { -webkit-backdrop-filter: saturate(1.5) !important; backdrop-filter: saturate(1.5) !important; }" % HEAD,
    "half-radius": """%s { -webkit-backdrop-filter: blur(8px) saturate(1.5) !important; backdrop-filter: blur(8px) saturate(1.5) !important; }
        .th-strip { -webkit-backdrop-filter: blur(7px) saturate(1.5) !important; backdrop-filter: blur(7px) saturate(1.5) !important; }""" % HEAD,
    "6px-high": ".th-strip { height: 6px !important; margin-top: 0 !important; margin-bottom: -6px !important; }",
    # The header row as one sticky layer instead of one per cell.
    "sticky-thead": ".lib-table th { position: static !important; } .lib-table thead { position: sticky; top: var(--head-h); z-index: 2; }",
    "will-change": "%s, .th-strip { will-change: transform; }" % HEAD,
}

FRAME = "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"

STEPS = """
    const sc = document.querySelector('#scroller');
    sc.scrollTop = 2000;
    %s
    await new Promise(r => setTimeout(r, 200));
    const each = [];
    for (let i = 0; i < 24; i++) {
      const t0 = performance.now();
      sc.scrollTop += %s;
      sc.dispatchEvent(new Event('scroll'));
      %s
      each.push(performance.now() - t0);
    }
    const t0 = performance.now();
    for (let i = 0; i < 12; i++) { %s }
    return {ms: each.sort((x, y) => x - y)[12], idle: (performance.now() - t0) / 12};
"""


def median(a):
    return sorted(a)[len(a) // 2]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--screenshot", help="unused; the window test runner passes one")
    ap.add_argument("--books", type=int, default=10000)
    ap.add_argument("--cache", default="/tmp/kobarin-bench-library")
    ap.add_argument("--rounds", type=int, default=4)
    ap.add_argument("--ways", default=",".join(WAYS), help="comma-separated, of: " + ", ".join(WAYS))
    ap.add_argument("--shots", help="a folder for one screenshot per way")
    args = ap.parse_args()
    from PIL import Image, ImageChops
    ws = os.path.join(args.cache, f"ws-{args.books}")
    make_library(ws, args.books)
    ways = args.ways.split(",")
    driver = start_driver(args.app)
    try:
        driver.set_script_timeout(300)
        wait_for_app(driver)
        open_workspace(driver, ws, "return !document.querySelector('#app').hidden", 300)
        time.sleep(2)
        page(driver, "const {S, lib} = window.__kobarin; S.view = 'all'; S.cfg.libraryLayout = 'list'; lib.render();")
        time.sleep(1)
        driver.execute_script("const s = document.createElement('style'); s.id = 'bench-way'; document.head.append(s);")
        res = {w: {"page": [], "wheel": [], "idle": []} for w in ways}
        pics = {}
        for r in range(args.rounds):
            for w in ways:
                driver.execute_script("document.querySelector('#bench-way').textContent = arguments[0];", WAYS[w])
                time.sleep(0.4)
                for kind, step in (("wheel", "53"), ("page", "sc.clientHeight")):
                    out = page(driver, STEPS % (FRAME, step, FRAME, FRAME))
                    res[w][kind].append(round(out["ms"], 1))
                    res[w]["idle"].append(round(out["idle"], 1))
                if r == 0:
                    page(driver, "document.querySelector('#scroller').scrollTop = 2013; await new Promise(r => setTimeout(r, 600));")
                    pics[w] = Image.open(io.BytesIO(driver.get_screenshot_as_png())).convert("RGB")
                    if args.shots:
                        os.makedirs(args.shots, exist_ok=True)
                        pics[w].save(os.path.join(args.shots, f"blur-{w}.png"))
    finally:
        quit_quietly(driver)
    own = pics.get("page")
    print(f"{'way':14} {'page step':>10} {'wheel step':>11} {'2 idle frames':>14} {'pixels off':>11}   each round's page steps")
    for w in ways:
        off = "" if own is None else sum(1 for p in ImageChops.difference(own, pics[w]).getdata() if max(p) > 8)
        print(f"{w:14} {median(res[w]['page']):>10} {median(res[w]['wheel']):>11} {median(res[w]['idle']):>14} {off:>11}   {res[w]['page']}",
              flush=True)
    print(f"goal: a page step under 1.5 x two idle frames; load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} CPUs", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
