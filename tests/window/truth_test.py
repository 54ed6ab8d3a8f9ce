#!/usr/bin/python3
"""What the window says is what was done, on one fixture library: Tidy Names with creators in
other scripts and a work in two groups, renames whose book left the library meanwhile, and the
interface loaded again after its web process was killed. Screenshots under the given folder.

Run by run-window-test.sh (KOBARIN_WINDOW_SCRIPT=truth_test.py) inside xvfb-run; screenshots are
taken light and dark (see both_themes)."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test  # noqa: E402
from window_test import WindowTestCase, go_view, start_window, both_themes, check, page, quit_quietly, reload_page, run_tests, set_size, settle, start_driver, switch_desktop, wait_for, wait_for_app, wait_for_value  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

# A plain grey JPEG page, small enough to write by hand: the review screens only need a picture.
PAGE = None


def page_bytes():
    global PAGE
    if PAGE is None:
        import io
        from PIL import Image
        buf = io.BytesIO()
        Image.new("RGB", (350, 490), (200, 200, 205)).save(buf, "JPEG", quality=70)
        PAGE = buf.getvalue()
    return PAGE


LIBRARY = [
    # Four creators written without ASCII letters: no two of them are one creator.
    "יוצר - ספר [JP].cbz",
    "كاتب - كتاب [JP].cbz",
    "作者 - 本 [JP].cbz",
    "筆者 - 本二 [JP].cbz",
    # One circle written two ways, and with its artist: "circle a - Two" is in both groups.
    "Circle A - One [JP].cbz",
    "circle a - Two [JP].cbz",
    "Circle A (Artist B) - Three [JP].cbz",
    # Books for the Rename sheet.
    "Rename Me One [JP].cbz",
    "Rename Me Two [JP].cbz",
    # Tags the books' ComicInfo contradicts: the Organizer's language findings (one kept, one
    # renamed after its book left the library).
    "Tagged Wrong [JP].cbz",
    "Mislabelled [JP].cbz",
    # Renamed from the floating card after it was renamed elsewhere.
    "Moved Away [JP].cbz",
]
LANGUAGE = {"Tagged Wrong [JP].cbz": "en", "Mislabelled [JP].cbz": "en"}


def make_workspace(base):
    ws = os.path.join(base, "Truth Library")
    for d in ("library", "translated"):
        os.makedirs(os.path.join(ws, d))
    for name in LIBRARY:
        with zipfile.ZipFile(os.path.join(ws, "library", name), "w") as z:
            z.writestr("001.jpg", page_bytes())
            z.writestr("002.jpg", page_bytes())
            if name in LANGUAGE:
                z.writestr("ComicInfo.xml", f'<?xml version="1.0"?><ComicInfo><LanguageISO>{LANGUAGE[name]}</LanguageISO></ComicInfo>')
    return ws


def lib_files(ws):
    return sorted(os.listdir(os.path.join(ws, "library")))


def click(driver, sel):
    driver.execute_script("const e = document.querySelector(arguments[0]); if (!e) throw new Error('no ' + arguments[0]); e.click()", sel)


def toast_text(driver, want=None, seconds=5):
    if want is not None:
        wait_for(driver, "const t = document.querySelector('#toast'); return !t.hidden && t.textContent === " + json.dumps(want), seconds)
    return wait_for(driver, "const t = document.querySelector('#toast'); return !t.hidden && t.textContent", seconds)


def shot(driver, shots, name):
    both_themes(driver, os.path.join(shots, f"truth-{name}.png"))


def children(pid):
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        if ppid == pid:
            out.append((int(entry), comm))
    return out


def web_processes(driver):
    """The pids of this window's web processes: below the driver, below the application."""
    found, todo = [], [driver.service.process.pid]
    while todo:
        for pid, comm in children(todo.pop()):
            if comm.startswith("WebKitWebProces"):
                found.append(pid)
            else:
                todo.append(pid)
    return found


def file_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None


RELOADED = "The window stopped working and was loaded again. Your books, settings and jobs are as they were."


