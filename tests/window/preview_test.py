#!/usr/bin/python3
"""The preview panel, the floating card and Book Graph in the real window, on a fixture library
whose pages each have a colour of their own: the pages shown are the book's, in order; Back and
Forward; the language switch keeps the page; the panel's width widens the window; renaming from
the card; related covers; Book Graph's stats, find, click and zoom. Screenshots under the folder
given as --screenshot, light and dark (see both_themes).

Run by run-window-test.sh (KOBARIN_WINDOW_SCRIPT=preview_test.py) inside xvfb-run."""
import io
import json
import os
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import WindowTestCase, start_window, run_tests, both_themes, check, open_workspace, page, wait_for, go_view, settle, wait_for_value, wait_until  # noqa: E402
from library_test import installed_app, key, click  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402


def page_colour(book_no, page_no):
    return ((40 * book_no + 30 * page_no) % 220 + 20, (70 * page_no) % 200 + 30, (50 * book_no) % 200 + 40)


def write_book(path, book_no, pages, comic=None):
    from PIL import Image
    with zipfile.ZipFile(path, "w") as z:
        for i in range(pages):
            img = Image.new("RGB", (300, 420), page_colour(book_no, i))
            buf = io.BytesIO()
            img.save(buf, "PNG")
            # Names that sort by bytes, not by number: 010 before 02.
            z.writestr(f"p{i:03d}.png", buf.getvalue())
        if comic:
            z.writestr("ComicInfo.xml", comic)


def comic_info(series="", characters="", writer=""):
    return ("<?xml version='1.0'?><ComicInfo>" + (f"<Series>{series}</Series>" if series else "") +
            (f"<Characters>{characters}</Characters>" if characters else "") +
            (f"<Writer>{writer}</Writer>" if writer else "") + "</ComicInfo>")


LIBRARY = [
    # name, pages, folder, ComicInfo
    ("Circle X (Artist Y) - Summer Story [JP].cbz", 6, "library", comic_info("Bright Days", "Aki")),
    ("Circle X (Artist Y) - Summer Story [EN].cbz", 6, "library", comic_info("Bright Days", "Aki")),
    ("Circle X (Artist Y) - Summer Story [EN (AI)].cbz", 6, "translated", None),
    ("Circle X (Artist Y) - Winter Story [JP].cbz", 4, "library", None),
    ("Artist Y - Autumn Tale [JP].cbz", 3, "library", None),
    ("Other Person - Unrelated Thing [CN].cbz", 2, "library", comic_info("Bright Days")),
    ("Lonely Writer - Quiet Book [JP].cbz", 2, "library", None),
]


def make_workspace(base):
    ws = os.path.join(base, "Preview Library")
    for d in ("library", "translated"):
        os.makedirs(os.path.join(ws, d))
    now = time.time()
    for i, (name, pages, folder, comic) in enumerate(LIBRARY):
        p = os.path.join(ws, folder, name)
        write_book(p, i, pages, comic)
        os.utime(p, (now - i * 3600, now - i * 3600))
    return ws


def window_size(driver):
    return page(driver, "return await kobarin.window.innerSize();")


def size_settles(driver, pred, seconds=3):
    deadline = time.time() + seconds
    while True:
        s = window_size(driver)
        if pred(s) or time.time() > deadline:
            return s
        time.sleep(0.05)


def click_row(driver, key_):
    el = driver.find_element(By.CSS_SELECTOR, f"#main tr[data-key={json.dumps(key_)}] .c-artist")
    click(driver, el)
    settle(driver)


def pages_loaded(driver, n):
    return wait_for(driver, "const b = document.querySelectorAll('#pv-pages .pv-page');"
                    f" return b.length === {n} && !!document.querySelector('#pv-pages .pv-page img.loaded')", 15)


# A picture's pixels, drawn on a canvas from a copy loaded for reading: an image the panel
# loaded from the cbz scheme can't be read itself.
PIXELS_OF = """
    const pixelsOf = async (src) => {
      const copy = new Image();
      copy.crossOrigin = 'anonymous';
      copy.src = src;
      await copy.decode();
      const c = document.createElement('canvas');
      c.width = copy.naturalWidth; c.height = copy.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(copy, 0, 0);
      return g;
    };"""


def shown_pixels(driver, upto):
    """The middle pixel of each of the first pages the panel shows, read from the images it loaded."""
    return page(driver, PIXELS_OF + """
        const imgs = Array.from(document.querySelectorAll('#pv-pages .pv-page img')).slice(0, %d);
        const out = [];
        for (const shown of imgs) {
          const g = await pixelsOf(shown.getAttribute('src') || shown.dataset.src);
          out.push(Array.from(g.getImageData(g.canvas.width >> 1, g.canvas.height >> 1, 1, 1).data.slice(0, 3)));
        }
        return out;""" % upto)


def image_pixel(driver, url):
    """The middle pixel of the picture at an address, shown by an image element that stays on the
    page (as a review screen's page stays on screen while it is drawn again)."""
    return page(driver, """
        const img = new Image();
        img.hidden = true;
        document.body.append(img);
        img.crossOrigin = 'anonymous';
        img.src = %s;
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.naturalWidth; c.height = img.naturalHeight;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        return Array.from(g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data.slice(0, 3));""" % json.dumps(url))


def near(px, colour):
    return bool(px) and all(abs(a - b) <= 2 for a, b in zip(px, colour))


def panel_book(driver):
    return driver.execute_script("return document.querySelector('#preview .pv-line')?.title || ''")


def screenshot(driver, path):
    both_themes(driver, path)


