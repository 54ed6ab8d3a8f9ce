#!/usr/bin/python3
"""What a still window costs: the CPU time the window's process and its web process take over
ten seconds on the preview benchmark's library, with the panel showing a book, in three states:
- still: nothing happens, the last input well over two seconds ago (the page keeps its frame
  clock for two seconds after an input, and must ask for nothing after that);
- the pointer moving: a pointer move every 100 ms for the ten seconds, so the clock is kept the
  whole time (what keeping it costs);
- every frame: a frame asked for in every frame (what a press held for that long would cost; for
  comparison).
Each state is taken `--rounds` times in turns; the median of each is printed, in ms of CPU time
over the ten seconds (1000 ms would be one CPU kept busy for a tenth of the time).

Run by bench/window-idle.sh through tests/window/run-window-test.sh."""
import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))
from window_test import open_workspace, page, quit_quietly, start_driver, wait_for_app  # noqa: E402
from window_library import run_processes, web_processes  # noqa: E402
from window_preview import BIG, make_workspace, open_empty_preview  # noqa: E402

SECONDS = 10
TICK = os.sysconf("SC_CLK_TCK")


def app_processes(app):
    """The process ids of this run's window process (the application the driver started)."""
    exe = os.path.realpath(app)
    return run_processes(lambda pid: os.path.realpath(f"/proc/{pid}/exe") == exe)


def cpu_ms(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            continue
    return total * 1000 / TICK


# Each state started in the page; it ends by itself after the ten seconds.
STATES = {
    "still": "",
    "the pointer moving": """
        const main = document.querySelector('#main');
        const end = performance.now() + %d;
        const move = () => {
          if (performance.now() >= end) return;
          main.dispatchEvent(new PointerEvent('pointermove', {bubbles: true, pointerType: 'mouse', clientX: 300, clientY: 300}));
          setTimeout(move, 100);
        };
        move();""" % (SECONDS * 1000),
    "every frame": """
        const end = performance.now() + %d;
        const frame = (now) => { if (now < end) requestAnimationFrame(frame); };
        requestAnimationFrame(frame);""" % (SECONDS * 1000),
}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--screenshot", default="/dev/null")
    ap.add_argument("--pages", type=int, default=300)
    ap.add_argument("--cache", default="/tmp/kobarin-bench-library")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    ws = make_workspace(args.cache, args.pages, False)
    driver = start_driver(args.app)
    try:
        driver.set_script_timeout(60)
        wait_for_app(driver)
        open_workspace(driver, ws, timeout=20)
        open_empty_preview(driver)
        page(driver, """
            const row = document.querySelector(`#main tr[data-key=${JSON.stringify(%r)}] .c-artist`);
            row.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));
            await new Promise(r => setTimeout(r, 1000));""" % BIG)
        # the start's own work (the drawing warm-up, the pages around the first) done
        time.sleep(10)
        ui = list(app_processes(args.app))
        web = list(web_processes())
        if not ui or not web:
            print(f"processes not found: window {ui}, web {web}")
            return 1
        got = {k: ([], []) for k in STATES}
        for _ in range(args.rounds):
            for name, code in STATES.items():
                # well past the two seconds an input keeps the clock for
                time.sleep(3)
                u0, w0 = cpu_ms(ui), cpu_ms(web)
                page(driver, code or "return null;")
                time.sleep(SECONDS)
                got[name][0].append(cpu_ms(ui) - u0)
                got[name][1].append(cpu_ms(web) - w0)
        for name, (u, w) in got.items():
            print(f"{name}, {SECONDS} s: window process {statistics.median(u):.0f} ms of CPU, web process {statistics.median(w):.0f} ms "
                  f"(each round: {' '.join(f'{a:.0f}+{b:.0f}' for a, b in zip(u, w))})")
    finally:
        quit_quietly(driver)
    return 0


if __name__ == "__main__":
    sys.exit(main())