def test_page_loaded_again(driver, ws, shots):
    """The page's side: the address the shell loads after its web process ended."""
    driver.execute_script("window.__reloaded = true; location.href = 'kobarin://app/index.html?reloaded'")
    wait_for_app(driver)
    check("the page loaded again says what happened", toast_text(driver, RELOADED, 15) == RELOADED, str(toast_text(driver)))
    check("the library is shown again",
          wait_for(driver, "return !document.querySelector('#app').hidden && window.__kobarin.S.books.length", 15) == len(LIBRARY))
    check("the address carries no sign of the reload", driver.current_url == "kobarin://app/index.html", driver.current_url)
    shot(driver, shots, "reloaded")
    reload_page(driver)
    wait_for(driver, "return !document.querySelector('#app').hidden", 15)
    time.sleep(0.5)  # a span: a toast of this start would show by now
    check("a later reload doesn't say it again", driver.execute_script("return document.querySelector('#toast').hidden"))


SCREEN_GRAB = r"""
import sys, gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
root = Gdk.get_default_root_window()
w, h = int(sys.argv[2]), int(sys.argv[3])
Gdk.pixbuf_get_from_window(root, 0, 0, w, h).savev(sys.argv[1], "png", [], [])
"""


def grab_screen(path, size):
    import subprocess
    subprocess.run(["/usr/bin/python3", "-c", SCREEN_GRAB, path, str(size[0]), str(size[1])], check=True, timeout=30)
    from PIL import Image
    return Image.open(path).convert("RGB")


def grab_when_dark(path, size, light):
    """Grabs the screen until it is clearly darker than the picture `light` and two grabs in a
    row agree (its colour transitions are over); answers whether it came to that."""
    from PIL import ImageStat

    def mean(picture):
        return ImageStat.Stat(picture.convert("L")).mean[0]
    bright, last = mean(light), None
    deadline = time.time() + 10
    while time.time() < deadline:
        now = mean(grab_screen(path, size))
        if now < bright - 40 and last is not None and abs(now - last) < 0.5:
            return True
        last = now
    return False


def test_web_process_ends(driver, ws, shots):
    """The shell's side, last of the script: killing the web process ends the WebDriver session
    with it, so the window is judged by what the reloaded page writes and by the X screen."""
    config = os.path.join(ws, ".kobarin-config.json")
    jobs = os.path.join(ws, ".kobarin-jobs.json")
    # A finished job in the list, read by a page of its own first, so the files hold what the
    # page itself writes.
    page(driver, "await kobarin.invoke('save_jobs', {workspace: window.__kobarin.S.cfg.workspacePath, "
                 "data: JSON.stringify([{jid: 7, type: 'translate', file: 'Circle A - One [JP].cbz', preset: 'JP', state: 'done'}])})")
    reload_page(driver)
    wait_for(driver, "return !document.querySelector('#app').hidden && window.__kobarin.S.jobs.length", 15)
    # A span: whatever the page writes as it starts is written before the files are read; the
    # page tells no moment after which it writes nothing more.
    time.sleep(1)
    size = driver.execute_script("return [innerWidth, innerHeight]")
    before = (file_bytes(config), file_bytes(jobs))
    pids = web_processes(driver)
    check("the window's web process is found", len(pids) == 1, str(pids))
    if not pids:
        return
    os.kill(pids[0], signal.SIGKILL)
    deadline = time.time() + 30
    again = []
    while time.time() < deadline and not (again and again != pids):
        time.sleep(0.2)
        again = web_processes(driver)
    check("a new web process serves the window", len(again) == 1 and again != pids, str(again))
    # The new page takes its time to boot on a loaded machine (its splash first); a blank
    # window never changes.
    shown, deadline = 0, time.time() + 20
    while time.time() < deadline and shown <= 150:
        time.sleep(0.5)
        screen = grab_screen(os.path.join(shots, "truth-after-crash.png"), size)
        shown = len(screen.resize((64, 40)).getcolors(64 * 40) or [])
    check("the window shows the library again, not a blank page", shown > 150, str(shown))
    if window_test.PORTAL:
        # The session is gone with the web process: the dark one is taken without asking the page.
        switch_desktop(True)
        grab_when_dark(os.path.join(shots, "truth-after-crash-dark.png"), size, screen)
        switch_desktop(False)
    check("the settings and the job list are as they were", (file_bytes(config), file_bytes(jobs)) == before)