def test_preview(driver, ws, shots):
    n = open_workspace(driver, ws)
    check("the fixture library loads", n == len(LIBRARY), str(n))
    size = size_settles(driver, lambda s: s["width"] >= 1290)
    check("the preview, open by default, widens a 1120 px window to 1290 px", size["width"] == 1290, str(size))
    go_view(driver, "all")
    summer = LIBRARY[0][0]
    click_row(driver, summer)
    check("a book's pages show in the panel", pages_loaded(driver, 6), driver.execute_script(
        "return document.querySelector('#pv-pages').innerHTML.slice(0, 700)"))
    check("the panel names the book", panel_book(driver) == summer, panel_book(driver))
    px = shown_pixels(driver, 6)
    want = [list(page_colour(0, i)) for i in range(6)]
    close = all(all(abs(a - b) <= 2 for a, b in zip(p, w)) for p, w in zip(px, want))
    check("the pages shown are the book's pages, in order", close and len(px) == 6, f"{px} != {want}")
    count = driver.execute_script("return document.querySelector('#pv-pages .pv-count').textContent")
    check("the page counter starts at 1", count == "1 / 6", count)
    langs = driver.execute_script("return Array.from(document.querySelectorAll('#preview .pv-langs button'), b => b.textContent)")
    check("the language switch has a button per version", langs == ["JP", "EN", "ENAI"], str(langs))

    # The language switch keeps the page the user is on.
    driver.execute_script("window.__kobarin.preview.scrollPreviewTo(3)")
    at = wait_for_value(lambda: driver.execute_script("return window.__kobarin.preview.currentPreviewPage()"), 3)
    driver.execute_script("document.querySelectorAll('#preview .pv-langs button')[1].click()")
    ok = pages_loaded(driver, 6)
    now = wait_for_value(lambda: driver.execute_script("return window.__kobarin.preview.currentPreviewPage()"), 3)
    check("the other version shows at the same page", ok and at == 3 and now == 3 and panel_book(driver) == LIBRARY[1][0],
          f"{at} {now} {panel_book(driver)}")
    px = shown_pixels(driver, 2)
    check("and its own pages", all(abs(a - b) <= 2 for a, b in zip(px[1], page_colour(1, 1))), str(px))
    screenshot(driver, os.path.join(shots, "preview-versions.png"))

    # Back and Forward through the history.
    click_row(driver, LIBRARY[4][0])
    wait_for(driver, "return document.querySelector('#preview .pv-line')?.title === %s" % json.dumps(LIBRARY[4][0]))
    key(driver, "[", ctrl=True)
    back = wait_for(driver, "return document.querySelector('#preview .pv-line')?.title === %s" % json.dumps(summer))
    check("Back shows the book before", back, panel_book(driver))
    key(driver, "]", ctrl=True)
    fwd = wait_for(driver, "return document.querySelector('#preview .pv-line')?.title === %s" % json.dumps(LIBRARY[4][0]))
    check("Forward comes back", fwd, panel_book(driver))
    disabled = driver.execute_script("return Array.from(document.querySelectorAll('#preview .pv-btn.nav'), b => b.disabled)")
    check("at the end only Back is enabled", disabled == [False, True], str(disabled))
    tip = driver.execute_script("return document.querySelector('#preview .pv-btn.nav').title")
    check("Back names its Linux shortcut", tip == "Back (Ctrl+[)", tip)

    # A book shown again soon after shows the first page it decoded the time before, not a new copy.
    first_img = "document.querySelector('#pv-pages .pv-page img')"
    click_row(driver, summer)
    pages_loaded(driver, 6)
    driver.execute_script(f"{first_img}.__seenBefore = true")
    click_row(driver, LIBRARY[4][0])
    wait_for(driver, "return document.querySelector('#preview .pv-line')?.title === %s" % json.dumps(LIBRARY[4][0]))
    pages_loaded(driver, LIBRARY[4][1])
    click_row(driver, summer)
    again = pages_loaded(driver, 6)
    reused = driver.execute_script(f"return {first_img}.__seenBefore === true && {first_img}.classList.contains('loaded')")
    px = shown_pixels(driver, 2)
    check("a book shown again shows its first page kept from before, and its own pages",
          again and reused and near(px[0], page_colour(0, 0)) and near(px[1], page_colour(0, 1)), f"{again} {reused} {px}")

    # Shown again, the book's first frame asks for no picture (its first page is kept); what the
    # reader does before that frame is on screen is not lost: a page scrolled to meanwhile comes,
    # and another book clicked meanwhile shows its own pages only.
    autumn = LIBRARY[4][0]
    show_in_page = """
        const rowOf = (k) => document.querySelector(`#main tr[data-key=${JSON.stringify(k)}] .c-artist`);
        const show = (k) => rowOf(k).dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));
        // (the timeline keeps the latest mark of a name: whether a picture was asked for since t)
        const askedSince = (t) => performance.getEntriesByName('preview.decode.asked', 'mark').some((e) => e.startTime >= t);
        const ticks = async () => { for (let i = 0; i < 4; i++) await Promise.resolve(); };"""
    click_row(driver, autumn)
    pages_loaded(driver, LIBRARY[4][1])
    held = page(driver, show_in_page + """
        const t0 = performance.now();
        show(%s);
        await ticks();
        window.__kobarin.preview.scrollPreviewTo(3);
        await new Promise(r => requestAnimationFrame(r));
        return askedSince(t0);""" % json.dumps(summer))
    scrolled = wait_for(driver, """
        const img = document.querySelector('#pv-pages .pv-page[data-i="3"] img');
        return !!img && img.classList.contains('loaded') && window.__kobarin.preview.currentPreviewPage() === 3""", 10)
    px = page(driver, """
        const img = document.querySelector('#pv-pages .pv-page[data-i="3"] img');
        const c = document.createElement('canvas');
        c.width = img.naturalWidth; c.height = img.naturalHeight;
        c.getContext('2d').drawImage(img, 0, 0);
        return Array.from(c.getContext('2d').getImageData(c.width >> 1, c.height >> 1, 1, 1).data.slice(0, 3));""") if scrolled else None
    check("a book shown again asks for no picture before its first frame, and a page scrolled to meanwhile comes",
          held is False and scrolled and near(px, page_colour(0, 3)), f"{held} {scrolled} {px}")
    page(driver, show_in_page + """
        show(%s);
        await ticks();
        show(%s);""" % (json.dumps(autumn), json.dumps(summer)))
    page(driver, show_in_page + """
        show(%s);
        await ticks();
        show(%s);""" % (json.dumps(summer), json.dumps(autumn)))
    switched = pages_loaded(driver, LIBRARY[4][1])
    time.sleep(0.3)
    px = shown_pixels(driver, LIBRARY[4][1])
    boxes = driver.execute_script("return window.__kobarin.preview.drawnPages()")
    check("another book clicked before the first frame shows its own pages only",
          switched and panel_book(driver) == autumn and boxes == [0, 1, 2] and
          all(near(p, page_colour(4, i)) for i, p in enumerate(px)), f"{switched} {panel_book(driver)} {boxes} {px}")

    # Dragging the handle 200 px to the left widens the panel, and the window with it.
    before = window_size(driver)
    driver.execute_script("""
        const h = document.querySelector('#preview .pv-handle');
        const r = h.getBoundingClientRect();
        const x = r.left + 3, y = r.top + 200;
        const ev = (type, cx) => new PointerEvent(type, {bubbles: true, clientX: cx, clientY: y, button: 0, pointerId: 1, isPrimary: true});
        h.dispatchEvent(ev('pointerdown', x));
        for (let i = 1; i <= 10; i++) window.dispatchEvent(ev('pointermove', x - 20 * i));
        window.dispatchEvent(ev('pointerup', x - 200));""")
    grown = size_settles(driver, lambda s: s["width"] >= 1490)
    stored = driver.execute_script("return window.__kobarin.S.cfg.previewWidth")
    panel_w = wait_for(driver, "return Math.round(document.querySelector('#preview').getBoundingClientRect().width) >= 579 &&"
                       " Math.round(document.querySelector('#preview').getBoundingClientRect().width)")
    check("resizing the panel widens the window", before["width"] == 1290 and grown["width"] == 1490 and stored == 580 and
          panel_w in (580, 581), f"{before} {grown} {stored} {panel_w}")
    driver.execute_script("document.querySelector('#preview .pv-handle').dispatchEvent(new MouseEvent('dblclick', {bubbles: true}))")
    check("a double-click sets the narrowest panel",
          wait_for_value(lambda: driver.execute_script("return window.__kobarin.S.cfg.previewWidth"), 380) == 380)

    # Space closes the panel: the minimum falls to 860, the window keeps its width.
    driver.execute_script("document.activeElement && document.activeElement.blur()")
    key(driver, " ")
    closed = wait_for(driver, "return document.querySelector('#preview').hidden && !document.querySelector('#body').classList.contains('with-preview')")
    page(driver, "await kobarin.window.setSize(900, 700);")
    small = size_settles(driver, lambda s: s["width"] <= 900)
    check("closing lowers the minimum to 860 without shrinking the window", closed and grown["width"] == 1490 and small["width"] == 900, str(small))
    page(driver, "await kobarin.window.setSize(700, 500);")
    smallest = size_settles(driver, lambda s: s["width"] <= 860)
    check("and the window stops at 860 × 560", smallest == {"width": 860, "height": 560}, str(smallest))
    key(driver, " ")
    reopened = size_settles(driver, lambda s: s["width"] >= 1290)
    check("opening again widens the window to 1290", reopened["width"] == 1290, str(reopened))
    cfg = page(driver, "await new Promise(r => setTimeout(r, 700)); return await kobarin.invoke('load_config')")
    check("the open state is stored", cfg.get("previewOpen") is True, str(cfg.get("previewOpen")))

    # A book rewritten under its name while its first page shows (a cover cut, a re-translation):
    # after the library is read again the panel shows the new pages, and the page's address, shown
    # as an image the way the review screens show pages, is not answered with what the web view
    # kept of the old file.
    quiet = LIBRARY[6][0]
    click_row(driver, quiet)
    first_src = "return document.querySelector('#pv-pages .pv-page img').dataset.src"
    shown = pages_loaded(driver, 2) and shown_pixels(driver, 1)
    old_src = driver.execute_script(first_src)
    as_image = image_pixel(driver, old_src)
    check("the book's first page shows before it is rewritten", shown and near(shown[0], page_colour(6, 0)) and near(as_image, page_colour(6, 0)),
          f"{shown} {as_image}")
    path = os.path.join(ws, "library", quiet)
    mtime = os.stat(path).st_mtime
    write_book(path, 9, 2)
    os.utime(path, (mtime + 60, mtime + 60))
    page(driver, "await window.__kobarin.lib.refreshLibrary();")
    deadline = time.time() + 10
    while True:
        now = wait_for(driver, "return !!document.querySelector('#pv-pages .pv-page img.loaded')", 5) and shown_pixels(driver, 1)
        if (now and near(now[0], page_colour(9, 0))) or time.time() > deadline:
            break
        time.sleep(0.2)
    check("after the library refresh the panel shows the rewritten book's first page", now and near(now[0], page_colour(9, 0)),
          f"{now} != {page_colour(9, 0)}")
    as_image = image_pixel(driver, driver.execute_script(first_src))
    check("and its page address, shown as an image, the new page", near(as_image, page_colour(9, 0)), f"{as_image} != {page_colour(9, 0)}")

    # A book that can't be read says so; a damaged page shows as a broken page, the first page
    # (shown from its own address, not fetched) as well as any other.
    for damaged in (0, 1):
        name = f"Damaged - Page {damaged + 1} [JP].cbz"
        path = os.path.join(ws, "library", name)
        write_book(path, 10 + damaged, 3)
        with zipfile.ZipFile(path) as z:
            entry = z.infolist()[damaged]
        with open(path, "r+b") as f:
            f.seek(entry.header_offset + 26)
            skip = int.from_bytes(f.read(2), "little") + int.from_bytes(f.read(2), "little")
            f.seek(entry.header_offset + 30 + skip + entry.compress_size // 2)
            byte = f.read(1)
            f.seek(-1, 1)
            f.write(bytes([byte[0] ^ 0xFF]))
        page(driver, "await window.__kobarin.lib.refreshLibrary();")
        click_row(driver, name)
        states = wait_for(driver, """
            const boxes = Array.from(document.querySelectorAll('#pv-pages .pv-page'));
            const s = boxes.map(b => b.classList.contains('broken') ? 'broken' : b.querySelector('img.loaded') ? 'shown' : '');
            return boxes.length === 3 && s[0] && s[1] ? s.slice(0, 2) : null;""", 10)
        want = ["shown", "shown"]
        want[damaged] = "broken"
        check(f"a damaged page {damaged + 1} shows as a broken page, the other as its picture", states == want, str(states))
        os.remove(path)
    bad = os.path.join(ws, "library", "Broken - Not A Zip [JP].cbz")
    with open(bad, "wb") as f:
        f.write(b"not a zip archive at all")
    page(driver, "await window.__kobarin.lib.refreshLibrary();")
    click_row(driver, "Broken - Not A Zip [JP].cbz")
    err = wait_for(driver, "return document.querySelector('#pv-pages .pv-error')?.textContent")
    check("a book that can't be read shows the error", str(err).startswith("Can't read this book: "), str(err))
    os.remove(bad)
    page(driver, "await window.__kobarin.lib.refreshLibrary();")
    gone = wait_for(driver, "return document.querySelector('#preview .pv-empty')?.textContent")
    check("a book gone from disk is said to be gone", gone == "This book is no longer in the library.", str(gone))


def tiny_png(w, h, rgb):
    """A PNG of one colour, written directly: 20,000 of them in a few seconds."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = (b"\0" + bytes(rgb) * w) * h
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def tall_colour(i):
    return (i % 256, (i // 256) % 256, 200)


TALL_PAGES = 20000
BOX_BOUND = 40
TALL_STATE = """const at_i = %d;
const area = document.querySelector('#pv-pages');
const boxes = Array.from(area.querySelectorAll('.pv-page'));
const at = boxes.find(b => b.dataset.i === String(at_i));
const a = area.getBoundingClientRect();
const r = at && at.getBoundingClientRect();
return {boxes: boxes.length, imgs: area.querySelectorAll('img').length, count: area.querySelector('.pv-count').textContent,
        current: window.__kobarin.preview.currentPreviewPage(), top: r ? r.top - a.top : null,
        loaded: !!(at && at.querySelector('img.loaded')), flash: !!(at && at.classList.contains('flash'))};"""


def tall_state(i, ready="s.loaded"):
    """A script answering the state once `ready` holds of it (and the counter has caught up)."""
    body = TALL_STATE % i
    return f"const s = (function () {{ {body} }})(); return {ready} && s.count.replace(/\\D/g, '') === String(s.current + 1) + '20000' && s;"


def box_pixel(driver, i):
    return page(driver, """
        const shown = document.querySelector(`#pv-pages .pv-page[data-i="%d"] img`);
        const img = new Image();
        img.crossOrigin = 'anonymous';
        img.src = shown.getAttribute('src');
        await img.decode();
        const c = document.createElement('canvas');
        c.width = img.naturalWidth; c.height = img.naturalHeight;
        const g = c.getContext('2d');
        g.drawImage(img, 0, 0);
        return Array.from(g.getImageData(c.width >> 1, c.height >> 1, 1, 1).data.slice(0, 3));""" % i)


def test_tall_book(driver, ws, shots):
    """A book of 20,000 small pages draws a bounded number of page boxes wherever it is scrolled,
    and a far page is reached by index and by a kept page's stem."""
    name = "Tall - Twenty Thousand Pages [JP].cbz"
    path = os.path.join(ws, "library", name)
    with zipfile.ZipFile(path, "w") as z:
        for i in range(TALL_PAGES):
            z.writestr(f"p{i:05d}.png", tiny_png(30, 42, tall_colour(i)))
    try:
        open_workspace(driver, ws)
        go_view(driver, "all")
        click_row(driver, name)
        first = wait_for(driver, tall_state(0), 20)
        check("a book of 20,000 pages shows its first page", bool(first) and first["current"] == 0, str(first))
        check(f"and draws at most {BOX_BOUND} page boxes", bool(first) and first["boxes"] <= BOX_BOUND and first["imgs"] <= BOX_BOUND, str(first))
        far = 15000
        driver.execute_script(f"window.__kobarin.preview.scrollPreviewTo({far})")
        state = wait_for(driver, tall_state(far), 15)
        check("jumping to page 15,001 shows it at the top of the pages", bool(state) and state["current"] == far and
              0 <= state["top"] <= 12 and state["boxes"] <= BOX_BOUND, str(state))
        px = box_pixel(driver, far) if state else None
        check("with its own picture", near(px, tall_colour(far)), f"{px} != {tall_colour(far)}")
        # Scrolled as a reader does, a few screens on: the boxes move with the view.
        driver.execute_script("const a = document.querySelector('#pv-pages'); a.scrollTop += 3 * a.clientHeight;")
        def read():
            return driver.execute_script(f"return (function () {{ {TALL_STATE % 0} }})()")
        wait_until(lambda: read()["current"] > far, 5)
        settle(driver)
        moved = read()
        check("scrolling on draws the pages there and no more boxes", moved["current"] > far and moved["boxes"] <= BOX_BOUND, str(moved))
        # A kept page's chip names a page by its stem: the book drawn again, that page at the top, flashing.
        stem = 12345
        driver.execute_script("""const p = window.__kobarin.preview;
            p.pv.scrollStem = arguments[0]; p.invalidatePreview(); p.previewBook(arguments[1]);""", f"p{stem:05d}", name)
        flashed = wait_for(driver, tall_state(stem, "s.loaded && s.flash"), 15)
        check("a page named by its stem is scrolled to the top and flashes", bool(flashed) and flashed["current"] == stem and
              0 <= flashed["top"] <= 12, str(flashed))
        screenshot(driver, os.path.join(shots, "preview-tall-book.png"))
        # In a panel this wide the column is taller than the web view lays out: it scrolls through
        # a shorter range that stands for it, and the last page is reached all the same.
        page(driver, """await kobarin.window.setSize(1600, 1000);
            window.__kobarin.S.cfg.previewWidth = 690;
            await window.__kobarin.preview.fitWindowToPreview();""")
        last = TALL_PAGES - 1
        driver.execute_script(f"window.__kobarin.preview.scrollPreviewTo({last})")
        state = wait_for(driver, tall_state(last), 15)
        cut = driver.execute_script("return document.querySelector('#pv-pages .pv-list').style.height")
        px = box_pixel(driver, last) if state else None
        check("in a column too tall for the web view the last page is reached, with its picture",
              bool(state) and cut == "16000000px" and state["current"] == last and near(px, tall_colour(last)), f"{cut} {state} {px}")
    finally:
        page(driver, """window.__kobarin.S.cfg.previewWidth = 380;
            await window.__kobarin.preview.fitWindowToPreview();
            await kobarin.window.setSize(1290, 740);""")
        os.remove(path)
        page(driver, "await window.__kobarin.lib.refreshLibrary();")


# Pages wider than the panel, each in two halves of its own colours: (left, right) of page i.
def wide_colours(i):
    return (200 - 40 * i, 40 + 30 * i, 60), (50, 180 - 30 * i, 90 + 40 * i)


WIDE = (1280, 1920)


def wide_page(i, fmt):
    from PIL import Image
    img = Image.new("RGB", WIDE, wide_colours(i)[0])
    img.paste(wide_colours(i)[1], (WIDE[0] // 2, 0, WIDE[0], WIDE[1]))
    buf = io.BytesIO()
    img.save(buf, fmt, **({"quality": 95} if fmt == "JPEG" else {}))
    return buf.getvalue()


# What a page's box shows once its picture has come: its picture's size and type, the width it
# was asked at, the page's own width, and the pixels a quarter and three quarters across.
WIDE_STATE = PIXELS_OF + """
    const box = document.querySelector('#pv-pages .pv-page[data-i="%d"]');
    const img = box && box.querySelector('img.loaded');
    if (!img) return null;
    const src = img.getAttribute('src');
    const type = (await (await fetch(src)).blob()).type;
    const g = await pixelsOf(src);
    const c = g.canvas;
    const at = (x) => Array.from(g.getImageData(Math.floor(x), c.height >> 1, 1, 1).data.slice(0, 3));
    return {w: img.naturalWidth, h: img.naturalHeight, type, asked: Number(box.dataset.asked),
            natural: Number(img.dataset.natural), blob: src.startsWith('blob:'), src,
            left: at(c.width / 4), right: at(c.width * 3 / 4)};"""


def test_wide_pages(driver, ws, shots):
    """Pages wider than the panel come shrunk to the width they are shown at, in the page's
    proportions and format, with each half keeping its colours; the page keeps its own width.
    The shrinking is the native side's: the preview starts no worker and makes no bitmap."""
    name = "Wide - Broad Pages [JP].cbz"
    path = os.path.join(ws, "library", name)
    formats = ["JPEG", "JPEG", "PNG", "JPEG", "PNG"]
    with zipfile.ZipFile(path, "w") as z:
        for i, fmt in enumerate(formats):
            z.writestr(f"w{i}.{fmt.lower()}", wide_page(i, fmt))
    try:
        open_workspace(driver, ws)
        go_view(driver, "all")
        driver.execute_script("""
            const made = window.__madeInPreview = {workers: 0, bitmaps: 0};
            const W = window.Worker, bitmap = window.createImageBitmap;
            window.__unpatchPreview = () => { window.Worker = W; window.createImageBitmap = bitmap; };
            window.Worker = function (...a) { made.workers++; return new W(...a); };
            window.createImageBitmap = (...a) => { made.bitmaps++; return bitmap(...a); };""")
        click_row(driver, name)
        pages_loaded(driver, len(formats))
        # (the first page comes into its image from its address, the others fetched)
        for i in range(len(formats)):
            driver.execute_script(f"window.__kobarin.preview.scrollPreviewTo({i})")
            got = wait_until(lambda: page(driver, WIDE_STATE % i), 15)
            want_type = "image/jpeg" if formats[i] == "JPEG" else "image/png"
            left, right = wide_colours(i)
            close = lambda px, c: bool(px) and all(abs(a - b) <= 6 for a, b in zip(px, c))
            # A first page as wide as asked doesn't tell the page's own width; the others' answers do.
            how = (not got["blob"] and got["src"].endswith(f"&w={got['asked']}") and got["natural"] == 0) if i == 0 else \
                (got["blob"] and got["natural"] == WIDE[0]) if got else False
            check(f"wide page {i + 1} ({formats[i]}) comes at the width asked, in its proportions and format, with both halves' colours",
                  bool(got) and how and got["w"] == got["asked"] < WIDE[0] and
                  got["h"] == round(WIDE[1] * got["w"] / WIDE[0]) and
                  got["type"] == want_type and close(got["left"], left) and close(got["right"], right),
                  f"{got} want {want_type} {left} {right}")
        made = driver.execute_script("window.__unpatchPreview(); return window.__madeInPreview")
        check("showing the pages starts no worker and makes no bitmap", made == {"workers": 0, "bitmaps": 0}, str(made))
    finally:
        os.remove(path)
        page(driver, "await window.__kobarin.lib.refreshLibrary();")


# The frosted layers' blur as the page's style gives it, for the card and the list's header strip.
FROST = """
    const frost = () => ['#floatcard', '#main .th-strip'].map((sel) => {
      const e = document.querySelector(sel);
      if (!e) return 'missing ' + sel;
      const st = getComputedStyle(e);
      return st.backdropFilter || st.webkitBackdropFilter;
    });
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    const rowOf = (k) => document.querySelector(`#main tr[data-key=${JSON.stringify(k)}] .c-artist`);
    const show = (k) => rowOf(k).dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, view: window}));"""


def test_first_frame_frost(driver, ws, shots):
    """The frame that puts a book up in the panel draws the card and the header strip tinted
    only; the next frame has their blur again, also after two books clicked within one frame."""
    if not driver.execute_script("return !!document.querySelector('#main [data-key]')"):
        open_workspace(driver, ws)
    go_view(driver, "all")
    # (two books of the list as earlier tests left it)
    summer, autumn = driver.execute_script("return Array.from(document.querySelectorAll('#main tr[data-key]'), r => r.dataset.key).slice(0, 2)")
    click_row(driver, summer)
    wait_for(driver, "return !!document.querySelector('#pv-pages .pv-page img.loaded')", 15)
    seen = page(driver, FROST + """
        const before = frost();
        show(%s);
        const click = frost();
        await frame();
        const first = frost();
        await frame();
        const second = frost();
        return {before, click, first, second};""" % json.dumps(autumn))
    blurred = seen["before"]
    check("the card and the header strip are blurred while nothing changes",
          len(blurred) == 2 and all(str(b).startswith("blur(") for b in blurred), str(seen))
    check("the frame that shows another book draws them unblurred, and the next one blurs them again",
          seen["click"] == ["none", "none"] and seen["first"] == ["none", "none"] and seen["second"] == blurred, str(seen))
    twice = page(driver, FROST + """
        show(%s);
        await new Promise((r) => setTimeout(r, 0));
        show(%s);
        const click = frost();
        await frame();
        await frame();
        const second = frost();
        await frame();
        return {click, second, later: frost(), held: document.documentElement.classList.contains('frost-later')};""" % (
        json.dumps(summer), json.dumps(autumn)))
    check("two books shown before a frame leave the blur back two frames after the last",
          twice["click"] == ["none", "none"] and twice["second"] == blurred and twice["later"] == blurred and not twice["held"], str(twice))
    settle(driver)
    # For the look: the card as that one frame draws it, beside card-details.png.
    driver.execute_script("document.documentElement.classList.add('frost-later')")
    try:
        screenshot(driver, os.path.join(shots, "card-first-frame.png"))
    finally:
        driver.execute_script("document.documentElement.classList.remove('frost-later')")


# How long the page keeps its frame clock running after an input (screens/common/press.js).
CLOCK_KEPT_MS = 2000
CLOCK_KEPT = f"const CLOCK_KEPT_MS = {CLOCK_KEPT_MS};"


def test_press_keeps_frames(driver, ws, shots):
    """A press keeps the page's frames coming until the button is let go, and then they stop;
    a press never let go stops them after two seconds."""
    if not driver.execute_script("return !!document.querySelector('#main [data-key]')"):
        open_workspace(driver, ws)
    settle(driver)
    seen = page(driver, CLOCK_KEPT + """
        const raf = window.requestAnimationFrame;
        let asked = 0;
        window.requestAnimationFrame = (fn) => { asked++; return raf.call(window, fn); };
        const wait = (ms) => new Promise((r) => setTimeout(r, ms));
        const at = {bubbles: true, cancelable: true, button: 0, isPrimary: true, pointerId: 1, pointerType: 'mouse'};
        const row = document.querySelector('#main tr[data-key] .c-pages') || document.querySelector('#main');
        try {
          // (past the two seconds an earlier test's input keeps the clock for)
          await wait(CLOCK_KEPT_MS + 300);
          asked = 0;
          await wait(300);
          const idle = asked;
          row.dispatchEvent(new PointerEvent('pointerdown', at));
          // ten frames while held, or as many as come in 1.5 s (well within the two seconds a
          // press keeps them): a loaded machine paints fewer frames a second, not none
          const pressed = performance.now();
          do await wait(50); while (asked - idle < 10 && performance.now() - pressed < 1500);
          const held = asked - idle;
          row.dispatchEvent(new PointerEvent('pointerup', at));
          await wait(200);
          const released = asked;
          await wait(400);
          const after = asked - released;
          row.dispatchEvent(new PointerEvent('pointerdown', at));
          await wait(2600);
          const kept = asked;
          await wait(400);
          const never = asked - kept;
          return {idle, held, after, never};
        } finally {
          window.requestAnimationFrame = raf;
          row.dispatchEvent(new PointerEvent('pointerup', at));
        }""")
    # (the still page may ask for a frame now and then of its own; a held press asks for each)
    check("a press asks for frames while the button is held", seen["held"] >= 10 and seen["held"] > 5 * seen["idle"], str(seen))
    check("they stop once it is let go, and after two seconds of a press never let go",
          seen["after"] <= max(2, seen["idle"]) and seen["never"] <= max(2, seen["idle"]), str(seen))


# Inputs after which the page keeps its frame clock running: (what, the page's code that makes it).
CLOCK_INPUTS = [
    ("the pointer moved", "document.querySelector('#main').dispatchEvent(new PointerEvent('pointermove', {bubbles: true, pointerType: 'mouse'}))"),
    ("a click with no press before it", "document.querySelector('#main').dispatchEvent(new MouseEvent('click', {bubbles: true}))"),
    ("a key", "document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Shift', bubbles: true}))"),
    ("the wheel", "document.querySelector('#main').dispatchEvent(new WheelEvent('wheel', {bubbles: true, deltaY: 0}))"),
    ("the window focused", "window.dispatchEvent(new FocusEvent('focus'))"),
    ("a book shown", "window.__kobarin.preview.previewBook(document.querySelector(`#main tr[data-key]:not(.selected)`).dataset.key)"),
]


def test_input_keeps_clock(driver, ws, shots):
    """After an input or a book shown the page asks for a frame now and then, so that the frame
    clock does not stop and the next change is drawn in the next frame, not a frame later; a few
    a second, not every frame; and none once the two seconds after the input have passed."""
    if not driver.execute_script("return !!document.querySelector('#main [data-key]')"):
        open_workspace(driver, ws)
    go_view(driver, "all")
    settle(driver)
    driver.execute_script("""
        const raf = window.requestAnimationFrame;
        window.__asked = 0;
        window.__raf = raf;
        window.requestAnimationFrame = (fn) => { window.__asked++; return raf.call(window, fn); };""")
    try:
        page(driver, CLOCK_KEPT + "await new Promise((r) => setTimeout(r, CLOCK_KEPT_MS + 300));")
        for what, code in CLOCK_INPUTS:
            seen = page(driver, CLOCK_KEPT + """
                const wait = (ms) => new Promise((r) => setTimeout(r, ms));
                const count = async (ms) => { const from = window.__asked; await wait(ms); return window.__asked - from; };
                const idle = await count(400);
                const t0 = performance.now();
                %s;
                const kept = await count(1500);
                await wait(CLOCK_KEPT_MS + 300 - (performance.now() - t0));
                const after = await count(1000);
                return {idle, kept, after};""" % code)
            # (the still page may ask for a frame now and then of its own)
            check(f"{what}: frames are asked for a few times a second meanwhile",
                  seen["kept"] >= 4 and seen["kept"] > 2 * seen["idle"], f"{what}: {seen}")
            if what != "a book shown":
                # every frame for 1.5 s would be some 90 (at least 20 even on a loaded machine)
                check(f"{what}: not every frame", seen["kept"] <= 12, f"{what}: {seen}")
            # (the clock still kept would ask for five in that second)
            check(f"{what}: and none once the two seconds have passed", seen["after"] <= max(2, seen["idle"]), f"{what}: {seen}")
    finally:
        driver.execute_script("if (window.__raf) window.requestAnimationFrame = window.__raf;")


def card_related(driver):
    return driver.execute_script("return Array.from(document.querySelectorAll('#floatcard .cb-rel'), b => b.dataset.key)")


def type_name(driver, text):
    driver.execute_script("""
        const f = document.querySelector('#floatcard .cb-name');
        f.focus(); f.value = arguments[0]; f.dispatchEvent(new Event('input', {bubbles: true}));
        f.dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}));""", text)


def test_card(driver, ws, shots):
    go_view(driver, "all")
    summer, winter, autumn, other = LIBRARY[0][0], LIBRARY[3][0], LIBRARY[4][0], LIBRARY[5][0]
    click_row(driver, summer)
    name = wait_for(driver, "return document.querySelector('#floatcard .cb-name')?.value")
    check("the card shows the book's name", name == summer[:-4], str(name))
    check("the card carries both rows", driver.execute_script("return document.querySelector('#floatcard').classList.contains('both')"))
    rel = card_related(driver)
    check("the related books: the same artist, circle and parody", sorted(rel) == sorted([winter, autumn, other]), str(rel))
    flip = driver.execute_script("return document.querySelector('#floatcard .cb-flip').textContent")
    check("the flip button counts them", flip == "3 related ›", flip)
    screenshot(driver, os.path.join(shots, "card-details.png"))
    driver.execute_script("document.querySelector('#floatcard .cb-flip').click()")
    loaded = wait_for(driver, "return Array.from(document.querySelectorAll('#floatcard .cb-rel img')).every(i => i.complete && i.naturalWidth > 0)", 8)
    check("the related covers load", loaded)
    inert = driver.execute_script("return document.querySelector('#floatcard .cb-details').inert && !document.querySelector('#floatcard .cb-related').inert")
    check("the pane out of sight takes no focus", inert)
    driver.execute_script("const b = document.querySelector('#floatcard .cb-rel'); b.dispatchEvent(new MouseEvent('mouseover', {bubbles: true}))")
    tip = wait_for(driver, "const t = document.querySelector('#rel-tip'); return t && !t.hidden && t.textContent")
    check("hovering a related cover shows its name", tip in [winter[:-4], autumn[:-4], other[:-4]], str(tip))
    screenshot(driver, os.path.join(shots, "card-related.png"))
    driver.execute_script("document.querySelector('#rel-tip').hidden = true")
    driver.execute_script("document.querySelector(`#floatcard .cb-rel[data-key=${JSON.stringify(arguments[0])}]`).click()", autumn)
    shows = wait_for(driver, "return document.querySelector('#preview .pv-line')?.title === %s" % json.dumps(autumn))
    check("clicking a related cover shows it", shows, panel_book(driver))
    check("the related pane stays for the next book", driver.execute_script("return document.querySelector('#floatcard .cb-track').classList.contains('rel')"))
    driver.execute_script("document.querySelector('#floatcard .cb-flip').click()")

    # Renaming from the card: refused names, then one edition renamed on disk.
    type_name(driver, "other person - unrelated thing [cn]")
    err = wait_for(driver, "const e = document.querySelector('#floatcard .cb-error'); return !e.hidden && e.textContent")
    check("a name another book has (in other capitals) is refused", err == "Another book already has this name.", str(err))
    type_name(driver, "Artist Y - Autumn: Tale")
    err = wait_for(driver, "const e = document.querySelector('#floatcard .cb-error'); return !e.hidden && e.textContent")
    check("a name with a colon is refused", err == "Name can't contain / or :", str(err))
    type_name(driver, "Artist Y - Autumn Tale Renamed [JP]")
    new = "Artist Y - Autumn Tale Renamed [JP].cbz"
    done = wait_for(driver, "return document.querySelector('#toast').textContent === 'Renamed.'", 8)
    check("renaming from the card renames the file", done and os.path.exists(os.path.join(ws, "library", new)) and
          not os.path.exists(os.path.join(ws, "library", autumn)))
    sel = driver.execute_script("return Array.from(window.__kobarin.S.selected)")
    check("the book stays selected under its new name", sel == [new], str(sel))
    check("the panel follows the new name", wait_for(driver, "return document.querySelector('#preview .pv-line')?.title === %s" % json.dumps(new)))
    key(driver, "[", ctrl=True)
    back = wait_for(driver, "return document.querySelector('#preview .pv-line')?.title === %s" % json.dumps(summer))
    key(driver, "]", ctrl=True)
    fwd = wait_for(driver, "return document.querySelector('#preview .pv-line')?.title === %s" % json.dumps(new))
    check("the history knows the new name", back and fwd, panel_book(driver))


def graph(driver):
    return driver.execute_script("const f = window.__kobarin.graph.graphFacts(); delete f.screenOf; return f;")


def camera_still(driver, seconds=3):
    """Waits until the graph's camera stops moving: no flight or glide under way, and two readings a
    tenth of a second apart the same; answers where it stands."""
    deadline = time.time() + seconds
    last = graph(driver)
    while True:
        time.sleep(0.1)  # the reading's interval
        now = graph(driver)
        if (not now["moving"] and now["cam"] == last["cam"]) or time.time() > deadline:
            return now["cam"]
        last = now


def node_point(driver, book):
    return driver.execute_script("""
        const g = window.__kobarin.graph;
        const i = g.graphNodeOf(arguments[0]);
        const p = g.graphFacts().screenOf(i);
        const r = document.querySelector('#graph-canvas').getBoundingClientRect();
        return [p.x + r.left, p.y + r.top];""", book)


def press(driver, x, y, x2=None, y2=None):
    driver.execute_script("""
        const c = document.querySelector('#graph-canvas');
        const [x, y, x2, y2] = arguments;
        const ev = (type, cx, cy) => new PointerEvent(type, {bubbles: true, clientX: cx, clientY: cy, button: 0, buttons: 1, pointerId: 7, isPrimary: true});
        c.dispatchEvent(ev('pointerdown', x, y));
        if (x2 !== null) for (let i = 1; i <= 8; i++) c.dispatchEvent(ev('pointermove', x + (x2 - x) * i / 8, y + (y2 - y) * i / 8));
        c.dispatchEvent(ev('pointerup', x2 ?? x, y2 ?? y));""", x, y, x2, y2)


def test_graph(driver, ws, shots):
    import re
    # The loads under way are the graph's 'graph.covers' marks: an observer sees each one.
    driver.execute_script("window.__coverLoads = 0; new PerformanceObserver((l) => { for (const e of l.getEntriesByName('graph.covers'))"
                          " window.__coverLoads = Math.max(window.__coverLoads, e.detail.loading); }).observe({entryTypes: ['mark']});")
    go_view(driver, "graph")
    stats = wait_for(driver, "const t = document.querySelector('#graph-stats')?.textContent; return /on their own$/.test(t) && t", 20)
    facts = graph(driver)
    check("Book Graph builds and says how many", bool(re.fullmatch(r"5 books · 1 groups · 1 on their own", str(stats))) and facts["nodes"] == 5,
          f"{stats} {facts['nodes']}")
    covers = wait_for(driver, "return window.__kobarin.graph.graphFacts().covers === 5", 10)
    camera_still(driver)
    loads = driver.execute_script("return window.__coverLoads")
    check("every small cover loads, at most 8 at once", covers and 0 < loads <= 8, f"{graph(driver)['covers']} covers, {loads} at once")
    screenshot(driver, os.path.join(shots, "graph-out.png"))
    k0 = graph(driver)["cam"]["k"]
    driver.execute_script("document.querySelector('#graph-in').click()")
    k1 = camera_still(driver)["k"]
    check("the + button zooms in by 1.4", abs(k1 / k0 - 1.4) < 1e-6 or k1 == 6, f"{k0} {k1}")
    x, y = node_point(driver, LIBRARY[0][0])
    driver.execute_script("""const c = document.querySelector('#graph-canvas');
        c.dispatchEvent(new MouseEvent('dblclick', {bubbles: true, clientX: arguments[0], clientY: arguments[1]}))""", x, y)
    zoomed = wait_for(driver, "return window.__kobarin.graph.graphFacts().cam.k >= 2.4 - 1e-9", 3)
    check("a double-click flies in close enough for names", zoomed, str(graph(driver)["cam"]))
    screenshot(driver, os.path.join(shots, "graph-in.png"))
    driver.execute_script("document.querySelector('#graph-canvas').focus()")
    key(driver, "0", ctrl=True)
    wait_until(lambda: abs(graph(driver)["cam"]["k"] - k0) < 1e-6, 3)
    k2 = camera_still(driver)["k"]
    check("Ctrl+0 shows everything again", abs(k2 - k0) < 1e-6, f"{k0} {k2}")
    # Find: Return goes to the match and selects it.
    find = driver.find_element(By.ID, "graph-find")
    find.send_keys("winter")
    driver.execute_script("document.querySelector('#graph-find').dispatchEvent(new KeyboardEvent('keydown', {key: 'Enter', bubbles: true, cancelable: true}))")
    wait_for(driver, "return window.__kobarin.graph.graphFacts().cam.k >= 1.6 - 1e-9", 3)
    f = graph(driver)
    check("find selects the matching book and flies there", f["matches"] == 1 and f["selKey"] == LIBRARY[3][0] and f["cam"]["k"] >= 1.6 - 1e-9,
          f"{f['selKey']} {f['matches']} {f['cam']}")
    find.send_keys(Keys.CONTROL, "a")
    find.send_keys(Keys.BACKSPACE)
    driver.execute_script("document.querySelector('#graph-find').dispatchEvent(new Event('input', {bubbles: true}))")
    driver.execute_script("window.__kobarin.preview.togglePreview(false)")
    wait_for(driver, "return document.querySelector('#preview').hidden")
    settle(driver)
    # A click on a cover opens the preview on that book; a drag beyond 3 px pans instead.
    x, y = node_point(driver, LIBRARY[0][0])
    cam = graph(driver)["cam"]
    press(driver, x, y, x + 40, y + 10)
    moved = graph(driver)["cam"]
    check("a drag pans and opens nothing", moved["x"] != cam["x"] and driver.execute_script("return document.querySelector('#preview').hidden"))
    # Events sent this fast glide far, perhaps carrying the book out of sight; the glide ends by
    # itself, and Ctrl+0 brings everything back into view for the click.
    camera_still(driver, 9)
    driver.execute_script("document.querySelector('#graph-canvas').focus()")
    key(driver, "0", ctrl=True)
    camera_still(driver, 5)
    x, y = node_point(driver, LIBRARY[0][0])
    check("the book is in view for the click", driver.execute_script(
        "const r = document.querySelector('#graph-canvas').getBoundingClientRect();"
        " return arguments[0] > r.left && arguments[0] < r.right && arguments[1] > r.top && arguments[1] < r.bottom", x, y), f"{x},{y}")
    press(driver, x, y, x + 2, y + 2)
    shows = wait_for(driver, "return !document.querySelector('#preview').hidden && document.querySelector('#preview .pv-line')?.title === %s" % json.dumps(LIBRARY[0][0]), 8)
    check("a click on a cover opens the book in the preview", shows, f"{panel_book(driver)} {graph(driver)['sel']} {x},{y} " +
          str(driver.execute_script("const p = window.__kobarin.preview.pv; return [p.open, p.pin, p.file, document.querySelector('#preview').hidden]")))
    check("and in the card", wait_for(driver, "return document.querySelector('#floatcard .cb-name')?.value === %s" % json.dumps(LIBRARY[0][0][:-4])))


class PreviewTest(WindowTestCase):
    @classmethod
    def setUpClass(cls):
        base = tempfile.mkdtemp(dir=os.environ.get("HOME"))
        exe = installed_app(cls.args.app, base)
        cls.ws = make_workspace(base)
        start_window(cls, exe)

    def test_preview(self):
        test_preview(self.driver, self.ws, self.args.shots)

    def test_card(self):
        test_card(self.driver, self.ws, self.args.shots)

    def test_first_frame_frost(self):
        test_first_frame_frost(self.driver, self.ws, self.args.shots)

    def test_press_keeps_frames(self):
        test_press_keeps_frames(self.driver, self.ws, self.args.shots)

    def test_input_keeps_clock(self):
        test_input_keeps_clock(self.driver, self.ws, self.args.shots)

    def test_graph(self):
        test_graph(self.driver, self.ws, self.args.shots)

    def test_tall_book(self):
        test_tall_book(self.driver, self.ws, self.args.shots)

    def test_wide_pages(self):
        test_wide_pages(self.driver, self.ws, self.args.shots)


if __name__ == "__main__":
    sys.exit(run_tests(PreviewTest, ("--only", {"help": "run one test method (test_tall_book or tall_book)"})))
