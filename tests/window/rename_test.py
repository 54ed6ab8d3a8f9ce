#!/usr/bin/python3
"""The Rename with AI sheet in the real window, against the local chat service: the sheet with no
key, suggestions for three raw books, a clash with a library book, renaming with an edition, and a
name the native side refuses.

Run by run-window-test.sh (KOBARIN_WINDOW_SCRIPT=rename_test.py) inside xvfb-run; its screenshot
argument is the folder for the screenshots, taken light and dark (see both_themes)."""
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import WindowTestCase, start_window, run_tests, check, open_workspace, settle, wait_for, wait_for_value, go_view  # noqa: E402
from library_test import click, key, make_cbz, screenshot  # noqa: E402

CHAT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes", "rename", "chat_server.py")

LIBRARY = ["[111][Ann][Sky] [JP].cbz", "[222][Bo][Sea] [JP].cbz", "[333][Cy][Sun] [JP].cbz", "Ann - Old [JP].cbz"]
TRANSLATED = ["[222][Bo][Sea] [EN (AI)].cbz"]
LONG = "x" * 300


def make_workspace(base):
    ws = os.path.join(base, "Rename Library")
    for d in ("library", "translated"):
        os.makedirs(os.path.join(ws, d))
    for i, name in enumerate(LIBRARY):
        make_cbz(os.path.join(ws, "library", name), (60 + 40 * i, 90, 160))
    for name in TRANSLATED:
        make_cbz(os.path.join(ws, "translated", name), (200, 200, 90))
    return ws


def start_chat(base):
    script = os.path.join(base, "chat.json")
    logs = os.path.join(base, "chat-logs")
    os.makedirs(logs)
    with open(script, "w", encoding="utf-8") as f:
        json.dump({"default": {"replies": [
            {"names": {"1": "Ann - Sky [JP]", "2": "Bo - Sea [JP]", "3": "Cy - Sun [JP]"}},
            {"names": {"1": LONG}},
        ]}}, f)
    server = subprocess.Popen(["/usr/bin/python3", CHAT, script, logs], stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline())
    return server, port, os.path.join(logs, "requests.jsonl")


def requests(log):
    try:
        with open(log, encoding="utf-8") as f:
            return sum(1 for _ in f)
    except OSError:
        return 0


def sheet(driver, expr):
    return driver.execute_script("const s = window.__kobarin.S.sheet; return s && s.kind === 'rename' ? (%s) : null;" % expr)


def open_from_selection(driver, keys):
    """Selects these books in All Books with Ctrl-clicks and opens the sheet from the floating card."""
    go_view(driver, "all")
    for i, k in enumerate(keys):
        row = driver.execute_script("return Array.from(document.querySelectorAll('#main [data-key]')).find(r => r.dataset.key === arguments[0])", k)
        click(driver, row, ctrl=i > 0)
    chosen = wait_for_value(lambda: sorted(driver.execute_script("return Array.from(window.__kobarin.S.selected)")), sorted(keys))
    check("the books are selected", chosen == sorted(keys))
    wait_for(driver, "return !!document.querySelector('#floatcard button')")
    settle(driver)
    buttons = driver.execute_script("return Array.from(document.querySelectorAll('#floatcard button')).filter(b => b.textContent === 'Rename with AI…')")
    check("the floating card offers Rename with AI…", len(buttons) == 1 and buttons[0].is_enabled())
    click(driver, buttons[0])


def names_in(ws, folder):
    return sorted(os.listdir(os.path.join(ws, folder)))