CHAT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes", "rename", "chat_server.py")


def start_chat(base):
    """Three models and a judge: "b" fails, "a" and "c" agree on the first book and not on the second."""
    script = os.path.join(base, "chat.json")
    logs = os.path.join(base, "chat-logs")
    os.makedirs(logs)
    with open(script, "w", encoding="utf-8") as f:
        json.dump({"models": {
            "a": {"names": {"1": "Ann - One [JP]", "2": "X - Two [JP]"}},
            "b": {"status": 500, "body": json.dumps({"error": {"message": "overloaded"}})},
            "c": {"names": {"1": "Ann - One [JP]", "2": "Y - Two [JP]"}},
            "judge": {"names": {"1": "Z - Two [JP]"}},
        }}, f)
    server = subprocess.Popen(["/usr/bin/python3", CHAT, script, logs], stdout=subprocess.PIPE, text=True)
    return server, int(server.stdout.readline())


def test_rename_sheet(driver, ws, shots, port):
    driver.execute_script("Object.assign(window.__kobarin.S.cfg, {aiEndpoint: arguments[0], customApiKey: 'k', renameMode: 'judge',"
                          " renameModels: ['a', 'b', 'c'], renameJudge: 'judge'})", f"http://127.0.0.1:{port}/v1")
    # Opened over its two selected rows, as from the library's selection.
    go_view(driver, "all")
    driver.execute_script("const S = window.__kobarin.S; S.selected.clear(); S.selected.add('Rename Me One [JP].cbz');"
                          " S.selected.add('Rename Me Two [JP].cbz'); window.__kobarin.lib.render();")
    driver.execute_script("window.__kobarin.lib.hooks.openRename(['Rename Me One [JP].cbz', 'Rename Me Two [JP].cbz'])")
    check("the suggestions arrive", wait_for(driver, "return window.__kobarin.S.sheet?.phase === 'done'", 20))
    verdicts = driver.execute_script("return Array.from(document.querySelectorAll('#scrim .rn-verdict'), v => v.textContent)")
    check("a row two of three models named says so, not that all three agreed",
          len(verdicts) == 2 and verdicts[0] == "2 of 3 models named this book, and they agreed.", str(verdicts))
    glass = driver.execute_script(
        "const s = getComputedStyle(document.querySelector('#scrim .sheet.wide')), m = s.backgroundColor.match(/[\\/,]\\s*([\\d.]+)\\)$/);"
        " return [m ? Number(m[1]) : 1, s.backdropFilter || s.webkitBackdropFilter || '']")
    check("the sheet's glass hides the selected rows under it", glass[0] >= 0.9 and "saturate" not in glass[1], str(glass))
    shot(driver, shots, "rename-judge")
    alt = driver.execute_script("return Array.from(document.querySelectorAll('#scrim .rn-alt')).find(b => b.textContent === 'X - Two [JP]')")
    check("the disputed row offers the other names", alt is not None)
    if alt is None:
        return
    driver.execute_script("arguments[0].focus()", alt)
    alt.send_keys(Keys.ENTER)
    focus = driver.execute_script("const a = document.activeElement; return [a.tagName, a.classList.contains('rn-name'), a.value]")
    check("choosing a name keeps the focus on that row's name", focus == ["INPUT", True, "X - Two [JP]"], str(focus))
    # The first book is renamed elsewhere while the sheet is open.
    lib = os.path.join(ws, "library")
    os.rename(os.path.join(lib, "Rename Me One [JP].cbz"), os.path.join(lib, "Renamed Elsewhere [JP].cbz"))
    click(driver, "#rn-go")
    want = "Renamed 1 book. 1 book is no longer in the library."
    check("the toast counts only the rename that was made", toast_text(driver, want) == want, str(toast_text(driver)))
    check("the book still there is renamed", "X - Two [JP].cbz" in lib_files(ws), str(lib_files(ws)))


def tidy_state(driver):
    return driver.execute_script("const t = window.__kobarin.review.tidy; return {step: t.step, sel: t.sel, ids: t.found.map(g => g.id)}")


