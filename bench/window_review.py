#!/usr/bin/python3
"""The review screens with a large library, in the real window: the Organizer's review of 500
findings from the scan's answer to its first finding drawn, a resolution's redraw (script time
and the image loads it causes in the list), and Cover Check's cut slider dragged across its range
(script time per step, image loads). The findings are made from the library's own books and
handed to the screen as a scan's answer would be, so the figures are the page's work alone.

Run by bench/window-review.sh through tests/window/run-window-test.sh. Prints one JSON line."""
import argparse
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))
sys.path.insert(0, HERE)
from window_test import open_workspace, page, quit_quietly, start_driver, wait_for_app  # noqa: E402
from window_library import make_library, FRAME  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--screenshot", help="unused; the window test runner passes one")
    ap.add_argument("--books", type=int, default=10000)
    ap.add_argument("--findings", type=int, default=500)
    ap.add_argument("--cache", default="/tmp/kobarin-bench-library")
    args = ap.parse_args()
    ws = os.path.join(args.cache, f"ws-{args.books}")
    make_library(ws, args.books)
    m = {"books": args.books, "findings": args.findings}
    driver = start_driver(args.app)
    try:
        driver.set_script_timeout(600)
        wait_for_app(driver)
        open_workspace(driver, ws, timeout=300)
        m["idle_two_frames_ms"] = round(page(driver, "const t0 = performance.now(); %s return performance.now() - t0;" % FRAME), 1)

        # The scan's answer: language findings first, then pairs, as the scan returns them.
        first = page(driver, """
            const {S, lib, review} = window.__kobarin;
            const books = S.books.filter(b => !b.out);
            const n = %d, found = [];
            for (let i = 0; i < n; i++) {
              const a = books[(i * 2) %% books.length].file, b = books[(i * 2 + 1) %% books.length].file;
              found.push(i < n / 10 ? {kind: 'lang', a, b: null, why: ['Tag says JP', 'Book says English'], fix: null, done: ''}
                                    : {kind: i %% 3 ? 'dup' : 'maybe', a, b, why: ['Same cover', 'Names 91%% alike', 'Same page count'], fix: null, done: ''});
            }
            S.view = 'organizer'; lib.render();
            const o = review.org;
            const t0 = performance.now();
            Object.assign(o, {step: 'review', found, sel: 0, shown: -1});
            review.renderReview('organizer');
            const t1 = performance.now();
            %s
            return {script: t1 - t0, painted: performance.now() - t0, items: document.querySelectorAll('.rv-list .rv-item').length};
        """ % (args.findings, FRAME))
        m["org_first_finding_script_ms"] = round(first["script"], 1)
        m["org_first_finding_painted_ms"] = round(first["painted"], 1)
        m["org_list_items"] = first["items"]
        time.sleep(3)  # the list's covers load

        # Resolving findings: the list is patched, its covers stay; image loads in the list counted.
        runs = page(driver, """
            const {review} = window.__kobarin;
            const o = review.org;
            const list = document.querySelector('.rv-list');
            // A load of a picture the list had already loaded is a reload; a cover scrolled into
            // sight for the first time is not.
            const seen = new Set(Array.from(list.querySelectorAll('img'), i => i.complete && i.naturalWidth ? i.getAttribute('src') : null));
            let loads = 0, firstLoads = 0;
            list.addEventListener('load', (e) => { if (seen.has(e.target.getAttribute('src'))) loads++; else firstLoads++; }, true);
            const out = [];
            for (let k = 0; k < 10; k++) {
              const before = loads;
              const t0 = performance.now();
              o.found[o.sel].done = 'keep';
              o.sel = o.found.findIndex((f, i) => i > o.sel && !f.done);
              review.renderReview('organizer');
              const t1 = performance.now();
              %s
              out.push({script: t1 - t0, painted: performance.now() - t0, same: list.isConnected});
            }
            await new Promise(r => setTimeout(r, 1500));
            return {out, loads, firstLoads};
        """ % FRAME)
        m["org_resolve_script_ms_each"] = [round(r["script"], 1) for r in runs["out"]]
        m["org_resolve_painted_ms_each"] = [round(r["painted"], 1) for r in runs["out"]]
        m["org_resolve_list_kept"] = all(r["same"] for r in runs["out"])
        m["org_resolve_list_cover_reloads"] = runs["loads"]
        m["org_resolve_list_first_loads"] = runs["firstLoads"]

        # A library answer arriving while the review is shown (after a Trash or a rename): the same
        # books as new records, the whole window redrawn as the refresh does.
        refresh = page(driver, """
            const {S, lib} = window.__kobarin;
            const list = document.querySelector('.rv-list');
            let loads = 0;
            list.addEventListener('load', () => loads++, true);
            const out = [];
            for (let k = 0; k < 3; k++) {
              S.books = S.books.map((b) => ({...b}));
              const t0 = performance.now();
              lib.render();
              const t1 = performance.now();
              %s
              out.push({script: t1 - t0, painted: performance.now() - t0});
            }
            await new Promise(r => setTimeout(r, 1000));
            return {out, loads, kept: list.isConnected};
        """ % FRAME)
        m["org_library_answer_script_ms_each"] = [round(r["script"], 1) for r in refresh["out"]]
        m["org_library_answer_painted_ms_each"] = [round(r["painted"], 1) for r in refresh["out"]]
        m["org_library_answer_list_loads"] = refresh["loads"]

        # Cover Check: one wide cover, the slider dragged from 20 to 80 % in its own steps.
        slider = page(driver, """
            const {S, lib, review} = window.__kobarin;
            const c = review.cov;
            const b = S.books.find(x => !x.out);
            Object.assign(c, {step: 'review', found: [{file: b.file, width: 600, height: 420, cut: 0.5, first: 'left', other: 'second', done: ''}], sel: 0});
            S.view = 'covers'; lib.render();
            await new Promise(r => setTimeout(r, 1500));
            const root = document.querySelector('#main > .rv');
            let loads = 0;
            root.addEventListener('load', () => loads++, true);
            const s = document.querySelector('#cc-cut');
            const times = [];
            for (let v = 200; v <= 800; v += 1) {
              const t0 = performance.now();
              s.value = (v / 10).toFixed(1);
              s.dispatchEvent(new Event('input', {bubbles: true}));
              times.push(performance.now() - t0);
              if (v % 60 === 0) await new Promise(r => requestAnimationFrame(r));
            }
            await new Promise(r => setTimeout(r, 500));
            times.sort((a, b) => a - b);
            return {steps: times.length, median: times[times.length >> 1], p99: times[Math.floor(times.length * 0.99)], max: times[times.length - 1], loads,
                    label: document.querySelector('.cc-value').textContent};
        """)
        m["slider_steps"] = slider["steps"]
        m["slider_step_script_ms_median"] = round(slider["median"], 3)
        m["slider_step_script_ms_p99"] = round(slider["p99"], 3)
        m["slider_step_script_ms_max"] = round(slider["max"], 3)
        m["slider_image_loads"] = slider["loads"]
        m["slider_last_label"] = slider["label"]
        print(json.dumps(m), flush=True)
    finally:
        quit_quietly(driver)
    return 0


if __name__ == "__main__":
    sys.exit(main())
