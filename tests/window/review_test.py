#!/usr/bin/python3
"""The review tools in the real window on a library with known findings: the Organizer (a wrong
language tag, two duplicate pairs, a near match), Cover Check (a wide cover, cut in two with the
engine's own cover tool) and Tidy Names (a creator written two ways, a name with leftover tags).
Each decision is checked on disk and in the saved decisions; screenshots under the given folder.

Run by run-window-test.sh (KOBARIN_WINDOW_SCRIPT=review_test.py) inside xvfb-run; screenshots
are taken light and dark (see both_themes)."""
import io
import json
import os
import shutil
import sys
import tempfile
import time
import urllib.parse
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import WindowTestCase, run_tests, both_themes, check, open_workspace, page, quit_quietly, start_driver, wait_for, wait_for_app  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ENGINE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packages", "engine")


def page_image(kind, size=(350, 490)):
    """A page whose difference hash is known: brightness rising or falling from left to right,
    or flat grey."""
    from PIL import Image
    w, h = size
    img = Image.new("RGB", size, (235, 235, 235))
    if kind in ("rise", "fall"):
        px = img.load()
        for x in range(w):
            v = int(255 * x / (w - 1))
            if kind == "fall":
                v = 255 - v
            for y in range(h):
                px[x, y] = (v, v // 2, 255 - v)
    buf = io.BytesIO()
    img.save(buf, "JPEG", quality=80)
    return buf.getvalue()


def make_cbz(path, cover, pages=3, lang=None, size=(350, 490)):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("001.jpg", page_image(cover, size))
        for i in range(1, pages):
            z.writestr(f"{i + 1:03}.jpg", page_image("flat"))
        if lang:
            z.writestr("ComicInfo.xml", f'<?xml version="1.0"?><ComicInfo><LanguageISO>{lang}</LanguageISO></ComicInfo>')


LIBRARY = [
    # name, cover, pages, LanguageISO, first page size
    ("Artist A - Same Book [JP].cbz", "rise", 3, None, None),
    ("Artist A - Same Book (1) [JP].cbz", "rise", 3, None, None),
    ("Artist B - Long Story Title 2 [JP].cbz", "rise", 4, None, None),
    ("Artist B - Long Story Title 2 v [JP].cbz", "fall", 4, None, None),
    ("Artist F - Twin Stars [JP].cbz", "fall", 5, None, None),
    ("Artist F - Twin Stars (2) [JP].cbz", "fall", 5, None, None),
    ("Artist C - Tagged [JP].cbz", "flat", 3, "en", None),
    ("Artist D - Wide Cover [JP].cbz", "rise", 3, None, (1000, 700)),
    ("Circle A - One [JP].cbz", "flat", 2, None, None),
    ("circle a - Two [JP].cbz", "flat", 2, None, None),
    ("(Event 1) Artist E - Leftover [Digital] [JP].cbz", "flat", 2, None, None),
]
TRANSLATED = [("circle a - Two [EN (AI)].cbz", "flat", 2)]


def make_workspace(base):
    ws = os.path.join(base, "Review Library")
    for d in ("library", "translated"):
        os.makedirs(os.path.join(ws, d))
    for name, cover, pages, lang, size in LIBRARY:
        make_cbz(os.path.join(ws, "library", name), cover, pages, lang, size or (350, 490))
    for name, cover, pages in TRANSLATED:
        make_cbz(os.path.join(ws, "translated", name), cover, pages)
    # The engine's cover tool and an interpreter for it, where the application looks first.
    system = os.path.join(ws, "system")
    os.makedirs(os.path.join(system, "venv-translator", "bin"))
    os.symlink("/usr/bin/python3", os.path.join(system, "venv-translator", "bin", "python"))
    shutil.copy(os.path.join(ENGINE, "cover_split.py"), system)
    shutil.copytree(os.path.join(ENGINE, "mit_hooks"), os.path.join(system, "mit_hooks"))
    return ws


def saved(ws):
    try:
        with open(os.path.join(ws, ".kobarin-organizer.json")) as f:
            return json.load(f)
    except OSError:
        return {}


def lib_files(ws, folder="library"):
    return sorted(os.listdir(os.path.join(ws, folder)))


def go_view(driver, view):
    driver.execute_script("document.querySelector(`#sidebar [data-view='${arguments[0]}']`).click()", view)
    time.sleep(0.2)


def click(driver, sel):
    driver.execute_script("const e = document.querySelector(arguments[0]); if (!e) throw new Error('no ' + arguments[0]); e.click()", sel)


def text(driver, sel):
    return driver.execute_script("return document.querySelector(arguments[0])?.textContent ?? null", sel)


def step(driver, tool):
    return driver.execute_script("return document.querySelector(`#main > .rv[data-tool='${arguments[0]}']`)?.dataset.step ?? null", tool)


def shot(driver, shots, name):
    time.sleep(0.7)
    both_themes(driver, os.path.join(shots, f"review-{name}.png"))


def small_shot(driver, shots, name):
    """The same screen in the smallest window, then the window as it was."""
    w, h = driver.execute_script("return [innerWidth, innerHeight]")
    page(driver, "await kobarin.window.setSize(860, 560);")
    wait_for(driver, "return Math.abs(innerWidth - 860) <= 2", 5)
    shot(driver, shots, name + "-small")
    page(driver, f"await kobarin.window.setSize({w}, {h});")
    wait_for(driver, f"return Math.abs(innerWidth - {w}) <= 2", 5)


def toast(driver, want=None):
    """The toast's text; with `want`, once it reads so (an earlier toast may still show)."""
    if want is not None:
        wait_for(driver, "const t = document.querySelector('#toast'); return !t.hidden && t.textContent === " + json.dumps(want), 5)
    return wait_for(driver, "const t = document.querySelector('#toast'); return !t.hidden && t.textContent", 5)


def shown_finding(driver, org="org"):
    return driver.execute_script(f"const o = window.__kobarin.review.{org}; return o.found[o.sel]")


PREVIEW_STATE = ("const p = document.querySelector('#preview'), t = document.querySelector('#preview-toggle');"
                 " return [!p.hidden && p.getBoundingClientRect().width > 0, document.querySelector('#body').classList.contains('with-preview'),"
                 " t.disabled, window.__kobarin.S.previewOpen]")


def test_preview_steps_aside(driver):
    go_view(driver, "all")
    check("the preview is open beside the library", driver.execute_script(PREVIEW_STATE) == [True, True, False, True])
    for view in ("organizer", "covers", "tidy"):
        go_view(driver, view)
        state = driver.execute_script(PREVIEW_STATE)
        check(f"the preview steps aside on {view}, still open for the other views, its button resting",
              state == [False, False, True, True], str(state))
        width = driver.execute_script("return [document.querySelector('#main').getBoundingClientRect().right, innerWidth]")
        check(f"{view} takes the window's width", width[1] - width[0] < 2, str(width))
    go_view(driver, "all")
    state = driver.execute_script(PREVIEW_STATE)
    check("the preview comes back with the library", state == [True, True, False, True], str(state))


def test_organizer(driver, ws, shots):
    go_view(driver, "organizer")
    check("the Organizer starts on its start card", step(driver, "organizer") == "start")
    check("the start card counts the library's books",
          "your 11 books" in text(driver, ".rv-card p"), text(driver, ".rv-card p"))
    shot(driver, shots, "organizer-start")
    click(driver, "[data-rv='scan']")
    check("the scan leads to the review", wait_for(driver, "return document.querySelector(`.rv[data-tool='organizer']`)?.dataset.step === 'review'", 30))
    found = driver.execute_script("return window.__kobarin.review.org.found.map(f => [f.kind, f.a, f.b])")
    kinds = sorted(k for k, _, _ in found)
    check("the scan finds the language tag, two duplicates and a near match", kinds == ["dup", "dup", "lang", "maybe"], str(found))
    f = shown_finding(driver)
    check("the review starts at the language finding", f["kind"] == "lang", str(f))
    sections = driver.execute_script("return Array.from(document.querySelectorAll('.rv-list .rv-sec'), s => s.textContent)")
    check("the list shows the language section last", sections == ["Likely duplicates", "Worth a look", "Language tags"], str(sections))
    field = driver.find_element(By.CSS_SELECTOR, ".rv-pane input.rv-name")
    check("the new name is the suggested fix", field.get_attribute("value") == "Artist C - Tagged [EN]", field.get_attribute("value"))
    check("the banner explains the finding", "ComicInfo" in (text(driver, ".rv-pane .rv-banner") or ""))
    shot(driver, shots, "organizer-lang")

    # A refused name stays on screen and the finding stays open.
    field.clear()
    field.send_keys("Artist C: Tagged")
    field.send_keys(Keys.RETURN)
    check("a name with a colon is refused under the field",
          wait_for(driver, "return document.querySelector('.rv-pane [data-err=a]')?.textContent") == "Name can't contain / or :")
    # A redraw (the library read again) keeps the name being typed.
    field.send_keys(" x")
    page(driver, "await window.__kobarin.lib.refreshLibrary()")
    after = driver.execute_script("const a = document.activeElement; return [a?.dataset?.side, a?.value]")
    check("a name being typed survives a redraw", after == ["a", "Artist C: Tagged x"], str(after))

    click(driver, "[data-rv='keep-lang']")
    check("Keep the tag says so", toast(driver, "Kept. This tag won't be reported again.") == "Kept. This tag won't be reported again.")
    check("the kept tag is saved", saved(ws).get("langOk") == ["Artist C - Tagged [JP].cbz"], str(saved(ws)))
    f = shown_finding(driver)
    check("then the next finding in the scan's order", f["kind"] in ("dup", "maybe") and f["a"] == found[1][1], str(f))

    # Resolving must not load the list's covers again.
    driver.execute_script("window.__loads = []; document.querySelector('.rv-list').addEventListener('load',"
                          " (e) => window.__loads.push(e.target.closest('.rv-item')?.dataset.key), true)")

    # Duplicates "Artist A": the second book to the Trash.
    page(driver, "const o = window.__kobarin.review.org; o.sel = o.found.findIndex(f => f.a.startsWith('Artist A')); window.__kobarin.lib.render()")
    time.sleep(0.3)
    pills = driver.execute_script("return Array.from(document.querySelectorAll('.rv-pane .rv-pills .pill'), p => [p.textContent, p.classList.contains('warn')])")
    check("a duplicate's reasons are pills", len(pills) == 3 and pills[0] == ["Same cover", False], str(pills))
    strips = driver.execute_script("return Array.from(document.querySelectorAll('.rv-pane .pg-view'), v => v.querySelectorAll('.pg-thumb').length)")
    check("each side has its page viewer", strips == [3, 3], str(strips))
    click(driver, ".rv-pane .pg-view[data-side=a] .pg-next")
    pages = driver.execute_script("return Array.from(document.querySelectorAll('.rv-pane .pg-count'), c => c.textContent)")
    check("linked pages turn together", pages == ["Page 2 of 3", "Page 2 of 3"], str(pages))
    click(driver, ".rv-link")
    click(driver, ".rv-pane .pg-view[data-side=a] .pg-next")
    pages = driver.execute_script("return Array.from(document.querySelectorAll('.rv-pane .pg-count'), c => c.textContent)")
    check("unlinked pages turn alone", pages == ["Page 3 of 3", "Page 2 of 3"], str(pages))
    click(driver, ".rv-link")
    pages = driver.execute_script("return Array.from(document.querySelectorAll('.rv-pane .pg-count'), c => c.textContent)")
    check("linking again brings the right side to the left's page", pages == ["Page 3 of 3", "Page 3 of 3"], str(pages))
    shot(driver, shots, "organizer-pair")
    small_shot(driver, shots, "organizer-pair")
    trashed = "Artist A - Same Book (1) [JP].cbz"
    side = "b" if shown_finding(driver)["b"] == trashed else "a"
    click(driver, f".rv-pane [data-rv='trash'][data-side={side}]")
    check("Move to Trash says so", toast(driver, "Moved “Artist A - Same Book (1) [JP]” to the Trash") == "Moved “Artist A - Same Book (1) [JP]” to the Trash", str(toast(driver)))
    trash = os.path.join(os.environ["XDG_DATA_HOME"], "Trash", "files")
    check("the book is in the Trash", wait_for(driver, "return true") and trashed not in lib_files(ws) and
          any(n.startswith("Artist A - Same Book (1)") for n in os.listdir(trash)), str(lib_files(ws)))
    # Only the resolved finding's item changes: its trashed book's cover became a placeholder.
    resolved = driver.execute_script("const o = window.__kobarin.review.org; return String(o.found.findIndex(f => f.done === 'trash'))")
    loads = driver.execute_script("return window.__loads")
    check("resolving a finding loads no other cover of the list again", all(k == resolved for k in loads), str(loads))

    # The near match: not duplicates.
    page(driver, "const o = window.__kobarin.review.org; o.sel = o.found.findIndex(f => f.kind === 'maybe'); window.__kobarin.lib.render()")
    time.sleep(0.2)
    warn = driver.execute_script("return document.querySelector('.rv-pane .rv-pills .pill.warn')?.textContent")
    check("a near match's differing cover is an orange pill", warn == "Different cover", str(warn))
    click(driver, "[data-rv='different']")
    check("Not duplicates says so", toast(driver, "Marked as different. They won't be paired again.") == "Marked as different. They won't be paired again.")
    check("the pair is saved as different",
          saved(ws).get("different") == ["Artist B - Long Story Title 2 [JP].cbz\nArtist B - Long Story Title 2 v [JP].cbz"], str(saved(ws)))

    # The last pair: rename one side; every finding names the new file.
    f = shown_finding(driver)
    check("the last open finding is shown", f["a"].startswith("Artist F") and not f["done"], str(f))
    field = driver.find_element(By.CSS_SELECTOR, ".rv-pane input.rv-name[data-side=b]")
    old = f["b"]
    field.clear()
    field.send_keys("Artist F - Twin Stars Second [JP]")
    check("Rename is primary once the name differs",
          driver.execute_script("const b = document.querySelector('.rv-pane .rv-rename[data-side=b]'); return !b.disabled && b.classList.contains('primary')"))
    click(driver, ".rv-pane .rv-rename[data-side=b]")
    check("Rename says so", toast(driver, "Renamed to “Artist F - Twin Stars Second [JP]”") == "Renamed to “Artist F - Twin Stars Second [JP]”", str(toast(driver)))
    files = lib_files(ws)
    check("the file is renamed on disk", "Artist F - Twin Stars Second [JP].cbz" in files and old not in files, str(files))
    names = driver.execute_script("return window.__kobarin.review.org.found.map(f => f.b)")
    check("the finding names the new file", "Artist F - Twin Stars Second [JP].cbz" in names, str(names))
    check("the last resolution leads to the summary", wait_for(driver, "return document.querySelector(`.rv[data-tool='organizer']`)?.dataset.step === 'summary'", 5))
    lines = driver.execute_script("return Array.from(document.querySelectorAll('.rv-counts li'), l => l.textContent)")
    check("the summary counts each decision", text(driver, ".rv-card h1") == "All tidy" and lines ==
          ["1 moved to the Trash", "1 renamed", "1 marked as different (won't be shown again)", "1 left as they are"], str(lines))
    shot(driver, shots, "organizer-summary")
    # The state is kept while visiting another view.
    go_view(driver, "all")
    go_view(driver, "organizer")
    check("the Organizer comes back on its summary", step(driver, "organizer") == "summary")
    click(driver, "[data-rv='done']")
    check("Done goes back to the start card", step(driver, "organizer") == "start")


def test_covers(driver, ws, shots):
    go_view(driver, "covers")
    shot(driver, shots, "covers-start")
    click(driver, "[data-rv='scan']")
    check("the cover check leads to the review", wait_for(driver, "return document.querySelector(`.rv[data-tool='covers']`)?.dataset.step === 'review'", 60))
    found = driver.execute_script("return window.__kobarin.review.cov.found.map(f => f.file)")
    check("the wide cover is found", found == ["Artist D - Wide Cover [JP].cbz"], str(found))
    # The pane's images have loaded (the list's covers load on their own time, lazily).
    wait_for(driver, "return Array.from(document.querySelectorAll('.rv-pane img')).every(i => i.complete)", 10)
    driver.execute_script("window.__loads = 0; document.querySelector('.rv-pane').addEventListener('load', () => window.__loads++, true)")
    driver.execute_script("const s = document.querySelector('#cc-cut'); s.value = '30'; s.dispatchEvent(new Event('input', {bubbles: true}))")
    got = driver.execute_script(
        "const h = document.querySelector('.cc-half[data-half=left]'); const b = h.querySelector('.cc-box');"
        " const f = window.__kobarin.review.cov.found[0];"
        " return [b.style.aspectRatio, h.classList.contains('first'), h.querySelector('.cc-label').textContent,"
        " document.querySelector('.cc-value').textContent, document.querySelector('.cc-line').style.left, f.width, f.height]")
    w, hgt = got[5], got[6]
    num, _, den = got[0].partition("/")
    ratio = float(num) / float(den) if den else 0
    check("a 30 % cut crops the left half to 0.3 × width : height, labelled Page 1",
          got[1:5] == [True, "Page 1", "30.0%", "30%"] and abs(ratio - 0.3 * w / hgt) < 1e-3, str(got))
    click(driver, "[data-other='last']")
    check("the other half can go last", text(driver, ".cc-half[data-half=right] .cc-label") == "Last page")
    click(driver, "[data-other='second']")
    time.sleep(0.3)
    loads = driver.execute_script("return window.__loads")
    check("the slider re-crops without loading an image", loads == 0, str(loads))
    shot(driver, shots, "covers-review")
    small_shot(driver, shots, "covers-review")
    book = os.path.join(ws, "library", "Artist D - Wide Cover [JP].cbz")
    wait_for(driver, "const i = document.querySelector('.rv-list .rv-item img'); return i && i.complete && i.naturalWidth > 0", 10)
    old_thumb = driver.execute_script("const i = document.querySelector('.rv-list .rv-item img'); return [i.getAttribute('src'), i.naturalWidth > i.naturalHeight]")
    check("the list shows the wide cover before the cut", old_thumb[1], str(old_thumb))
    click(driver, "[data-rv='cut']")
    msg = toast(driver, "Cut “Artist D - Wide Cover [JP]” in two")
    check("Cut in two says so", msg == "Cut “Artist D - Wide Cover [JP]” in two", str(msg))
    with zipfile.ZipFile(book) as z:
        names = sorted(n for n in z.namelist() if n.endswith(".jpg"))
    check("the new book has one page more", len(names) == 4, str(names))
    sizes = page(driver, """
        const path = %r;
        const one = async (i) => { const r = await fetch('cbz://localhost/' + encodeURIComponent(path) + '?p=' + i, {cache: 'no-store'});
          const b = await createImageBitmap(await r.blob()); return [b.width, b.height]; };
        return [await one(0), await one(1)];""" % book)
    check("its first two pages are the halves of the old cover", sizes and sizes[0][0] == 300 and sizes[1][0] == 700 and sizes[0][1] == 700, str(sizes))
    check("the last cut leads to the summary", wait_for(driver, "return document.querySelector(`.rv[data-tool='covers']`)?.dataset.step === 'summary'", 5))
    # The list as it is drawn after a cut when other findings are left (here the only one, so
    # the review is shown again by hand): the book's new cover, at a new address.
    driver.execute_script("const {review, lib} = window.__kobarin; review.cov.step = 'review'; lib.render()")
    new_thumb = wait_for(driver, "const i = document.querySelector('.rv-list .rv-item img');"
                         " return i && i.complete && i.naturalWidth > 0 ? [i.getAttribute('src'), i.naturalWidth > i.naturalHeight] : null", 10)
    check("after the cut the list's thumbnail has a new address and shows the new, upright cover",
          new_thumb and new_thumb[0] != old_thumb[0] and new_thumb[1] is False, f"{old_thumb} -> {new_thumb}")
    driver.execute_script("const {review, lib} = window.__kobarin; review.cov.step = 'summary'; lib.render()")
    go_view(driver, "all")
    card = wait_for(driver, "const i = Array.from(document.querySelectorAll('#main img')).find(i => i.getAttribute('src').includes(%s));"
                    " return i && i.complete && i.naturalWidth > 0 ? [i.getAttribute('src'), i.naturalWidth > i.naturalHeight] : null"
                    % json.dumps(urllib.parse.quote(book, safe="")), 10)
    check("the library shows the new cover too", card and card[0] == new_thumb[0] and card[1] is False, str(card))
    go_view(driver, "covers")
    lines = driver.execute_script("return Array.from(document.querySelectorAll('.rv-counts li'), l => l.textContent)")
    check("the summary counts the cut", text(driver, ".rv-card h1") == "All covers checked" and lines == ["1 cut in two"], str(lines))
    shot(driver, shots, "covers-summary")

    # A book that can't be looked at is said, never taken for a narrow cover in silence.
    broken = os.path.join(ws, "library", "Artist Z - Broken [JP].cbz")
    with open(broken, "wb") as f:
        f.write(b"PK\x03\x04 not an archive")
    try:
        click(driver, "[data-rv='done']")
        click(driver, "[data-rv='scan']")
        check("the second check ends on its summary",
              wait_for(driver, "return document.querySelector(`.rv[data-tool='covers']`)?.dataset.step === 'summary'", 60))
        lines = driver.execute_script("return Array.from(document.querySelectorAll('.rv-counts li'), l => l.textContent)")
        check("the summary says how many books couldn't be looked at",
              text(driver, ".rv-card h1") == "No wide covers found" and
              lines == ["No book that could be looked at starts with a wide page.", "1 book couldn't be looked at."], str(lines))
        shot(driver, shots, "covers-summary-unreadable")
    finally:
        os.remove(broken)
        page(driver, "await window.__kobarin.lib.refreshLibrary(); return true;")
    click(driver, "[data-rv='done']")


def test_tidy(driver, ws, shots):
    go_view(driver, "tidy")
    shot(driver, shots, "tidy-start")
    click(driver, "[data-rv='scan']")
    check("the name check leads to the review", wait_for(driver, "return document.querySelector(`.rv[data-tool='tidy']`)?.dataset.step === 'review'", 30))
    groups = driver.execute_script("return window.__kobarin.review.tidy.found.map(g => [g.kind, g.id])")
    kinds = [k for k, _ in groups]
    check("a spelling group and a leftover group", "spelling" in kinds and "leftover" in kinds, str(groups))
    g = shown_finding(driver, "tidy")
    check("the review starts at the spelling group", g["kind"] == "spelling", str(g["id"]))
    choices = driver.execute_script("return Array.from(document.querySelectorAll('.td-choice'), c => c.textContent.replace(/\\s+/g, ' ').trim())")
    check("the spellings are offered, with Other:", len(choices) == 3 and choices[-1].startswith("Other:"), str(choices))
    # "Other:" with an empty field changes nothing.
    click(driver, ".td-choice.other input[type=radio]")
    pick = driver.execute_script("return window.__kobarin.review.tidy.found[window.__kobarin.review.tidy.sel].pick")
    check("Other: with an empty field changes nothing", pick == g["pick"], pick)
    # Choose "Circle A" (the first radio whose form reads so).
    driver.execute_script(
        "const r = Array.from(document.querySelectorAll('.td-choice')).find(c => c.querySelector('.td-form')?.textContent === 'Circle A');"
        " r.querySelector('input').click()")
    time.sleep(0.2)
    label = text(driver, "[data-rv='rename-all']")
    check("one work to rename", label == "Rename 1", str(label))
    shot(driver, shots, "tidy-review")
    small_shot(driver, shots, "tidy-review")
    click(driver, "[data-rv='rename-all']")
    msg = toast(driver, "Renamed 1 work, with their editions.")
    check("Rename 1 says so", msg == "Renamed 1 work, with their editions.", str(msg))
    files, out = lib_files(ws), lib_files(ws, "translated")
    check("the work is renamed with its editions", "Circle A - Two [JP].cbz" in files and "circle a - Two [JP].cbz" not in files
          and "Circle A - Two [EN (AI)].cbz" in out, f"{files} {out}")
    g = shown_finding(driver, "tidy")
    check("then the next group", g["kind"] == "leftover", str(g["id"]))
    row = driver.execute_script("return document.querySelector('.td-table tbody tr .td-name')?.value")
    check("the leftover row suggests the fixed name", row == "Artist E - Leftover [JP]", str(row))
    shot(driver, shots, "tidy-leftover")
    click(driver, "[data-rv='keep']")
    check("Keep as is says so", wait_for(driver, "return document.querySelector('#toast').textContent === arguments[0]"
                                           .replace("arguments[0]", json.dumps("Kept as is. It won't be shown again.")), 5))
    kept = saved(ws).get("nameOk", [])
    check("the leftover work's key is saved", kept == ["leftover:(event 1) artist e - leftover [digital]"], str(kept))
    while step(driver, "tidy") == "review":
        click(driver, "[data-rv='finish']")
        time.sleep(0.2)
    lines = driver.execute_script("return Array.from(document.querySelectorAll('.rv-counts li'), l => l.textContent)")
    check("the summary counts the renamed work and the kept group", "1 work renamed, with their editions" in lines
          and "1 group kept as they are (won't be shown again)" in lines, str(lines))
    shot(driver, shots, "tidy-summary")


class ReviewTest(WindowTestCase):
    @classmethod
    def setUpClass(cls):
        base = tempfile.mkdtemp(dir=os.environ.get("HOME"))
        cls.ws = make_workspace(base)
        cls.driver = start_driver(cls.args.app)
        cls.addClassCleanup(lambda: quit_quietly(cls.driver))
        cls.driver.set_script_timeout(60)
        wait_for_app(cls.driver)
        n = open_workspace(cls.driver, cls.ws)
        if n != 12:
            raise RuntimeError(f"the fixture library loads {n} books of 12")

    def test_preview_steps_aside(self):
        test_preview_steps_aside(self.driver)

    def test_organizer(self):
        test_organizer(self.driver, self.ws, self.args.shots)

    def test_covers(self):
        test_covers(self.driver, self.ws, self.args.shots)

    def test_tidy(self):
        test_tidy(self.driver, self.ws, self.args.shots)


if __name__ == "__main__":
    sys.exit(run_tests(ReviewTest))
