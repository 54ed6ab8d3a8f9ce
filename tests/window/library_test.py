#!/usr/bin/python3
"""The interface in the real window: first start and set-up against the fakes, then a fixture
library: rows per view, sidebar counts, search, selection, a colour tag, Trash and Undo, and
screenshots of list and grid.

Run by run-window-test.sh (KOBARIN_WINDOW_SCRIPT=library_test.py) inside xvfb-run, which sets
HOME and the quiet desktop services; its screenshot argument is the folder for the screenshots,
taken light and dark (see both_themes)."""
import hashlib
import os
import plistlib
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import WindowTestCase, go_view, start_window, start_driver, quit_quietly, wait_for_app, both_themes, check, run_tests, wait_for_value, open_workspace, page, wait_for, reload_page, set_size, settle, BOOKS_SHOWN  # noqa: E402

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes", "setup")
TAG_XATTR = "user.com.apple.metadata:_kMDItemUserTags"


def installed_app(app, base):
    """The application in a prefix of its own, with the fake engine set-up program beside it,
    and a local portable-runtime archive: set-up then runs without the network."""
    prefix = os.path.join(base, "prefix")
    os.makedirs(os.path.join(prefix, "bin"))
    engine = os.path.join(prefix, "share", "kobarin", "engine")
    os.makedirs(engine)
    exe = os.path.join(prefix, "bin", "kobarin")
    try:
        os.link(app, exe)
    except OSError:
        shutil.copy2(app, exe)
    shutil.copy(os.path.join(FAKES, "setup_downloader.py"), engine)
    tree = os.path.join(base, "runtime", "python", "bin")
    os.makedirs(tree)
    shutil.copy(os.path.join(FAKES, "python3"), tree)
    os.chmod(os.path.join(tree, "python3"), 0o755)
    archive = os.path.join(base, "python.tar.gz")
    subprocess.run(["tar", "-czf", archive, "-C", os.path.join(base, "runtime"), "python"], check=True)
    with open(archive, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    os.environ["KOBARIN_RUNTIME_URL"] = "file://" + archive
    os.environ["KOBARIN_RUNTIME_SHA256"] = digest
    return exe


def make_cbz(path, colour, pages=3):
    from PIL import Image
    import io
    with zipfile.ZipFile(path, "w") as z:
        for i in range(pages):
            img = Image.new("RGB", (350, 490), colour if i == 0 else (240, 240, 240))
            buf = io.BytesIO()
            img.save(buf, "JPEG", quality=70)
            z.writestr(f"{i + 1:03}.jpg", buf.getvalue())


def set_tags(path, tags):
    os.setxattr(path, TAG_XATTR, plistlib.dumps(tags, fmt=plistlib.FMT_BINARY))


def file_tags(path):
    try:
        return plistlib.loads(os.getxattr(path, TAG_XATTR))
    except OSError:
        return []


LIBRARY = [
    # name, cover colour, age in days
    ("[123456][Raw Artist][Raw Title] [JP].cbz", (200, 60, 60), 0),
    ("Artist A - Book One [JP].cbz", (60, 120, 200), 3),
    ("Artist B - Two Tongues [JP].cbz", (60, 170, 90), 5),
    ("Artist B - Two Tongues [EN].cbz", (230, 180, 40), 6),
    ("Artist C - Tagged Story [JP].cbz", (150, 80, 190), 9),
    ("Solo Title [CN].cbz", (90, 90, 90), 40),
]
TRANSLATED = [("Artist A - Book One [EN (AI)].cbz", (60, 120, 200), 1)]


def make_workspace(base):
    ws = os.path.join(base, "Fixture Library")
    for d in ("library", "translated"):
        os.makedirs(os.path.join(ws, d))
    now = time.time()
    for folder, items in (("library", LIBRARY), ("translated", TRANSLATED)):
        for name, colour, days in items:
            p = os.path.join(ws, folder, name)
            make_cbz(p, colour)
            os.utime(p, (now - days * 86400, now - days * 86400))
    set_tags(os.path.join(ws, "library", "Artist C - Tagged Story [JP].cbz"), ["Red\n6"])
    set_tags(os.path.join(ws, "translated", "Artist A - Book One [EN (AI)].cbz"), ["Green\n2"])
    return ws


def shown(driver, sel):
    return driver.execute_script("const e = document.querySelector(arguments[0]); return !!e && !e.closest('[hidden]');", sel)


# The library's frame shown and seen, the splash gone.
FRAME_SEEN = ("const a = document.querySelector('#app'); return !a.hidden &&"
              " getComputedStyle(a).visibility === 'visible' && getComputedStyle(document.querySelector('#main-head')).visibility === 'visible' &&"
              " document.querySelector('#splash').hidden")


# The list's first frame draws the header row's strip without its blur (main.js showApp); the
# frames after it blur it again.
FROST_BACK = ("return !document.documentElement.classList.contains('frost-later') &&"
              " /blur/.test(getComputedStyle(document.querySelector('.th-strip')).backdropFilter)")


def strip_unblurred_differs(driver):
    """How many pixels of the list's header strip, at the list's top, differ by more than 16
    levels between the strip drawn as the first frame draws it (no blur) and as it is after."""
    from PIL import Image, ImageChops
    import io

    def shot(unblurred):
        page(driver, """
            document.documentElement.classList.toggle('frost-later', %s);
            await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));""" % ("true" if unblurred else "false"))
        return Image.open(io.BytesIO(driver.get_screenshot_as_png())).convert("RGB")
    box = driver.execute_script("""
        const sc = document.querySelector('#scroller'); sc.scrollTop = 0;
        const r = document.querySelector('.th-strip').getBoundingClientRect();
        return [r.left, r.top, r.right, r.bottom].map(Math.round);""")
    plain, frosted = shot(True).crop(tuple(box)), shot(False).crop(tuple(box))
    diff = ImageChops.difference(plain, frosted)
    return sum(1 for p in diff.getdata() if max(p) > 16)


def rows(driver):
    return driver.execute_script("return Array.from(document.querySelectorAll('#main [data-key]'), r => r.dataset.key)")


def selected(driver):
    return driver.execute_script("return Array.from(window.__kobarin.S.selected).sort()")


def counts(driver):
    return driver.execute_script(
        "const o = {}; for (const b of document.querySelectorAll('#sidebar [data-view]')) {"
        " const c = b.querySelector('.count'); if (c && b.dataset.view !== 'activity') o[b.dataset.view] = c.textContent; }"
        " return o;")


def click(driver, element, **mods):
    """A click with modifier keys, as the page receives it."""
    driver.execute_script(
        "arguments[0].dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window,"
        " shiftKey: !!arguments[1].shift, ctrlKey: !!arguments[1].ctrl}))", element, mods)


def key(driver, name, **mods):
    """A key press at the focused element (or the page)."""
    driver.execute_script(
        "(document.activeElement || document.body).dispatchEvent(new KeyboardEvent('keydown', {key: arguments[0],"
        " bubbles: true, cancelable: true, shiftKey: !!arguments[1].shift, ctrlKey: !!arguments[1].ctrl}))", name, mods)


def set_layout(driver, layout):
    driver.execute_script(f"document.querySelector('[data-layout={layout}]').click()")
    wait_for(driver, f"return document.querySelector('#main').classList.contains('layout-{layout}')", 3)


def screenshot(driver, path):
    both_themes(driver, path)


def test_onboarding(driver, base, shots):
    check("first start shows the welcome card", wait_for(driver, "return !document.querySelector('#welcome').hidden", 10)
          and shown(driver, "#onb-1") and not shown(driver, "#app"))
    check("the library folder is prefilled", driver.find_element(By.ID, "ws-path").get_attribute("value") == "~/kobarin")
    # An empty path is refused with the card's own words.
    field = driver.find_element(By.ID, "ws-path")
    field.clear()
    driver.find_element(By.ID, "ws-continue").click()
    check("an empty folder path is refused",
          wait_for(driver, "return document.querySelector('#ws-error').textContent") == "Enter a folder path.")
    ws = os.path.join(base, "New Library")
    field.send_keys(ws)
    driver.find_element(By.ID, "ws-continue").click()
    check("Continue opens the set-up card", wait_for(driver, "return !document.querySelector('#onb-2').hidden", 10))
    check("the workspace was created", wait_for(driver, "return true") and os.path.exists(os.path.join(ws, ".kobarin-config.json")))
    done = wait_for(driver, "return !document.querySelector('#onb-finish').disabled", 30)
    status = driver.find_element(By.ID, "onb-status").text
    log = driver.execute_script("return window.__kobarin.S.setupLog")
    check("set-up runs against the fakes and finishes", done and status == "All set." and "✓ Done" in log, f"{status} {log[-5:]}")
    steps = driver.execute_script("return Array.from(document.querySelectorAll('#setup-steps .setup-step'), s => s.className + '|' + s.textContent)")
    check("every set-up step is marked done", len(steps) == 4 and all("ok" in s and "✓" in s for s in steps), str(steps))
    check("the finish button opens the library", driver.find_element(By.ID, "onb-finish").text == "Open Library")
    driver.find_element(By.ID, "setup-details").click()
    check("the details show the set-up log", shown(driver, "#setup-log-welcome") and
          "engine args:" in driver.find_element(By.ID, "setup-log-welcome").text)
    screenshot(driver, os.path.join(shots, "onboarding-setup.png"))
    driver.find_element(By.ID, "onb-finish").click()
    check("the library shows after onboarding", wait_for(driver, "return !document.querySelector('#app').hidden", 5))
    check("an empty library says so",
          wait_for(driver, "return document.querySelector('#main .empty-title')?.textContent") == "No books")
    check("the library's frame is seen after onboarding", driver.execute_script(FRAME_SEEN))


def test_library(driver, ws, shots):
    n = open_workspace(driver, ws)
    check("the fixture library loads", n == 7, str(n))
    check("the library's frame is seen once it shows", driver.execute_script(FRAME_SEEN))
    check("the header row's strip is frosted again after the first frame", wait_for(driver, FROST_BACK, 5))
    off = strip_unblurred_differs(driver)
    check("at the list's top the header row's strip looks the same unblurred", off <= 20, f"{off} pixels differ")
    # No raw book would mean To Translate; there is one, so the Inbox comes first.
    check("the Inbox is the first view while new books wait", driver.execute_script("return window.__kobarin.S.view") == "inbox")
    want = {
        "inbox": ["[123456][Raw Artist][Raw Title] [JP].cbz"],
        "ready": ["Artist B - Two Tongues [JP].cbz", "Artist C - Tagged Story [JP].cbz", "Solo Title [CN].cbz"],
        "translated": ["translated/Artist A - Book One [EN (AI)].cbz"],
        "all": ["[123456][Raw Artist][Raw Title] [JP].cbz", "Artist A - Book One [JP].cbz",
                "Artist B - Two Tongues [JP].cbz", "Artist C - Tagged Story [JP].cbz", "Solo Title [CN].cbz"],
        "tag-6": ["Artist C - Tagged Story [JP].cbz"],
        "tag-2": ["Artist A - Book One [JP].cbz"],
    }
    for view, expected in want.items():
        go_view(driver, view)
        got = rows(driver)
        check(f"the {view} view shows its rows, newest first", got == expected, str(got))
    c = counts(driver)
    check("the sidebar counts", c.get("inbox") == "1" and c.get("ready") == "3" and c.get("translated") == "1" and
          c.get("all") == "5" and c.get("tag-6") == "1" and c.get("tag-2") == "1" and c.get("tag-4") == "", str(c))
    go_view(driver, "all")
    versions = driver.execute_script(
        "return Array.from(document.querySelectorAll(`[data-key='Artist A - Book One [JP].cbz'] .ver`), b => b.textContent)")
    check("a work with a translation shows a button per version", versions == ["JP", "ENAI"], str(versions))

    # Search narrows the rows, over the book key.
    search = driver.find_element(By.ID, "search")
    search.send_keys("tongues")
    got = wait_for_value(lambda: rows(driver), ["Artist B - Two Tongues [JP].cbz"])
    check("search narrows the rows", got == ["Artist B - Two Tongues [JP].cbz"], str(got))
    check("search keeps the focus in the field", driver.execute_script("return document.activeElement.id") == "search")
    search.send_keys(Keys.CONTROL, "a")
    search.send_keys("zzz")
    empty = wait_for_value(lambda: driver.execute_script("return document.querySelector('#main .empty-hint')?.textContent"),
                       "No books match “zzz”.")
    check("a search without matches says so", empty == "No books match “zzz”.", str(empty))
    go_view(driver, "all")  # a view switch clears the search

    # Selection by mouse: a click, a shift-click, a Ctrl-click.
    r = driver.find_elements(By.CSS_SELECTOR, "#main tr[data-key]")
    r[0].find_element(By.CSS_SELECTOR, ".c-artist").click()
    click(driver, r[2].find_element(By.CSS_SELECTOR, ".c-artist"), shift=True)
    check("shift-click selects the rows between", selected(driver) == sorted(want["all"][:3]), str(selected(driver)))
    click(driver, r[1].find_element(By.CSS_SELECTOR, ".c-artist"), ctrl=True)
    check("ctrl-click takes one row out", selected(driver) == sorted([want["all"][0], want["all"][2]]), str(selected(driver)))
    bar = driver.execute_script("return document.querySelector('#floatcard .sel-count')?.textContent")
    check("the floating card counts the selection", bar == "2 selected", str(bar))
    # Keyboard: the anchor is row 1 now.
    key(driver, "ArrowDown")
    check("arrow down selects the next row alone", selected(driver) == [want["all"][2]], str(selected(driver)))
    key(driver, "ArrowDown", shift=True)
    check("shift-arrow extends the selection", selected(driver) == sorted(want["all"][2:4]), str(selected(driver)))
    key(driver, "a", ctrl=True)
    check("ctrl-A selects every row", len(selected(driver)) == 5, str(selected(driver)))
    key(driver, "Escape")
    check("Escape clears the selection", selected(driver) == [], str(selected(driver)))

    screenshot(driver, os.path.join(shots, "library-list.png"))
    r = driver.find_elements(By.CSS_SELECTOR, "#main tr[data-key]")
    r[1].find_element(By.CSS_SELECTOR, ".c-artist").click()
    set_layout(driver, "grid")
    cards = rows(driver)
    check("the covers layout shows the same rows", cards == want["all"], str(cards))
    loaded = wait_for(driver, "return Array.from(document.querySelectorAll('#main img.cover-img')).every(i => i.complete && i.naturalWidth > 0)", 10)
    check("the covers load", loaded)
    screenshot(driver, os.path.join(shots, "library-grid.png"))

    # A colour tag set from the menu lands on the file.
    go_view(driver, "ready")
    set_layout(driver, "list")
    target = os.path.join(ws, "library", "Solo Title [CN].cbz")
    row = driver.find_element(By.CSS_SELECTOR, "#main tr[data-key='Solo Title [CN].cbz'] .c-artist")
    ActionChains(driver).context_click(row).perform()
    check("right-click opens the menu", wait_for(driver, "return !document.querySelector('#ctx').hidden"))
    items = driver.execute_script("return Array.from(document.querySelectorAll('#ctx .ctx-item'), b => b.textContent)")
    check("the menu offers its items", "Open in App" in items and "Move to Trash" in items and "Rename with AI…" in items and
          any(i.startswith("Translate with ") for i in items), str(items))
    driver.find_element(By.CSS_SELECTOR, "#ctx .tag-btn.tag-4").click()
    wait_for(driver, "return document.querySelector('#sidebar [data-view=\"tag-4\"] .count').textContent === '1'")
    check("a colour chosen in the menu is on the file", "Blue\n4" in file_tags(target), str(file_tags(target)))
    check("the Blue count follows", counts(driver).get("tag-4") == "1", str(counts(driver)))
    ActionChains(driver).context_click(driver.find_element(By.CSS_SELECTOR, "#main tr[data-key='Solo Title [CN].cbz'] .c-artist")).perform()
    on = driver.execute_script("return document.querySelector('#ctx .tag-btn.tag-4').classList.contains('on')")
    driver.find_element(By.CSS_SELECTOR, "#ctx .tag-btn.tag-4").click()
    off = wait_for_value(lambda: "Blue\n4" not in file_tags(target), True)
    # The page draws its rows again once the answer reaches it, after the file changed.
    wait_for(driver, "return document.querySelector('#sidebar [data-view=\"tag-4\"] .count').textContent === ''")
    check("a colour every target has is taken off again", on and off, str(file_tags(target)))

    # Trash, then Undo.
    ActionChains(driver).context_click(driver.find_element(By.CSS_SELECTOR, "#main tr[data-key='Solo Title [CN].cbz'] .c-artist")).perform()
    driver.execute_script("Array.from(document.querySelectorAll('#ctx .ctx-item')).find(b => b.textContent === 'Move to Trash').click()")
    title = wait_for(driver, "return document.querySelector('#scrim .sheet-title')?.textContent")
    check("Trash asks first", title == "Move this book to the Trash?", str(title))
    check("the sheet takes the focus", driver.execute_script("return document.activeElement.id") == "trash-confirm")
    ActionChains(driver).send_keys(Keys.RETURN).perform()
    gone = wait_for(driver, "return !document.querySelector(`#main [data-key='Solo Title [CN].cbz']`)", 5)
    check("the book leaves the library for the Trash", gone and not os.path.exists(target))
    msg = wait_for(driver, "return !document.querySelector('#toast').hidden && document.querySelector('#toast').textContent")
    check("the toast offers Undo", msg == "Moved 1 file to the Trash.Undo", str(msg))
    key(driver, "z", ctrl=True)
    back = wait_for(driver, "return !!document.querySelector(`#main [data-key='Solo Title [CN].cbz']`)", 5)
    check("Undo puts the book back", back and os.path.exists(target))
    msg = wait_for(driver, "return document.querySelector('#toast').textContent.startsWith('Put back') && document.querySelector('#toast').textContent")
    check("the toast says it came back", msg == "Put back 1 file.", str(msg))

    # Trash in All Books takes every version of the work, says so, and Undo brings all back.
    go_view(driver, "all")
    work = [os.path.join(ws, "library", "Artist A - Book One [JP].cbz"),
            os.path.join(ws, "translated", "Artist A - Book One [EN (AI)].cbz")]
    click(driver, driver.find_element(By.CSS_SELECTOR, "#main tr[data-key='Artist A - Book One [JP].cbz'] .c-artist"))
    key(driver, "Backspace", ctrl=True)
    text = wait_for(driver, "return document.querySelector('#scrim .sheet-text')?.textContent")
    title = driver.execute_script("return document.querySelector('#scrim .sheet-title')?.textContent")
    check("Trash of a work names every version", title == "Move 2 files to the Trash?" and
          str(text).startswith("That's 1 book with every language version and translation. "), f"{title} {text}")
    driver.find_element(By.ID, "trash-confirm").click()
    gone = wait_for(driver, "return !document.querySelector(`#main [data-key='Artist A - Book One [JP].cbz']`)", 5)
    check("the book and its translation go to the Trash", gone and not any(os.path.exists(p) for p in work))
    wait_for(driver, "return document.querySelector('#toast .toast-action')")
    driver.find_element(By.CSS_SELECTOR, "#toast .toast-action").click()
    back = wait_for(driver, "return document.querySelector('#toast').textContent === 'Put back 2 files.'", 5)
    check("Undo puts both back", back and all(os.path.exists(p) for p in work))
    check("the translation keeps its colour tag", "Green\n2" in file_tags(work[1]), str(file_tags(work[1])))

    # The sort header flips the order and is kept in the settings.
    go_view(driver, "all")
    driver.find_element(By.CSS_SELECTOR, "th[data-sort='title']").click()
    want = ["Artist A - Book One [JP].cbz", "[123456][Raw Artist][Raw Title] [JP].cbz", "Solo Title [CN].cbz",
            "Artist C - Tagged Story [JP].cbz", "Artist B - Two Tongues [JP].cbz"]
    got = wait_for_value(lambda: rows(driver), want)
    check("sorting by title", got == want, str(got))
    saved = wait_for_value(lambda: page(driver, "return (await kobarin.invoke('load_config')).librarySort"), "title-asc")
    check("the sort is saved with the settings", saved == "title-asc", str(saved))


# The grid's columns and card height as drawn, and its host's width.
GRID_NOW = """
    const g = document.querySelector('#grid');
    return g && {cols: g.style.gridTemplateColumns, cardH: g.style.getPropertyValue('--card-h'),
                 host: document.querySelector('#rows-host').clientWidth};"""


def test_start_in_grid(driver, ws, shots):
    """A start into the grid with the preview panel open, as the settings left them: once the
    window has made room for the panel, the grid is the one drawn afresh at its width, the panel
    is open and the frame is seen, with the cards of the view."""
    was = page(driver, "return {open: window.__kobarin.preview.pv.open, size: await kobarin.window.innerSize()};")
    # From the window's first size, which grows for the panel after the start.
    page(driver, "const {preview} = window.__kobarin; if (preview.pv.open) preview.togglePreview(false);")
    set_size(driver, 1120, 740)
    reload_page(driver, """const {S} = window.__kobarin;
        S.cfg.libraryLayout = 'grid'; S.cfg.previewOpen = true;
        await kobarin.invoke('save_config', {config: S.cfg});""")
    wait_for(driver, FRAME_SEEN, 15)
    wait_for(driver, "return innerWidth > 1120", 10)
    settle(driver)
    started = driver.execute_script(GRID_NOW)
    panel = shown(driver, "#preview")
    cards = rows(driver)
    screenshot(driver, os.path.join(shots, "library-start-grid-panel.png"))
    driver.execute_script("document.querySelector('[data-layout=list]').click(); document.querySelector('[data-layout=grid]').click();")
    settle(driver)
    fresh = driver.execute_script(GRID_NOW)
    check("a start into the grid with the panel open shows the grid drawn afresh at the window's width",
          bool(started) and started == fresh, f"{started} {fresh}")
    check("the panel is open and the frame seen after that start", panel and driver.execute_script(FRAME_SEEN))
    check("the start shows the view's cards", cards == ["[123456][Raw Artist][Raw Title] [JP].cbz"], str(cards))
    page(driver, """const {S, lib, preview} = window.__kobarin;
        S.cfg.libraryLayout = 'list'; lib.render();
        if (preview.pv.open !== %s) preview.togglePreview(%s);
        await kobarin.invoke('save_config', {config: S.cfg});""" % (("true",) * 2 if was["open"] else ("false",) * 2))
    set_size(driver, was["size"]["width"], was["size"]["height"], width_held=was["open"])


# Enough books for the list to come in pieces.
STREAMED_BOOKS = 1600


def make_streamed_workspace(base):
    """A workspace of STREAMED_BOOKS books, every fifth of them with its AI translation; answers
    the workspace and how many works its books make."""
    ws = os.path.join(base, "Streamed Library")
    for d in ("library", "translated"):
        os.makedirs(os.path.join(ws, d))
    with open(os.path.join(ws, ".kobarin-config.json"), "w") as f:
        f.write("{}")
    now = time.time()
    made = works = 0
    while made < STREAMED_BOOKS:
        i = works + 1
        name = f"Artist {i % 97} - Title {i} [JP].cbz" if i % 3 else f"[{100000 + i}][Artist {i % 97}][Title {i}] [JP].cbz"
        path = os.path.join(ws, "library", name)
        with zipfile.ZipFile(path, "w") as z:
            z.writestr("001.jpg", b"not a picture")
        os.utime(path, (now - i * 60, now - i * 60))
        made += 1
        works += 1
        if i % 5 == 0 and made < STREAMED_BOOKS:
            t = os.path.join(ws, "translated", name.replace("[JP]", "[EN (AI)]"))
            shutil.copy(path, t)
            os.utime(t, (now - i * 60 + 5, now - i * 60 + 5))
            made += 1
    return ws, works


# The page's list as it holds it, and a list read now, the same when the books are.
SAME_AS_READ_NOW = """
    const {S} = window.__kobarin;
    const now = await kobarin.invoke('list_library', {workspace: S.cfg.workspacePath});
    return {books: S.books.length, same: JSON.stringify(S.books) === JSON.stringify(now),
            files: S.books.map((b) => b.file)};"""


def start_again(case, book_meanwhile=None):
    """Quits the application and starts it again, into the workspace it showed last; with
    `book_meanwhile`, the start's read of the library writes that book while it reads. Answers
    what SAME_AS_READ_NOW finds once the library shows."""
    quit_quietly(case.driver)
    if book_meanwhile:
        os.environ["KOBARIN_TEST_BOOK_DURING_READ_AHEAD"] = book_meanwhile
    try:
        case.driver = start_driver(case.exe)
    finally:
        os.environ.pop("KOBARIN_TEST_BOOK_DURING_READ_AHEAD", None)
    case.driver.set_script_timeout(30)
    if not wait_for_app(case.driver):
        raise RuntimeError("the application's page does not come up with its bridge")
    wait_for(case.driver, BOOKS_SHOWN, 30)
    return page(case.driver, SAME_AS_READ_NOW)


def test_streamed_library(case, base):
    driver = case.driver
    ws, works = make_streamed_workspace(base)
    n = open_workspace(driver, ws, timeout=60)
    check("a library that comes in pieces loads whole", n == STREAMED_BOOKS, str(n))
    check("its frame is seen", driver.execute_script(FRAME_SEEN))
    check("its rows are drawn", len(rows(driver)) > 10, str(len(rows(driver))))
    check("its works are counted whole", page(driver, "return window.__kobarin.model.indexOf(window.__kobarin.S.books).groups.size") == works)
    # Read again while the library shows: a new book, the rows drawn anew, the frame as it was.
    extra = os.path.join(ws, "library", "Artist 1 - A New One [JP].cbz")
    shutil.copy(os.path.join(ws, "library", os.listdir(os.path.join(ws, "library"))[0]), extra)
    page(driver, "await window.__kobarin.lib.refreshLibrary();")
    check("a list read again while the library shows is taken", page(driver, "return window.__kobarin.S.books.length") == n + 1)
    check("the frame is still seen", driver.execute_script(FRAME_SEEN))
    check("the rows are drawn again", len(rows(driver)) > 10, str(len(rows(driver))))
    check("the new book's work is counted", page(driver, "return window.__kobarin.model.indexOf(window.__kobarin.S.books).groups.size") == works + 1)
    # A start into it shows the list the window read while it came up, whole and in order; when
    # a book came while that read went on, the list read afresh instead.
    quiet = start_again(case)
    check("a start shows the list read while the window came up, whole and in order",
          quiet["books"] == n + 1 and quiet["same"], str({k: quiet[k] for k in ("books", "same")}))
    late = os.path.join(ws, "library", "Artist 2 - Came During The Start [JP].cbz")
    busy = start_again(case, late)
    check("a book that came while the start read the library is in its first list",
          os.path.exists(late) and busy["books"] == n + 2 and busy["same"] and
          os.path.basename(late) in busy["files"], str({k: busy[k] for k in ("books", "same")}))


class LibraryTest(WindowTestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(dir=os.environ.get("HOME"))
        exe = installed_app(cls.args.app, cls.base)
        cls.ws = make_workspace(cls.base)
        cls.exe = exe
        start_window(cls, exe)

    def test_onboarding(self):
        test_onboarding(self.driver, self.base, self.args.shots)

    def test_library(self):
        test_library(self.driver, self.ws, self.args.shots)

    def test_start_in_grid(self):
        test_start_in_grid(self.driver, self.ws, self.args.shots)

    def test_streamed_library(self):
        test_streamed_library(type(self), self.base)


if __name__ == "__main__":
    sys.exit(run_tests(LibraryTest))