def check_tidy_small_window(driver, shots):
    """At 860 × 560 a suggested name can still be read and the current name wraps between words."""
    w, h = driver.execute_script("return [innerWidth, innerHeight]")
    # The window keeps room for an open preview; the smallest window is the one without it.
    driver.execute_script("window.__kobarin.preview.togglePreview(false)")
    page(driver, "await kobarin.window.setSize(860, 560);")
    check("the window becomes 860 wide", wait_for(driver, "return Math.abs(innerWidth - 860) <= 2", 5),
          str(driver.execute_script("return innerWidth")))
    settle(driver)
    facts = driver.execute_script(
        "const f = document.querySelector('.td-table .td-name'), n = document.querySelector('.td-table .td-now');"
        " const line = parseFloat(getComputedStyle(n).lineHeight);"
        " return [Math.round(f.getBoundingClientRect().width), Math.round(n.getBoundingClientRect().height / line)]")
    check("at 860 × 560 the new name's field is wide enough to read", facts[0] >= 220, str(facts))
    check("the current name takes one line there", facts[1] == 1, str(facts))
    shot(driver, shots, "tidy-spelling-small")
    driver.execute_script("window.__kobarin.preview.togglePreview(true)")
    set_size(driver, w, h)


def test_tidy(driver, ws, shots):
    go_view(driver, "tidy")
    click(driver, "[data-rv='scan']")
    check("the check leads to the review", wait_for(driver, "return window.__kobarin.review.tidy.step === 'review'", 20))
    ids = tidy_state(driver)["ids"]
    check("creators in other scripts are not one creator; the circle's two groups are found",
          ids == ["spelling:circlea:Circle A|circle a", "missing:circlea:Circle A|Circle A (Artist B)|circle a"], str(ids))
    shot(driver, shots, "tidy-spelling")
    check_tidy_small_window(driver, shots)
    click(driver, "[data-rv='rename-all']")
    want = "Renamed 1 work, with their editions."
    check("the spelling group renames its one work", toast_text(driver, want, 10) == want, str(toast_text(driver)))
    wait_for(driver, "return !window.__kobarin.review.tidy.busy && window.__kobarin.review.tidy.sel === 1", 10)
    active = driver.execute_script("const a = document.activeElement; return a === document.body ? 'body' : (a.closest('.rv-pane') ? 'pane' : a.tagName)")
    check("after the decision the focus stays in the review", active == "pane", active)
    # "circle a - Two" was renamed by the first group; the second still names it.
    click(driver, "[data-rv='rename-all']")
    want = "Renamed 1 work, with their editions. 1 is no longer in the library."
    check("a work renamed by the earlier group is not counted again", toast_text(driver, want, 10) == want, str(toast_text(driver)))
    wait_for(driver, "return window.__kobarin.review.tidy.step === 'summary'", 10)
    files = lib_files(ws)
    check("the library holds what the toasts said",
          {"Circle A (Artist B) - One [JP].cbz", "Circle A - Two [JP].cbz", "Circle A (Artist B) - Three [JP].cbz"} <= set(files)
          and "Circle A - One [JP].cbz" not in files and "circle a - Two [JP].cbz" not in files, str(files))
    lines = driver.execute_script("return Array.from(document.querySelectorAll('.rv-counts li'), l => l.textContent)")
    check("the summary counts two renames", lines == ["2 works renamed, with their editions"], str(lines))
    shot(driver, shots, "tidy-summary")
    # Back in the review: a finished group offers only the way on.
    driver.execute_script("const t = window.__kobarin.review.tidy; t.step = 'review'; t.sel = 1; window.__kobarin.review.renderTidy?.()")
    go_view(driver, "all")
    go_view(driver, "tidy")
    bar = driver.execute_script("return Array.from(document.querySelectorAll('.td-bar button'), b => b.textContent)")
    check("a finished group offers neither Keep nor Rename", bar == ["See summary"], str(bar))
    gone = driver.execute_script("return Array.from(document.querySelectorAll('.td-table .td-skipped'), e => e.textContent)")
    check("the work that left the library says so", gone == ["No longer in the library"], str(gone))
    shot(driver, shots, "tidy-finished-group")