def test_rename(driver, ws, port, log, shots):
    check("the fixture library loads", open_workspace(driver, ws) == 5)
    # With the default service and no key, nothing is asked.
    driver.execute_script("Object.assign(window.__kobarin.S.cfg, {aiEndpoint: '', openaiApiKey: ''})")
    open_from_selection(driver, LIBRARY[:3])
    check("without a key the sheet says so", wait_for(driver, "return window.__kobarin.S.sheet?.phase") == "nokey")
    foot = driver.execute_script("return document.querySelector('#scrim .sheet-foot').textContent")
    check("the nokey footer offers Open Settings", "Add your OpenRouter key in Settings → AI to get suggestions." in foot and "Open Settings" in foot, foot)
    check("no request was made without a key", requests(log) == 0)
    screenshot(driver, os.path.join(shots, "rename-nokey.png"))
    key(driver, "Escape")
    check("Escape closes the sheet", wait_for(driver, "return window.__kobarin.S.sheet === null", 3))

    driver.execute_script("Object.assign(window.__kobarin.S.cfg, {aiEndpoint: arguments[0], customApiKey: 'test-key'})", f"http://127.0.0.1:{port}/v1")
    open_from_selection(driver, LIBRARY[:3])
    check("the suggestions arrive", wait_for(driver, "return window.__kobarin.S.sheet?.phase === 'done'", 15))
    values = driver.execute_script("return Array.from(document.querySelectorAll('#scrim .rn-name'), i => i.value)")
    check("each book has its suggested name", values == ["Ann - Sky [JP]", "Bo - Sea [JP]", "Cy - Sun [JP]"], str(values))
    check("the Rename button counts the books", driver.execute_script("return document.querySelector('#rn-go').textContent") == "Rename 3")

    # A name another library book has: refused, with both books side by side.
    first = driver.execute_script("return document.querySelector('#scrim .rn-name')")
    driver.execute_script("arguments[0].focus(); arguments[0].value = 'Ann - Old [JP]'; arguments[0].dispatchEvent(new Event('input', {bubbles: true}))", first)
    state = driver.execute_script(
        "const tr = document.querySelector('#scrim tr.rn-row'); return {problem: tr.querySelector('.rn-problem').textContent,"
        " bad: tr.querySelector('.rn-name').classList.contains('bad'), clash: !tr.querySelector('.rn-clash').hidden,"
        " reason: tr.querySelector('.rn-reason')?.textContent, go: document.querySelector('#rn-go').disabled,"
        " note: document.querySelector('#rn-note').textContent}")
    check("a library book's name is refused with the clash box", state["problem"] == "Another book already has this name." and state["bad"]
          and state["clash"] and state["reason"] == "Same number of pages: probably the same book." and state["go"]
          and state["note"].endswith(" · fix the names in red first"), str(state))
    screenshot(driver, os.path.join(shots, "rename-clash.png"))
    covers = driver.execute_script("return Array.from(document.querySelectorAll('#scrim .rn-cover'), i => i.src)")
    driver.execute_script("arguments[0].value = 'Ann - Old [JP] '; arguments[0].dispatchEvent(new Event('input', {bubbles: true}))", first)
    again = driver.execute_script("return Array.from(document.querySelectorAll('#scrim .rn-cover'), i => i.src)")
    same = driver.execute_script("return document.querySelector('#scrim .rn-clash').dataset.with")
    check("typing keeps the clash box and its covers", len(covers) == 2 and covers == again and same == "Ann - Old [JP].cbz", str(again))
    driver.execute_script("arguments[0].value = 'Ann - Sky [JP]'; arguments[0].dispatchEvent(new Event('input', {bubbles: true}))", first)
    check("a fixed name clears the problem", driver.execute_script("return document.querySelector('#rn-go').disabled") is False)

    click(driver, driver.execute_script("return document.querySelector('#rn-go')"))
    check("the sheet closes after renaming", wait_for(driver, "return window.__kobarin.S.sheet === null", 10))
    toast = wait_for(driver, "return document.querySelector('#toast:not([hidden]) .toast-text')?.textContent", 5)
    check("the toast counts the other edition", toast == "Renamed 3 books, plus 1 other edition.", str(toast))
    check("the books are renamed on disk", names_in(ws, "library") == sorted(["Ann - Sky [JP].cbz", "Bo - Sea [JP].cbz", "Cy - Sun [JP].cbz", "Ann - Old [JP].cbz"]),
          str(names_in(ws, "library")))
    check("the translation followed its book", names_in(ws, "translated") == ["Bo - Sea [EN (AI)].cbz"], str(names_in(ws, "translated")))

    # A name the native side refuses: the sheet shows its error and nothing moves.
    wait_for(driver, "return window.__kobarin.S.books.some(b => b.file === 'Ann - Sky [JP].cbz')", 5)
    driver.execute_script("window.__kobarin.lib.hooks.openRename(['Ann - Sky [JP].cbz'])")
    check("the second suggestion arrives", wait_for(driver, "return window.__kobarin.S.sheet?.phase === 'done'", 15))
    click(driver, driver.execute_script("return document.querySelector('#rn-go')"))
    check("a refused name shows the native error", wait_for(driver, "return window.__kobarin.S.sheet?.phase === 'error'", 10))
    note = driver.execute_script("return document.querySelector('#rn-note').textContent")
    check("the error is the native side's and Try again is offered", len(note) > 0 and "Try again" in driver.execute_script(
        "return document.querySelector('#scrim .sheet-foot').textContent"), note)
    check("nothing was renamed by the refused name", "Ann - Sky [JP].cbz" in names_in(ws, "library"))
    screenshot(driver, os.path.join(shots, "rename-error.png"))
    key(driver, "Escape")


class RenameTest(WindowTestCase):
    @classmethod
    def setUpClass(cls):
        base = tempfile.mkdtemp(dir=os.environ.get("HOME"))
        cls.ws = make_workspace(base)
        cls.server, cls.port, cls.log = start_chat(base)
        cls.addClassCleanup(cls.server.terminate)
        start_window(cls, cls.args.app)

    def test_rename(self):
        test_rename(self.driver, self.ws, self.port, self.log, self.args.shots)


if __name__ == "__main__":
    sys.exit(run_tests(RenameTest))
