#!/usr/bin/python3
"""A large command answer through the bridge, side by side with the same command run natively:
`list_library` of the large benchmark library (bench/window_library.py makes it) through
kobarin-invoke, then invoke('list_library') in the real window, with the longest time the page's
main thread was blocked while the answer and its progress events came in.

Run by bench/window-bridge.sh through tests/window/run-window-test.sh. Prints one line per figure
and a JSON line."""
import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))
sys.path.insert(0, HERE)
from window_test import open_workspace, page, quit_quietly, start_driver, wait_for_app  # noqa: E402
from window_library import make_library  # noqa: E402

# A ticker of zero-delay timeouts: the largest gap between two ticks is the longest task the
# page's main thread ran meanwhile (timers are clamped to a few ms, far below what is measured).
IN_PAGE = """
    const ws = %s, idle = %s;
    let last = performance.now(), longest = 0, ticking = true;
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (ticking) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    await new Promise(r => setTimeout(r, 50));
    let events = 0;
    const unlisten = await kobarin.listen('library_progress', () => { events++; });
    longest = 0;
    const t0 = performance.now();
    const list = idle ? [] : await kobarin.invoke('list_library', {workspace: ws});
    const t1 = performance.now();
    if (idle) await new Promise(r => setTimeout(r, idle));
    // Whatever the answer still costs once it is handed over (events that trail it, collection).
    await new Promise(r => setTimeout(r, 300));
    ticking = false;
    unlisten();
    return {ms: t1 - t0, longest, events, books: list.length, first: list[0]};
"""


def native_ms(invoke, ws):
    t = time.perf_counter()
    out = subprocess.run([invoke, "list_library", json.dumps({"workspace": ws})], stdout=subprocess.PIPE,
                         stderr=subprocess.DEVNULL, check=True).stdout
    ms = (time.perf_counter() - t) * 1000
    return ms, len(out), json.loads(out)["ok"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--screenshot", help="unused; the window test runner passes one")
    ap.add_argument("--invoke", required=True, help="the kobarin-invoke of the same build")
    ap.add_argument("--books", type=int, default=10000)
    ap.add_argument("--cache", default="/tmp/kobarin-bench-library")
    ap.add_argument("--runs", type=int, default=5)
    args = ap.parse_args()
    ws = os.path.join(args.cache, f"ws-{args.books}")
    t = time.time()
    make_library(ws, args.books)
    print(f"library of {args.books} books ready in {time.time() - t:.1f} s", flush=True)
    m = {"books": args.books}
    driver = start_driver(args.app)
    try:
        driver.set_script_timeout(600)
        wait_for_app(driver)
        open_workspace(driver, ws, "return !document.querySelector('#app').hidden", 300)
        time.sleep(1)
        native_ms(args.invoke, ws)  # the index file is written and in the page cache
        native, window, quiet = [], [], []
        # Taken in turns, so that a change in the machine's load touches both alike.
        for _ in range(args.runs):
            ms, size, books = native_ms(args.invoke, ws)
            native.append(ms)
            out = page(driver, IN_PAGE % (json.dumps(ws), 0))
            window.append(out)
            # The same time with no call: what the machine's load alone does to the ticker.
            quiet.append(page(driver, IN_PAGE % (json.dumps(ws), max(1, round(out["ms"]))))["longest"])
        m["answer_bytes"] = size
        m["records"] = len(books)
        m["same_first_record"] = books[0] == window[0]["first"]
        m["native_ms_each"] = [round(x, 1) for x in native]
        m["window_ms_each"] = [round(x["ms"], 1) for x in window]
        m["longest_task_ms_each"] = [round(x["longest"], 1) for x in window]
        m["longest_gap_without_a_call_ms_each"] = [round(x, 1) for x in quiet]
        m["progress_events_each"] = [x["events"] for x in window]
        m["native_ms"] = round(min(native), 1)
        m["window_ms"] = round(min(x["ms"] for x in window), 1)
        m["longest_task_ms"] = round(max(x["longest"] for x in window), 1)
    finally:
        quit_quietly(driver)
    ratio = m["window_ms"] / m["native_ms"]
    print(f"{'list_library, kobarin-invoke (best)':40} {m['native_ms']:>8} ms", flush=True)
    print(f"{'list_library, invoke in the page (best)':40} {m['window_ms']:>8} ms   {ratio:.2f}x native, goal <= 1.5x",
          flush=True)
    print(f"{'longest task in the page (worst run)':40} {m['longest_task_ms']:>8} ms   goal < 50", flush=True)
    print(f"{'longest gap with no call (same time)':40} {max(m['longest_gap_without_a_call_ms_each']):>8} ms"
          f"   each: {m['longest_gap_without_a_call_ms_each']}", flush=True)
    print(f"{'longest task, each run':40} {'':>8}      each: {m['longest_task_ms_each']}", flush=True)
    print(f"{'progress events heard per call':40} {max(m['progress_events_each']):>8}", flush=True)
    print(f"{'answer':40} {m['answer_bytes']:>8} bytes, {m['records']} records, same in both: "
          f"{m['same_first_record']}", flush=True)
    print(f"{'load average while measured':40} {os.getloadavg()[0]:>8.1f}   on {os.cpu_count()} CPUs", flush=True)
    print("measured " + json.dumps(m), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