def test_onboarding_again(app, base, shots):
    """First start with a set-up that fails (the runtime's digest is wrong): the welcome card's
    focus, and what "Try again" shows while the set-up runs again."""
    from library_test import installed_app
    exe = installed_app(app, os.path.join(base, "onboarding"))
    os.environ["KOBARIN_RUNTIME_SHA256"] = "0" * 64
    try:
        driver = start_driver(exe)
    finally:
        del os.environ["KOBARIN_RUNTIME_SHA256"]
    try:
        driver.set_script_timeout(30)
        wait_for_app(driver)
        check("first start shows the welcome card", wait_for(driver, "return !document.querySelector('#welcome').hidden", 10))
        focus = wait_for(driver, "return document.activeElement?.id", 3)
        check("the welcome card opens with the focus on its folder field", focus == "ws-path", str(focus))
        field = driver.find_element(By.ID, "ws-path")
        field.clear()
        field.send_keys(os.path.join(base, "onboarding", "Library"))
        driver.find_element(By.ID, "ws-continue").click()
        check("Continue opens the set-up card", wait_for(driver, "return !document.querySelector('#onb-2').hidden", 10))
        focus = driver.execute_script("return document.activeElement?.id || document.activeElement?.tagName")
        check("after Continue the focus is on the set-up card's first field", focus == "onb-ai-key", str(focus))
        failed = wait_for(driver, "return !document.querySelector('#onb-finish').disabled", 30)
        foot = driver.execute_script("const s = document.querySelector('#onb-status'); return [s.textContent, s.classList.contains('bad'), getComputedStyle(s).color]")
        check("a failed set-up says so in the foot, in red", failed and foot[0].startswith("Setup didn't finish") and foot[1], str(foot))
        shot(driver, shots, "onboarding-failed")
        again = driver.execute_script("return Array.from(document.querySelectorAll('#setup-steps button')).find(b => b.textContent === 'Try again')")
        check("Try again is offered", again is not None)
        if again is None:
            return
        driver.execute_script("arguments[0].focus()", again)
        running = driver.execute_script(
            "arguments[0].click(); const s = document.querySelector('#onb-status'), f = document.querySelector('#onb-finish');"
            " return [s.textContent, s.classList.contains('bad'), f.disabled, f.textContent]", again)
        check("while the set-up runs again the foot no longer shows the failure", running == ["Installing…", False, True, "Open Library"], str(running))
        focus = wait_for(driver, "const a = document.activeElement; return a && a !== document.body && (a.id || a.tagName)", 3)
        check("the focus stays on the card, not the page", focus == "setup-details", str(focus))
        wait_for(driver, "return !document.querySelector('#onb-finish').disabled", 30)
    finally:
        quit_quietly(driver)


def test_names_and_focus(driver, ws, shots):
    """Accessible names without icon glyphs; the Organizer keeps the focus after a decision."""
    go_view(driver, "all")
    for sel, name in (("#sidebar [data-view='graph']", "Book Graph"), ("#open-settings", "Settings")):
        got = driver.find_element(By.CSS_SELECTOR, sel).accessible_name
        check(f"the sidebar's {name} is named without its glyph", got == name, repr(got))
    go_view(driver, "organizer")
    click(driver, "[data-rv='scan']")
    check("the Organizer finds the language tag", wait_for(driver, "return window.__kobarin.review.org.step === 'review'", 30))
    field = driver.find_elements(By.CSS_SELECTOR, "#rv-new-name")
    check("the language finding's field is named as it is labelled",
          len(field) == 1 and field[0].accessible_name == "New name", field[0].accessible_name if field else "no field")
    shot(driver, shots, "organizer-lang")
    keep = driver.find_element(By.CSS_SELECTOR, "[data-rv='keep-lang']")
    driver.execute_script("arguments[0].focus()", keep)
    keep.send_keys(Keys.ENTER)
    toast_text(driver, "Kept. This tag won't be reported again.")
    active = wait_for_value(lambda: driver.execute_script(
        "const a = document.activeElement; return a === document.body ? 'body' : (a.closest('.rv') ? 'review' : a.tagName)"), "review", 3)
    check("after the decision the focus stays in the Organizer", active == "review", active)
    go_view(driver, "all")


GONE = "Nothing renamed: the book is no longer in the library."


