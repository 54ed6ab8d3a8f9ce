#!/usr/bin/python3
"""The Settings sheet with a large library, in the real window: from Ctrl+, to the sheet's first
painted frame, a tab switch to its next painted frame (script time and painted time, beside two
idle frames), and how many save_config calls a burst of 50 keystrokes in a key field makes.

Run by bench/window-settings.sh through tests/window/run-window-test.sh. Prints one line per figure and a JSON line."""
import argparse
import json
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))
sys.path.insert(0, HERE)
from window_test import open_workspace, page, quit_quietly, start_driver, wait_for_app  # noqa: E402
from window_library import make_library  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402

FRAME = "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"


def timed(driver, action):
    """Script time of `action` (JS statements), the time to the frame after it, and to the
    frame after that one (work left for later, such as the page behind a sheet made inert), in ms."""
    return page(driver, """
        %s
        const t0 = performance.now();
        %s
        const t1 = performance.now();
        %s
        const t2 = performance.now();
        await new Promise(r => requestAnimationFrame(r));
        return {script: t1 - t0, painted: t2 - t0, after: performance.now() - t0};
    """ % (FRAME, action, FRAME))


def idle(driver):
    return page(driver, "const t0 = performance.now(); %s return performance.now() - t0;" % FRAME)


def summary(runs, key):
    vals = sorted(r[key] for r in runs)
    return round(statistics.median(vals), 1), round(vals[-1], 1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--screenshot", help="unused; the window test runner passes one")
    ap.add_argument("--books", type=int, default=10000)
    ap.add_argument("--cache", default="/tmp/kobarin-bench-library")
    args = ap.parse_args()
    ws = os.path.join(args.cache, f"ws-{args.books}")
    make_library(ws, args.books)
    m = {"books": args.books}
    driver = start_driver(args.app)
    try:
        driver.set_script_timeout(600)
        wait_for_app(driver)
        open_workspace(driver, ws, timeout=300)
        time.sleep(2)
        m["books_loaded"] = driver.execute_script("return window.__kobarin.S.books.length")
        m["idle_two_frames_ms"] = round(statistics.median(idle(driver) for _ in range(5)), 1)
        opens = []
        for _ in range(7):
            opens.append(timed(driver, "document.dispatchEvent(new KeyboardEvent('keydown', {key: ',', ctrlKey: true, bubbles: true}));"))
            page(driver, "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
        m["open_script_ms"], m["open_script_max_ms"] = summary(opens, "script")
        m["open_painted_ms"], m["open_painted_max_ms"] = summary(opens, "painted")
        m["open_frame_after_ms"], _ = summary(opens, "after")
        page(driver, "document.dispatchEvent(new KeyboardEvent('keydown', {key: ',', ctrlKey: true, bubbles: true}));")
        switches = {}
        for _ in range(3):
            for t in ("downloader", "ai", "rename", "translator", "general"):
                switches.setdefault(t, []).append(timed(driver, "document.querySelector('#scrim .set-tabs [data-tab=%s]').click();" % t))
        for t, runs in switches.items():
            m[f"tab_{t}_script_ms"], _ = summary(runs, "script")
            m[f"tab_{t}_painted_ms"], m[f"tab_{t}_painted_max_ms"] = summary(runs, "painted")
            m[f"tab_{t}_frame_after_ms"], _ = summary(runs, "after")
        # 50 keystrokes in the OpenRouter key field, each stored: the saves they cost.
        page(driver, "document.querySelector('#scrim .set-tabs [data-tab=ai]').click();")
        # Each save_config call is a 'settings.saved' mark; an observer counts them.
        driver.execute_script("window.__saves = 0; new PerformanceObserver((l) => { window.__saves += l.getEntriesByName('settings.saved').length; })"
                              ".observe({ entryTypes: ['mark'] });")
        field = driver.find_element(By.CSS_SELECTOR, '#scrim [data-fid="sec-openaiApiKey"]')
        t = time.time()
        field.send_keys("k" * 50)
        m["burst_50_keys_s"] = round(time.time() - t, 2)
        time.sleep(1)
        m["save_config_calls_for_50_keys"] = driver.execute_script("return window.__saves")
    finally:
        quit_quietly(driver)
    for k, v in m.items():
        print(f"{k}: {v}", flush=True)
    print(json.dumps(m), flush=True)


if __name__ == "__main__":
    sys.exit(main())
