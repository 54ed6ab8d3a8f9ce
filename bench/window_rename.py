#!/usr/bin/python3
"""The Rename with AI sheet with many rows, in the real window, on a large library: a keystroke in
a name field (all checks run again, the problems, the clash boxes, the summary and the Rename
button refreshed) as script time and to the next painted frame, and a keystroke that makes a
name clash with a library book (its clash box drawn). The suggestions come from the local chat
service stand-in (tests/fakes/rename/chat_server.py), which names every book "New - {title}".

Run by bench/window-rename.sh through tests/window/run-window-test.sh. Prints one JSON line."""
import argparse
import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "window"))
sys.path.insert(0, HERE)
from window_test import open_workspace, page, quit_quietly, start_driver, wait_for, wait_for_app  # noqa: E402
from window_library import make_library, FRAME  # noqa: E402

CHAT = os.path.join(HERE, "..", "tests", "fakes", "rename", "chat_server.py")


def start_chat(base):
    script = os.path.join(base, "chat.json")
    logs = os.path.join(base, "chat-logs")
    os.makedirs(logs)
    with open(script, "w", encoding="utf-8") as f:
        json.dump({"default": {"echo": "New - "}}, f)
    server = subprocess.Popen(["/usr/bin/python3", CHAT, script, logs], stdout=subprocess.PIPE, text=True)
    return server, int(server.stdout.readline())


def stats(times):
    times = sorted(times)
    return {"median": round(times[len(times) // 2], 2), "max": round(times[-1], 2)}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--screenshot", help="unused; the window test runner passes one")
    ap.add_argument("--books", type=int, default=10000)
    ap.add_argument("--rows", type=int, default=200)
    ap.add_argument("--keys", type=int, default=30)
    ap.add_argument("--cache", default="/tmp/kobarin-bench-library")
    args = ap.parse_args()
    ws = os.path.join(args.cache, f"ws-{args.books}")
    make_library(ws, args.books)
    base = tempfile.mkdtemp(dir=os.environ.get("HOME"))
    server, port = start_chat(base)
    m = {"books": args.books, "rows": args.rows}
    driver = start_driver(args.app)
    try:
        driver.set_script_timeout(600)
        wait_for_app(driver)
        open_workspace(driver, ws, timeout=300)
        m["idle_two_frames_ms"] = round(page(driver, "const t0 = performance.now(); %s return performance.now() - t0;" % FRAME), 1)
        driver.execute_script("""
            const {S, lib} = window.__kobarin;
            Object.assign(S.cfg, {aiEndpoint: arguments[0], customApiKey: 'bench-key', renameMode: 'rename'});
            lib.hooks.openRename(S.books.filter(b => !b.out).slice(0, arguments[1]).map(b => b.file));""", f"http://127.0.0.1:{port}/v1", args.rows)
        done = wait_for(driver, "return window.__kobarin.S.sheet?.phase === 'done' || window.__kobarin.S.sheet?.phase === 'error' && window.__kobarin.S.sheet.error", 120)
        m["sheet_rows"] = driver.execute_script("return document.querySelectorAll('#scrim .rn-name').length")
        if done is not True:
            m["error"] = done
            print(json.dumps(m), flush=True)
            return 1
        time.sleep(1)
        m["idle_two_frames_sheet_ms"] = round(page(driver, "const t0 = performance.now(); %s return performance.now() - t0;" % FRAME), 1)
        keys = page(driver, """
            const input = document.querySelector("#scrim .rn-name");
            input.focus();
            const type = (value) => {
              const t0 = performance.now();
              input.value = value;
              input.dispatchEvent(new InputEvent('input', {bubbles: true, inputType: 'insertText'}));
              return performance.now() - t0;
            };
            const script = [], painted = [];
            for (let k = 0; k < %d; k++) {
              const t0 = performance.now();
              script.push(type(input.value + 'x'));
              %s
              painted.push(performance.now() - t0);
            }
            // A name that lands on a library book outside the sheet: its clash box is drawn.
            const {S} = window.__kobarin;
            const inSheet = new Set(S.sheet.rows.map(r => r.file));
            const other = S.books.find(b => !b.out && !inSheet.has(b.file)).file.replace(/\\.cbz$/i, '');
            const t0 = performance.now();
            const clash = type(other);
            %s
            const clashPainted = performance.now() - t0;
            const box = input.closest('tr').querySelector('.rn-clash');
            return {script, painted, clash, clashPainted, box: !box.hidden, note: document.querySelector('#rn-note').textContent};
        """ % (args.keys, FRAME, FRAME))
        m["key_script_ms"] = stats(keys["script"])
        m["key_painted_ms"] = stats(keys["painted"])
        m["clash_key_script_ms"] = round(keys["clash"], 2)
        m["clash_key_painted_ms"] = round(keys["clashPainted"], 2)
        m["clash_box_shown"] = keys["box"]
        m["footer"] = keys["note"]
        print(json.dumps(m), flush=True)
    finally:
        quit_quietly(driver)
        server.terminate()
    return 0


if __name__ == "__main__":
    sys.exit(main())