def test_single_renames_gone(driver, ws, shots):
    """The Organizer's and the floating card's renames of a book that left the library meanwhile:
    the command moves nothing, and the window says so instead of "Renamed"."""
    lib = os.path.join(ws, "library")
    go_view(driver, "organizer")
    open_lang = driver.execute_script("const o = window.__kobarin.review.org;"
                                      " return o.found.findIndex(f => f.kind === 'lang' && !f.done)")
    check("an open language finding is left", open_lang >= 0, str(open_lang))
    if open_lang < 0:
        return
    click(driver, f".rv-item[data-i='{open_lang}']")
    book = driver.execute_script("return window.__kobarin.review.org.found[arguments[0]].a", open_lang)
    # The book goes while the finding is shown, and comes back after: later tests look for it.
    aside = os.path.join(os.path.dirname(ws), "aside.cbz")
    os.rename(os.path.join(lib, book), aside)
    try:
        driver.execute_script("const f = document.querySelector('#rv-new-name'); f.value = 'Renamed Meanwhile [EN]';"
                              " f.dispatchEvent(new Event('input', {bubbles: true}));")
        click(driver, "[data-rv='rename']")
        check("the Organizer says nothing was renamed", toast_text(driver, GONE) == GONE, str(toast_text(driver)))
        done = driver.execute_script("return window.__kobarin.review.org.found[arguments[0]].done", open_lang)
        check("the finding is marked gone, not renamed", done == "gone", str(done))
        check("no book took the new name", "Renamed Meanwhile [EN].cbz" not in lib_files(ws), str(lib_files(ws)))
        shot(driver, shots, "organizer-rename-gone")
    finally:
        os.rename(aside, os.path.join(lib, book))
        page(driver, "await window.__kobarin.lib.refreshLibrary();")
    # The last open finding leads to the summary by itself; else Finish does.
    driver.execute_script("document.querySelector(\"[data-rv='finish']\")?.click()")
    lines = driver.execute_script("return Array.from(document.querySelectorAll('.rv-counts li'), l => l.textContent)")
    check("the summary counts no rename", bool(lines) and not any("renamed" in l for l in lines), str(lines))

    go_view(driver, "all")
    driver.execute_script("const S = window.__kobarin.S; S.selected.clear(); S.selected.add('Moved Away [JP].cbz');"
                          " S.anchor = 'Moved Away [JP].cbz'; window.__kobarin.lib.render();")
    check("the card shows the book", wait_for(driver, "return document.querySelector('#floatcard .cb-name')?.value === 'Moved Away [JP]'", 5))
    os.rename(os.path.join(lib, "Moved Away [JP].cbz"), os.path.join(lib, "Moved Away Meanwhile [JP].cbz"))
    driver.execute_script("""
        const f = document.querySelector('#floatcard .cb-name');
        f.focus(); f.value = 'Moved Away Renamed [JP]'; f.dispatchEvent(new Event('input', {bubbles: true}));
        f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));""")
    check("the card says nothing was renamed", toast_text(driver, GONE) == GONE, str(toast_text(driver)))
    files = lib_files(ws)
    check("the book keeps the name it was given elsewhere",
          "Moved Away Meanwhile [JP].cbz" in files and "Moved Away Renamed [JP].cbz" not in files, str(files))
    check("the library shows where it went", wait_for(driver, "return window.__kobarin.S.books.some(b => b.file === 'Moved Away Meanwhile [JP].cbz')", 5))
    shot(driver, shots, "card-rename-gone")


def test_graph_keys(driver, ws, shots):
    """A book found in Book Graph is opened, and its menu reached, from the keyboard."""
    go_view(driver, "graph")
    check("the graph is laid out", wait_for(driver, "return window.__kobarin.graph.graphFacts().nodes > 0", 20))
    find = driver.find_element(By.CSS_SELECTOR, "#graph-find")
    find.send_keys("Tagged Wrong")
    find.send_keys(Keys.ENTER)
    wait_for(driver, "return window.__kobarin.graph.graphFacts().selKey", 5)
    find.send_keys(Keys.CONTROL, Keys.ENTER)
    shown = wait_for(driver, "return window.__kobarin.S.previewKey", 5)
    check("Ctrl+Return in the find field shows the found book", shown == "Tagged Wrong [JP].cbz", str(shown))
    find.send_keys(Keys.SHIFT, Keys.F10)
    menu = wait_for(driver, "const m = document.querySelector('#ctx'); return m && !m.hidden && m.textContent", 3)
    check("Shift+F10 opens the found book's menu", bool(menu) and "Open in App" in menu, str(menu))
    shot(driver, shots, "graph-menu-by-key")
    driver.find_element(By.CSS_SELECTOR, "body").send_keys(Keys.ESCAPE)
    go_view(driver, "all")


def test_paste_escape(driver, ws, shots):
    """Escape clears the paste field from the popover's own controls as well."""
    field = driver.find_element(By.CSS_SELECTOR, "#paste")
    field.send_keys("123456 654321")
    check("the popover shows the ids", wait_for(driver, "const p = document.querySelector('#paste-pop'); return p && !p.hidden", 3))
    button = driver.execute_script("return document.querySelector('#paste-pop button')")
    driver.execute_script("arguments[0].focus()", button)
    button.send_keys(Keys.ESCAPE)
    state = wait_for_value(lambda: driver.execute_script(
        "return [document.querySelector('#paste-pop').hidden, document.querySelector('#paste').value]"), [True, ""], 3)
    check("Escape on a popover button clears", state == [True, ""], str(state))


HEAD_FACTS = """
const head = document.querySelector('#main-head'), sub = head.querySelector('.mh-sub');
const tools = Array.from(head.querySelectorAll('.mh-tools > *'), e => e.getBoundingClientRect());
return {text: sub.textContent, whole: sub.scrollWidth <= sub.clientWidth, need: sub.scrollWidth, has: sub.clientWidth,
        oneRow: tools.every(r => Math.abs(r.top + r.height / 2 - (tools[0].top + tools[0].height / 2)) <= 2),
        search: Math.round(head.querySelector('#search').getBoundingClientRect().width)};
"""


def set_layout(driver, layout):
    click(driver, f"#main-head [data-layout='{layout}']")
    wait_for(driver, f"return document.querySelector('#main').classList.contains('layout-{layout}')", 3)
    settle(driver)


def check_head(driver, where):
    facts = driver.execute_script(HEAD_FACTS)
    check(f"{where}: the subtitle “{facts['text']}” reads whole", facts["whole"], str(facts))
    check(f"{where}: the controls stay on one row, the search field at least 90 px", facts["oneRow"] and facts["search"] >= 90, str(facts))


def test_head_subtitle(driver, ws, shots):
    """The library head's subtitle reads whole in the covers layout: the controls make room."""
    go_view(driver, "all")
    set_layout(driver, "grid")
    check_head(driver, "covers at the default size")
    shot(driver, shots, "head-covers")
    w, h = driver.execute_script("return [innerWidth, innerHeight]")
    driver.execute_script("window.__kobarin.preview.togglePreview(false)")
    # Closing the preview fits the window to what is left, after a moment: a size asked for
    # meanwhile may be undone, so it is asked for again.
    small = False
    for _ in range(3):
        time.sleep(0.5)  # the moment the fit takes; the page tells no end of it
        page(driver, "await kobarin.window.setSize(860, 560);")
        small = wait_for(driver, "return Math.abs(innerWidth - 860) <= 2 && Math.abs(innerHeight - 560) <= 2", 3)
        if small:
            break
    check("the window becomes 860 × 560", small, str(driver.execute_script("return [innerWidth, innerHeight]")))
    settle(driver)
    try:
        check_head(driver, "covers at 860 × 560")
        shot(driver, shots, "head-covers-small")
        set_layout(driver, "list")
        for view in ("inbox", "ready", "translated", "all"):
            go_view(driver, view)
            check_head(driver, f"the list of {view} at 860 × 560")
    finally:
        set_layout(driver, "list")
        driver.execute_script("window.__kobarin.preview.togglePreview(true)")
        set_size(driver, w, h)


def test_preset_rows(driver, ws, shots):
    """Translator → Advanced → Built-in presets: the offline row's cells sit in the columns of the
    rows with a button, and no model name is cut."""
    go_view(driver, "all")
    driver.execute_script("document.activeElement?.blur?.();"
                          " document.dispatchEvent(new KeyboardEvent('keydown', {key: ',', ctrlKey: true, bubbles: true}))")
    check("Settings opens", wait_for(driver, "return !!document.querySelector('#scrim .settings-sheet')", 5))
    click(driver, "#scrim .set-tabs [data-tab='translator']")
    if not driver.execute_script("return !!document.querySelector('#scrim .set-adv.open')"):
        click(driver, "#scrim [data-fid='adv-toggle']")
    settle(driver)
    rows = driver.execute_script("""
        const list = document.querySelector('#scrim .pr-list');
        list.scrollIntoView({block: 'center'});
        return Array.from(list.querySelectorAll('.pr-row'), r => ({
          cells: Array.from(r.children, c => Math.round(c.getBoundingClientRect().left)),
          model: r.querySelector('.pr-model').textContent,
          cut: Array.from(r.querySelectorAll('.pr-model > *')).some(e => e.scrollWidth > e.clientWidth)}));""")
    check("the built-in presets are listed", len(rows) >= 2, str(rows))
    offline = [r for r in rows if r["model"] == "Offline, no model"]
    check("the offline preset is among them", len(offline) == 1, str(rows))
    lefts = {tuple(r["cells"][:3]) for r in rows}
    check("every row's language, name and model start in the same columns", len(lefts) == 1, str(rows))
    check("no model or fallback name is cut", not any(r["cut"] for r in rows), str(rows))
    shot(driver, shots, "settings-presets-columns")
    driver.execute_script("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")
    wait_for(driver, "return !document.querySelector('#scrim .settings-sheet')", 5)


def families_for(lang):
    import subprocess
    out = subprocess.run(["fc-list", f":lang={lang}", "family"], capture_output=True, text=True, timeout=20).stdout
    return {name.strip() for line in out.splitlines() for name in line.split(",")}


def test_cjk_font(driver, ws, shots):
    go_view(driver, "all")
    stack = driver.execute_script("return getComputedStyle(document.body).fontFamily")
    named = [f.strip().strip('"').strip("'") for f in stack.split(",")]
    for lang in ("ja", "zh-cn", "ko"):
        covering = [f for f in named if f in families_for(lang)]
        check(f"the style sheet names an installed face for {lang}", bool(covering), stack)
    shot(driver, shots, "cjk-names")


class TruthTest(WindowTestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(dir=os.environ.get("HOME"))
        cls.ws = make_workspace(cls.base)
        cls.server, cls.port = start_chat(cls.base)
        cls.addClassCleanup(cls.server.terminate)
        cls.driver = None

    @classmethod
    def window(cls):
        """The window the tests after the first one share. It starts only then: the first test
        needs a home where no window has chosen a workspace yet."""
        if cls.driver is None:
            start_window(cls, cls.args.app, cls.ws, len(LIBRARY), script_timeout=60)
        return cls.driver

    def test_onboarding_again(self):
        test_onboarding_again(self.args.app, self.base, self.args.shots)

    def test_cjk_font(self):
        test_cjk_font(self.window(), self.ws, self.args.shots)

    def test_names_and_focus(self):
        test_names_and_focus(self.window(), self.ws, self.args.shots)

    def test_single_renames_gone(self):
        test_single_renames_gone(self.window(), self.ws, self.args.shots)

    def test_paste_escape(self):
        test_paste_escape(self.window(), self.ws, self.args.shots)

    def test_graph_keys(self):
        test_graph_keys(self.window(), self.ws, self.args.shots)

    def test_head_subtitle(self):
        test_head_subtitle(self.window(), self.ws, self.args.shots)

    def test_preset_rows(self):
        test_preset_rows(self.window(), self.ws, self.args.shots)

    def test_tidy(self):
        test_tidy(self.window(), self.ws, self.args.shots)

    def test_rename_sheet(self):
        test_rename_sheet(self.window(), self.ws, self.args.shots, self.port)

    def test_page_loaded_again(self):
        test_page_loaded_again(self.window(), self.ws, self.args.shots)

    # Last: the WebDriver session ends with the web process.
    def test_web_process_ends(self):
        test_web_process_ends(self.window(), self.ws, self.args.shots)


if __name__ == "__main__":
    sys.exit(run_tests(TruthTest))
