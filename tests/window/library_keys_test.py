#!/usr/bin/python3
"""The library window as a keyboard user and a careful user meet it, with real key presses:
a sheet that owns the keyboard, Tab through a list longer than the screen, Space on focused
controls, the book menu from the keyboard, sortable headers, the selected row kept whole in
sight below the banner and the sticky header, the grid's cards handed on to the books that scroll
in (focus kept, each showing its own book), the list's head and header row frosted by one layer
once the header sticks, every sidebar button hit where it is drawn (at the
default size and at the smallest), the title strip clear of the window's own buttons, names
sorted case- and accent-blind under the process's locale, and outside names isolated. Screenshots of the
Trash sheet and of the smallest window, light and dark (see both_themes).

Run by run-window-test.sh (KOBARIN_WINDOW_SCRIPT=library_keys_test.py); the screenshot argument
is the folder for the screenshots."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import WindowTestCase, go_view, start_window, run_tests, both_themes, check, next_frame, page, set_size, settle, wait_for  # noqa: E402
from library_test import GRID_NOW, make_cbz, rows, selected  # noqa: E402

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

RTL = "Evil \u202eevil\u202c Name"
NAMED = [
    "Émile - Aube [JP].cbz",
    "umi kato - Beach [JP].cbz",
    "Zhang Li - Clouds [JP].cbz",
    f"{RTL} - Override [JP].cbz",
    "Long Artist - " + "A Very Long Title That Goes On And On " * 3 + "[JP].cbz",
    "Long Artist - " + "A Very Long Title That Goes On And On " * 3 + "[EN].cbz",
]
FILLERS = 90


def make_workspace(base):
    ws = os.path.join(base, "Keys Library")
    for d in ("library", "translated"):
        os.makedirs(os.path.join(ws, d))
    now = time.time()
    names = NAMED + [f"Filler {i:03} - Story {i:03} [JP].cbz" for i in range(FILLERS)]
    for k, name in enumerate(names):
        p = os.path.join(ws, "library", name)
        make_cbz(p, ((k * 37) % 255, (k * 71) % 255, 120), pages=1)
        os.utime(p, (now - k * 600, now - k * 600))
    return ws, names


def active(driver):
    return driver.execute_script(
        "const a = document.activeElement; return a ? (a.id || a.tagName + '.' + a.className) : null")


def in_sheet(driver):
    return driver.execute_script("return !!document.activeElement && !!document.activeElement.closest('#scrim .sheet')")


def press(driver, *keys):
    ActionChains(driver).send_keys(*keys).perform()
    next_frame(driver)


def shift_tab(driver):
    ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
    next_frame(driver)


def test_locale_sort(driver, names):
    locale = driver.execute_script("return new Intl.Collator().resolvedOptions().locale")
    go_view(driver, "ready")
    driver.execute_script("window.__kobarin.S.cfg.librarySort = 'artist-asc'; window.__kobarin.lib.render();")
    settle(driver)
    got = driver.execute_script("return window.__kobarin.model.viewRows(window.__kobarin.S).rows.map(b => b.file)")
    pos = {n: got.index(n) for n in NAMED[:3]}
    check(f"artists sort case- and accent-blind (default collation {locale}, LANG={os.environ.get('LANG')})",
          pos[NAMED[0]] < got.index("Filler 000 - Story 000 [JP].cbz") < pos[NAMED[1]] < pos[NAMED[2]],
          f"{pos} {got[:4]}")


def test_isolation(driver):
    info = driver.execute_script("""
        const row = Array.from(document.querySelectorAll('#main tr[data-key]')).find(r => r.dataset.key.startsWith('Evil'));
        if (!row) return null;
        const cell = row.querySelector('.c-artist bdi');
        return {iso: cell ? getComputedStyle(cell).unicodeBidi : '', tip: row.querySelector('.c-title').title};
    """)
    check("an outside name with a right-to-left override is shown isolated",
          bool(info) and info["iso"] == "isolate" and info["tip"].startswith("\u2068") and info["tip"].endswith("\u2069"), str(info))


def test_list_keyboard(driver, shots):
    go_view(driver, "ready")
    driver.execute_script("window.__kobarin.S.cfg.librarySort = 'added-desc'; window.__kobarin.S.cfg.libraryLayout = 'list';"
                          " window.__kobarin.lib.render();")
    settle(driver)
    driver.execute_script("document.querySelector('#main tr[data-key] input.sel').focus()")
    lost = []
    for n in range(40):
        press(driver, Keys.TAB)
        a = driver.execute_script("const a = document.activeElement; return a === document.body ? 'BODY' : !!a.closest('#main tbody')")
        if a != True:  # noqa: E712
            lost.append((n, a, driver.execute_script("return window.__kobarin.S.lastFocusLoss || null")))
    scrolled = driver.execute_script("return document.querySelector('#scroller').scrollTop")
    check("Tab walks down a list longer than the screen and keeps the focus in it", not lost and scrolled > 200,
          f"lost at {lost[:3]}, scrolled {scrolled}")
    # The focused row stays while the list is scrolled far away and back.
    before = driver.execute_script("return document.activeElement.closest('tr').dataset.key")
    driver.execute_script("const s = document.querySelector('#scroller'); s.scrollTop = 0;")
    settle(driver)
    driver.execute_script("const s = document.querySelector('#scroller'); s.scrollTop = s.scrollHeight;")
    settle(driver)
    after = driver.execute_script("const a = document.activeElement; return a.closest && a.closest('tr') ? a.closest('tr').dataset.key : a.tagName")
    check("the focused row keeps the focus while the list scrolls away from it", before == after, f"{before} -> {after}")
    # Space on a focused checkbox ticks it; it doesn't toggle the preview.
    driver.execute_script("const s = document.querySelector('#scroller'); s.scrollTop = 0;")
    settle(driver)
    driver.execute_script("window.__kobarin.S.selected.clear(); window.__kobarin.lib.render();"
                          " document.querySelector('#main tr[data-i=\"2\"] input.sel').focus()")
    preview = driver.execute_script("return window.__kobarin.S.previewOpen")
    press(driver, Keys.SPACE)
    sel = selected(driver)
    third = driver.execute_script("return window.__kobarin.model.viewRows(window.__kobarin.S).rows[2].file")
    check("Space on a focused checkbox selects its row and leaves the preview alone",
          sel == [third] and driver.execute_script("return window.__kobarin.S.previewOpen") == preview, f"{sel} {preview}")
    # The book menu from the keyboard, and back.
    ActionChains(driver).key_down(Keys.SHIFT).send_keys(Keys.F10).key_up(Keys.SHIFT).perform()
    opened = wait_for(driver, "return !document.querySelector('#ctx').hidden && document.activeElement.closest('#ctx') !== null", 3)
    first = driver.execute_script("return document.activeElement.textContent")
    press(driver, Keys.ARROW_DOWN)
    second = driver.execute_script("return document.activeElement.textContent")
    check("Shift+F10 opens the book menu with the focus on its first entry, arrows move in it",
          bool(opened) and first != second and bool(second), f"{opened} {first!r} {second!r}")
    press(driver, Keys.ESCAPE)
    back = driver.execute_script("return document.querySelector('#ctx').hidden && document.activeElement.matches('#main input.sel')")
    check("Escape closes the menu and gives the focus back to the row", back is True)
    # A sortable header takes the focus and sorts with Return.
    driver.execute_script("document.querySelector('th[data-sort=title] button').focus()")
    press(driver, Keys.RETURN)
    check("a column header sorts from the keyboard",
          driver.execute_script("return window.__kobarin.S.cfg.librarySort") == "title-asc",
          driver.execute_script("return window.__kobarin.S.cfg.librarySort"))
    driver.execute_script("window.__kobarin.S.cfg.librarySort = 'added-desc'; window.__kobarin.lib.render();")


# Where the selected row or card lies against what covers the scroller: the sticky head (the
# column header in the list, the floating head in the grid) above, the floating card below.
IN_SIGHT = """
    const sc = document.querySelector('#scroller');
    const item = document.querySelector('#main [data-key].selected');
    if (!item) return null;
    const r = item.getBoundingClientRect();
    const s = sc.getBoundingClientRect();
    const th = document.querySelector('#main thead th');
    const head = th ? th.getBoundingClientRect().bottom : document.querySelector('#main-head').getBoundingClientRect().bottom;
    const card = document.querySelector('#floatcard');
    const foot = Math.min(s.top + sc.clientTop + sc.clientHeight, card.hidden ? Infinity : card.getBoundingClientRect().top);
    return {top: r.top, bottom: r.bottom, head, foot, banner: !!document.querySelector('#main .banner')};
"""


def presses_out_of_sight(driver, key, times):
    """Presses `key` `times` times; answers the presses after which the selected row was not
    whole between the column header and the floating card, with where it was."""
    out = []
    for n in range(times):
        press(driver, key)
        at = driver.execute_script(IN_SIGHT)
        if not at or at["top"] < at["head"] - 0.5 or at["bottom"] > at["foot"] + 0.5:
            out.append((n, at))
    return out


def test_rows_in_sight(driver, shots):
    """Arrow keys through a list longer than the screen, with the banner above the rows: the
    selected row always shows whole, and one brought back from above sits right under the
    column header; list and grid keep it in sight across a switch."""
    go_view(driver, "ready")
    driver.execute_script("const {S, lib} = window.__kobarin; S.cfg.librarySort = 'added-desc'; S.cfg.libraryLayout = 'list';"
                          " S.selected.clear(); lib.render(); document.querySelector('#scroller').scrollTop = 0;"
                          " document.querySelector('#main tr[data-i=\"0\"]').click(); document.activeElement.blur();")
    settle(driver)
    hidden = presses_out_of_sight(driver, Keys.ARROW_DOWN, 24)
    at = driver.execute_script(IN_SIGHT)
    scrolled = driver.execute_script("return document.querySelector('#scroller').scrollTop")
    check("going down with the arrow keys keeps the selected row whole above the floating card",
          not hidden and scrolled > 200 and bool(at) and at["banner"], f"{hidden[:2]} scrolled {scrolled} {at}")
    # The selected row a little above the header, then Up: the rows before it come back.
    driver.execute_script("const at = (() => {%s})(); document.querySelector('#scroller').scrollTop += at.top - at.head + 200" % IN_SIGHT)
    settle(driver)
    off = presses_out_of_sight(driver, Keys.ARROW_UP, 4)
    at = driver.execute_script(IN_SIGHT)
    check("going back up, the selected row shows whole right under the column header",
          not off and bool(at) and abs(at["top"] - at["head"]) <= 1, f"{off[:2]} {at}")
    settle(driver)
    both_themes(driver, os.path.join(shots, "library-rows-in-sight.png"))
    # The card's preset picker: the select's own text stays unseen under the label drawn over it,
    # which is the one that is cut with an ellipsis (two texts drawn over each other otherwise).
    pick = driver.execute_script(
        "const p = document.querySelector('#floatcard .split-pick'), l = document.querySelector('#floatcard .split-pick-label');"
        " return p && l ? {own: getComputedStyle(p).color, label: l.textContent, cut: getComputedStyle(l).textOverflow} : null;")
    check("the card's preset picker shows one label, cut with an ellipsis",
          bool(pick) and pick["own"] == "rgba(0, 0, 0, 0)" and pick["label"] and pick["cut"] == "ellipsis", str(pick))
    # Across a switch the selected book comes first under the head, in the grid and back in the list.
    driver.execute_script("document.querySelector('#scroller').scrollTop = 0")
    settle(driver)
    places = []
    for layout in ("grid", "list"):
        driver.execute_script(f"document.querySelector('[data-layout={layout}]').click()")
        settle(driver)
        places.append(driver.execute_script(IN_SIGHT))
    ok = all(p and p["top"] >= p["head"] - 0.5 and p["bottom"] <= p["foot"] + 0.5 for p in places)
    check("a switch to the grid and back keeps the selected book whole in sight, first under the header in the list",
          ok and abs(places[1]["top"] - places[1]["head"]) <= 1, str(places))
    driver.execute_script("window.__kobarin.S.selected.clear(); window.__kobarin.lib.render();")


# Every drawn card against the book of its row: key, name, tooltip, cover, versions, tag dots
# and selection. Answers the cards that disagree.
CARDS_MISMATCHED = """
    const {S, model} = window.__kobarin;
    const rows = model.viewRows(S).rows;
    const groups = model.viewRows(S).groups;
    const info = model.indexOf(S.books).info;
    const bad = [];
    for (const c of document.querySelectorAll('#grid > .card')) {
      const i = Number(c.dataset.i), b = rows[i];
      const img = c.querySelector('img.cover-img');
      const url = decodeURIComponent(img.getAttribute('src') || img.dataset.src || '');
      const tags = new Set((groups.get(b.file) || [b]).flatMap(v => v.tags || []));
      const dots = c.querySelector('.dots');
      const vers = Array.from(c.querySelectorAll('.cv-lang .ver'), v => v.dataset.ver);
      const want = (groups.get(b.file) || []).map(v => v.file);
      const sel = S.selected.has(b.file);
      const ok = c.dataset.key === b.file && c.querySelector('.card-title bdi').textContent === info.get(b).title
        && c.title === '\u2068' + b.file.replace(/\.cbz$/, '') + '\u2069'
        && url.endsWith('/library/' + b.file + '?thumb')
        && (!img.getAttribute('src') || !img.dataset.src)
        && vers.join('|') === want.join('|')
        && (tags.size ? !!dots && !dots.hidden && dots.children.length === tags.size : !dots || dots.hidden)
        && c.classList.contains('selected') === sel && c.getAttribute('aria-selected') === String(sel);
      if (!ok) bad.push([i, c.dataset.key, b.file, url.slice(-40), vers, tags.size]);
    }
    return bad;
"""


def test_grid_cards(driver):
    """The grid hands the cards that scrolled away to the books that came in: the focused card
    stays the same element with its focus, and every card shows its own book after a step, a
    jump and a step back (cover, name, versions, tag dots, selection, the menu)."""
    go_view(driver, "all")
    driver.execute_script("""
        const {S, lib, model} = window.__kobarin;
        S.cfg.librarySort = 'added-desc'; S.cfg.libraryLayout = 'grid'; S.selected.clear();
        // Every seventh book carries a colour, so cards that showed none get dots and back.
        model.viewRows(S).rows.forEach((b, k) => { b.tags = k % 7 === 3 ? [6, 4] : []; });
        lib.render();
        document.querySelector('#scroller').scrollTop = 0;""")
    settle(driver)
    grid = driver.execute_script("""
        const g = document.querySelector('#grid'), cards = g.querySelectorAll('.card');
        const cols = getComputedStyle(g).gridTemplateColumns.split(' ').length;
        const pitch = cards[cols].getBoundingClientRect().top - cards[0].getBoundingClientRect().top;
        return {cols, pitch, n: window.__kobarin.model.viewRows(window.__kobarin.S).rows.length};""")
    cols, pitch = grid["cols"], grid["pitch"]
    # Three rows down, a card of the middle row focused and a book of the row to come selected.
    step = page(driver, f"""
        const {{S, lib, model}} = window.__kobarin;
        const sc = document.querySelector('#scroller');
        const frames = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        sc.scrollTop = {3 * pitch};
        await frames();
        const drawn = () => Array.from(document.querySelectorAll('#grid > .card'));
        const last = Math.max(...drawn().map(c => Number(c.dataset.i)));
        const rows = model.viewRows(S).rows;
        S.selected = new Set([rows[last + 1].file]);
        lib.render();
        await frames();
        const cards = drawn();
        const focus = cards.find(c => Number(c.dataset.i) === Number(cards[0].dataset.i) + {2 * cols});
        focus.querySelector('.ver').focus();
        // A frame first: focus() scrolls to the element at the next layout, after the step.
        await frames();
        const before = new Map(cards.map(c => [c, c.dataset.key]));
        sc.scrollTop += {pitch};
        await frames();
        const now = Array.from(document.querySelectorAll('#grid > .card'));
        const came = now.filter(c => before.get(c) !== c.dataset.key);
        const a = document.activeElement;
        return {{at: [cards[0].dataset.i, now[0].dataset.i], came: came.length, reused: came.filter(c => before.has(c)).length,
                focusKept: a.closest('.card') === focus && focus.dataset.key === before.get(focus),
                picked: !!now.find(c => c.dataset.key === rows[last + 1].file)?.classList.contains('selected')}};""")
    bad = page(driver, CARDS_MISMATCHED)
    check("a grid step hands the cards that scrolled away to the books that came in",
          bool(step) and step["came"] >= cols and step["reused"] == step["came"], str(step))
    check("the focused card stays the same element and keeps the focus across the step", bool(step) and step["focusKept"], str(step))
    check("after a step every card shows its own book: cover, name, versions, dots, selection",
          not bad and step["picked"], f"{bad[:3]} {step}")
    # Covers seen once come back at once in a card filled again: shown, not fading in.
    wait_for(driver, "return Array.from(document.querySelectorAll('#grid img.cover-img[src]')).every(i => i.complete)", 5)
    settle(driver)
    back = page(driver, f"""
        const sc = document.querySelector('#scroller');
        const frames = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        sc.scrollTop = {grid["n"] // cols // 2 * pitch};
        await frames();
        await new Promise(r => setTimeout(r, 300));
        sc.scrollTop = {4 * pitch};
        await frames();
        const imgs = Array.from(document.querySelectorAll('#grid > .card img.cover-img[src]'));
        return {{imgs: imgs.length, fading: imgs.filter(i => !i.classList.contains('loaded') || i.getAnimations().length
                 || getComputedStyle(i).opacity !== '1').map(i => i.closest('.card').dataset.i)}};""")
    bad = page(driver, CARDS_MISMATCHED)
    check("after a jump away and back every card shows its own book, seen covers at once",
          not bad and back["imgs"] > 0 and not back["fading"], f"{bad[:3]} {back}")
    # The menu of a card filled again is its book's.
    key = driver.execute_script("""
        const c = document.querySelectorAll('#grid > .card')[1];
        const r = c.getBoundingClientRect();
        c.querySelector('.card-title').dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, clientX: r.left + 10, clientY: r.top + 10}));
        return c.dataset.key;""")
    menu = driver.execute_script("return !document.querySelector('#ctx').hidden && Array.from(window.__kobarin.S.selected)")
    check("a right-click on a card filled again opens the menu for its book", menu == [key], f"{menu} {key}")
    press(driver, Keys.ESCAPE)
    # Cards put aside by a search, a switch to the list and back, or another view are the ones
    # the next grid fills.
    after = []
    for what in ("S.query = 'filler 01'; lib.renderMain();", "S.query = ''; lib.renderMain();",
                 "document.querySelector('[data-layout=list]').click(); document.querySelector('[data-layout=grid]').click();",
                 "document.querySelector(\"#sidebar [data-view='ready']\").click();"):
        out = page(driver, """
            const {S, lib} = window.__kobarin;
            const before = new Set(document.querySelectorAll('#grid > .card'));
            %s
            await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
            await new Promise(r => setTimeout(r, 100));
            const now = Array.from(document.querySelectorAll('#grid > .card'));
            return {cards: now.length, kept: now.filter(c => before.has(c)).length};""" % what)
        after.append((what[:24], out, page(driver, CARDS_MISMATCHED)))
    check("after a search, its end, a switch to the list and back and another view, the cards are the ones put aside, each showing its own book",
          all(o["cards"] > 0 and o["kept"] > 0 and not bad for _, o, bad in after), str(after)[:600])
    driver.execute_script("""
        const {S, lib, model} = window.__kobarin;
        for (const b of S.books) b.tags = [];
        S.selected.clear(); S.cfg.libraryLayout = 'list'; lib.render();""")


def test_grid_width(driver):
    """The grid's columns follow its width: after the window grows or shrinks and after the
    preview panel opens or closes, the grid is the one drawn afresh at that width."""
    # The window and the panel as the tests before left them, put back at the end.
    was = page(driver, "return {open: window.__kobarin.preview.pv.open, size: await kobarin.window.innerSize()};")
    go_view(driver, "all")
    driver.execute_script("const {S, lib, preview} = window.__kobarin; S.cfg.libraryLayout = 'grid'; S.selected.clear();"
                          " if (preview.pv.open) preview.togglePreview(false); lib.render();")
    settle(driver)
    changes = [
        ("a wider window", lambda: set_size(driver, 1500, 740)),
        ("a narrower window", lambda: set_size(driver, 1000, 740)),
        ("the panel opened", lambda: (page(driver, "window.__kobarin.preview.togglePreview(true);"), settle(driver))),
        ("the panel closed", lambda: (page(driver, "window.__kobarin.preview.togglePreview(false);"), settle(driver))),
    ]
    seen = []
    for what, change in changes:
        change()
        after = driver.execute_script(GRID_NOW)
        driver.execute_script("document.querySelector('[data-layout=list]').click(); document.querySelector('[data-layout=grid]').click();")
        settle(driver)
        fresh = driver.execute_script(GRID_NOW)
        seen.append((what, after, fresh))
    check("after the window or the panel changes the grid's width, its columns and cards are those drawn afresh",
          all(a and a == f for _, a, f in seen) and len({str(f) for _, _, f in seen}) > 2, str(seen))
    if was["open"]:
        page(driver, "window.__kobarin.preview.togglePreview(true);")
    set_size(driver, was["size"]["width"], was["size"]["height"], width_held=was["open"])
    driver.execute_script("const {S, lib} = window.__kobarin; S.cfg.libraryLayout = 'list'; lib.render();")
    settle(driver)


def test_one_frost(driver, shots):
    """The list's head and its sticky header row: while the banner above the rows is under the
    head, and for the head's fade-in, each has its frosted layer; once the header row sticks,
    one layer reaching up under the head frosts both, looking as the two did; at the top the
    head has none of it."""
    from PIL import Image, ImageChops
    import io
    go_view(driver, "ready")
    driver.execute_script("const {S, lib} = window.__kobarin; S.cfg.libraryLayout = 'list'; S.selected.clear(); lib.render();"
                          " document.querySelector('#scroller').scrollTop = 0;")
    settle(driver)
    out = page(driver, """
        const sc = document.querySelector('#scroller'), head = document.querySelector('#main-head');
        const frames = () => new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        const host = document.querySelector('#rows-host');
        const hostTop = host.getBoundingClientRect().top - sc.getBoundingClientRect().top + sc.scrollTop;
        const states = [];
        const look = async (top, wait) => {
          const t0 = performance.now();
          sc.scrollTop = top;
          await frames();
          await new Promise(r => setTimeout(r, wait));
          const strip = document.querySelector('.th-strip').getBoundingClientRect(), h = head.getBoundingClientRect();
          states.push({top, one: head.classList.contains('one-frost'), scrolled: head.classList.contains('scrolled'),
                       strip: [Math.round(strip.top - h.top), Math.round(strip.height)], ms: performance.now() - t0});
        };
        await look(Math.max(1, hostTop - 56 - 10), 300);
        await look(hostTop - 56 + 200, 0);
        await look(hostTop - 56 + 200, 300);
        const h = head.getBoundingClientRect();
        return {hostTop, states, box: [h.left, h.top, h.right, h.bottom + 28]};""")
    st = out["states"]
    check("over the banner and while the head's layer fades in, head and header row keep a layer each",
          st[0]["scrolled"] and not st[0]["one"]
          # (a loaded machine may take the whole fade-in to draw two frames)
          and (not st[1]["one"] and st[1]["strip"][1] == 28 or st[1]["ms"] >= 220), str(out))
    check("once the header row sticks, one layer reaches up under the head over both",
          st[2]["one"] and st[2]["strip"] == [0, 84], str(out))
    one = Image.open(io.BytesIO(driver.get_screenshot_as_png())).convert("RGB")
    # The dark one is for people to look at; the comparison below is made light.
    both_themes(driver, os.path.join(shots, "library-one-frost.png"),
                lambda p: (one if p.endswith("frost.png") else Image.open(io.BytesIO(driver.get_screenshot_as_png()))).save(p))
    driver.execute_script("document.querySelector('#main-head').classList.remove('one-frost')")
    settle(driver)
    two = Image.open(io.BytesIO(driver.get_screenshot_as_png())).convert("RGB")
    box = tuple(int(round(v)) for v in out["box"])
    diff = ImageChops.difference(one.crop(box), two.crop(box))
    off = sum(1 for p in diff.getdata() if max(p) > 16)
    check("the one layer looks as the head's and the header row's two did", off <= 100,
          f"{off} pixels of {diff.size[0] * diff.size[1]} differ by more than 16 levels")
    back = page(driver, """
        const sc = document.querySelector('#scroller'), head = document.querySelector('#main-head');
        sc.scrollTop = 0;
        await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));
        await new Promise(r => setTimeout(r, 300));
        return [head.classList.contains('scrolled'), head.classList.contains('one-frost')];""")
    check("back at the top the head is neither scrolled nor frosted", back == [False, False], str(back))


def test_trash_sheet(driver, ws, shots):
    go_view(driver, "all")
    long_jp = NAMED[4]
    driver.execute_script("window.__kobarin.S.cfg.libraryLayout = 'list'; window.__kobarin.lib.render();")
    settle(driver)
    # Select the two long names, then open the Trash from the keyboard.
    driver.execute_script("""
        const {S, lib} = window.__kobarin;
        S.selected.clear();
        for (const b of window.__kobarin.model.viewRows(S).rows) if (b.file.startsWith('Long Artist')) S.selected.add(b.file);
        lib.render();
        document.querySelector('#main tr[data-key] input.sel').focus();
    """)
    opener = active(driver)
    ActionChains(driver).key_down(Keys.CONTROL).send_keys(Keys.BACKSPACE).key_up(Keys.CONTROL).perform()
    ok = wait_for(driver, "return !!document.querySelector('#scrim .sheet') && !document.querySelector('#scrim').hidden", 3)
    name = driver.execute_script("""
        const d = document.querySelector('#scrim [role=dialog]');
        const id = d && d.getAttribute('aria-labelledby');
        return id && document.getElementById(id) ? document.getElementById(id).textContent : null;""")
    check("the Trash sheet opens, named by its title", bool(ok) and name == "Move 2 files to the Trash?", str(name))
    check("the sheet takes the focus", in_sheet(driver), active(driver))
    # The page behind turns inert in the frame after the sheet's first.
    wait_for(driver, "return ['#toolbar', '#sidebar', '#main', '#statusbar'].every(s => document.querySelector(s).closest('[inert]'))", 3)
    inert = driver.execute_script("return ['#toolbar', '#sidebar', '#main', '#statusbar'].map(s => !!document.querySelector(s).closest('[inert]'))")
    check("the toolbar, sidebar, list and status bar behind it are inert", all(inert), str(inert))
    tails = driver.execute_script("return Array.from(document.querySelectorAll('#scrim .trash-file .cut-tail'), t => t.textContent)")
    check("the Trash list keeps the ends of long names in sight",
          len(tails) == 2 and all(t.endswith("].cbz") for t in tails) and len(set(tails)) == 2, str(tails))
    settle(driver)
    both_themes(driver, os.path.join(shots, "trash-sheet.png"))
    # The paste field can't be reached: a click, a script's focus, Tab and Shift+Tab stay inside.
    try:
        driver.find_element(By.ID, "paste").click()
    except Exception:
        pass
    driver.execute_script("document.querySelector('#paste').focus()")
    check("clicking or focusing the paste field leaves the focus in the sheet", in_sheet(driver), active(driver))
    press(driver, "123456")
    outside = []
    for n in range(6):
        press(driver, Keys.TAB)
        if not in_sheet(driver):
            outside.append(("tab", n, active(driver)))
    for n in range(4):
        shift_tab(driver)
        if not in_sheet(driver):
            outside.append(("shift-tab", n, active(driver)))
    check("Tab and Shift+Tab cycle inside the sheet", not outside, str(outside))
    # Return on Cancel cancels.
    driver.execute_script("document.querySelector('#trash-cancel').focus()")
    press(driver, Keys.RETURN)
    closed = wait_for(driver, "return document.querySelector('#scrim').hidden", 3)
    check("Return on Cancel cancels the Trash", bool(closed) and os.path.exists(os.path.join(ws, "library", long_jp)))
    check("closing the sheet gives the focus back", active(driver) == opener, f"{active(driver)} / {opener}")
    # Escape closes it too.
    ActionChains(driver).key_down(Keys.CONTROL).send_keys(Keys.BACKSPACE).key_up(Keys.CONTROL).perform()
    wait_for(driver, "return !document.querySelector('#scrim').hidden", 3)
    press(driver, Keys.ESCAPE)
    check("Escape closes the sheet and moves nothing",
          bool(wait_for(driver, "return document.querySelector('#scrim').hidden", 3)) and
          os.path.exists(os.path.join(ws, "library", long_jp)))
    # Return with the focus on the sheet's list confirms.
    ActionChains(driver).key_down(Keys.CONTROL).send_keys(Keys.BACKSPACE).key_up(Keys.CONTROL).perform()
    wait_for(driver, "return !document.querySelector('#scrim').hidden", 3)
    driver.execute_script("document.querySelector('#scrim .trash-files').focus()")
    press(driver, Keys.RETURN)
    gone = wait_for(driver, "return !document.querySelector(`#main [data-key^='Long Artist']`)", 5)
    check("Return inside the sheet, off its buttons, confirms", bool(gone) and not os.path.exists(os.path.join(ws, "library", long_jp)))
    wait_for(driver, "return document.querySelector('#toast .toast-action')", 3)
    driver.find_element(By.CSS_SELECTOR, "#toast .toast-action").click()
    check("Undo puts them back", bool(wait_for(driver, "return document.querySelector('#toast').textContent.startsWith('Put back')", 5)) and
          os.path.exists(os.path.join(ws, "library", long_jp)))


def test_hit_targets(driver, shots, size):
    misses = driver.execute_script("""
        const out = [];
        const sb = document.querySelector('#sidebar');
        for (const b of document.querySelectorAll('#sidebar button')) {
          b.scrollIntoView({block: 'nearest'});
          const r = b.getBoundingClientRect();
          const x = r.left + r.width / 2, y = r.top + r.height / 2;
          const hit = document.elementFromPoint(x, y);
          if (!hit || !(hit === b || b.contains(hit))) out.push([b.id || b.dataset.view, hit ? (hit.id || hit.tagName) : null]);
        }
        sb.scrollTop = 0;
        return out;""")
    check(f"every sidebar button takes a click at its centre ({size})", not misses, str(misses))
    foot = driver.execute_script("""
        const sb = document.querySelector('#sidebar').getBoundingClientRect();
        return ['#ws-reveal', '#ws-switch', '#open-settings', '[data-view=activity]'].every(s => {
          const r = document.querySelector('#sidebar ' + s).getBoundingClientRect();
          return r.top >= sb.top && r.bottom <= sb.bottom; });""")
    check(f"Jobs, Settings and the workspace buttons stay in view without scrolling ({size})", foot is True)
    sideways = driver.execute_script("""
        const sb = document.querySelector('#sidebar'), sc = document.querySelector('#scroller');
        return {sidebar: sb.scrollWidth - sb.clientWidth, list: sc ? sc.scrollWidth - sc.clientWidth : 0};""")
    check(f"neither the sidebar nor the list scrolls sideways ({size})", sideways["sidebar"] <= 0 and sideways["list"] <= 0, str(sideways))


def test_setup_failure(driver, shots):
    """The banner's Install now with a set-up that can't start: it says it runs, then that it
    failed, and leads to the log."""
    go_view(driver, "ready")
    now = driver.execute_script("""
        const b = document.querySelector('#main .banner [data-act=setup]');
        if (!b) return null;
        b.click();
        return [window.__kobarin.S.setupRunning, document.querySelector('#main .banner [data-act=setup]').textContent];""")
    check("Install now reads Installing… while the set-up runs", now == [True, "Installing…"], str(now))
    toast = wait_for(driver, "const t = document.querySelector('#toast'); return !t.hidden && /^(Setup didn|Couldn't start the set-up)/.test(t.textContent) && t.textContent", 30)
    check("a failed set-up says so in a toast that leads to its log", bool(toast) and toast.endswith("Show log"),
          str(toast) + " " + str(driver.execute_script("const S = window.__kobarin.S; return [S.setupRunning, S.setupLog.slice(-4), document.querySelector('#toast').textContent]")))
    banner = driver.execute_script("return document.querySelector('#main .banner')?.textContent")
    check("the banner offers the log and another try", "Show log" in str(banner) and "Try again" in str(banner), str(banner))
    driver.execute_script("document.querySelector('#toast .toast-action').click()")
    info = wait_for(driver, """
        const s = document.querySelector('#scrim .sheet');
        const log = s && s.querySelector('pre.setup-log');
        return log && !document.querySelector('#scrim').hidden && {title: s.querySelector('.sheet-title').textContent, log: log.textContent};""", 5)
    check("the toast's Show log opens the Settings sheet at the set-up's log",
          bool(info) and info["title"] == "Settings" and "✗" in info["log"], str(info)[:300])
    settle(driver)
    both_themes(driver, os.path.join(shots, "setup-log.png"))
    press(driver, Keys.ESCAPE)
    check("Escape closes the log", bool(wait_for(driver, "return document.querySelector('#scrim').hidden", 3)))


def test_title_strip(driver):
    area = page(driver, "return await kobarin.window.buttonsArea()")
    title = driver.execute_script("const r = document.querySelector('.win-title').getBoundingClientRect(); return [r.left, r.top, r.right, r.bottom]")
    ok = bool(area) and area["width"] > 0 and title[0] >= area["x"] + area["width"] + 4
    check("the title strip keeps clear of the window's own buttons", ok, f"buttons {area}, title {title}")


class LibraryKeysTest(WindowTestCase):
    @classmethod
    def setUpClass(cls):
        base = tempfile.mkdtemp(dir=os.environ.get("HOME"))
        cls.ws, cls.names = make_workspace(base)
        # A set-up that can't fetch its runtime fails at once, and never reaches the network.
        os.environ["KOBARIN_RUNTIME_URL"] = "file://" + os.path.join(base, "no-such-runtime.tar.gz")
        os.environ["KOBARIN_RUNTIME_SHA256"] = "0" * 64
        start_window(cls, cls.args.app, cls.ws, len(cls.names))

    def test_locale(self):
        test_locale_sort(self.driver, self.names)

    def test_isolation(self):
        test_isolation(self.driver)

    def test_title(self):
        test_title_strip(self.driver)

    def test_targets(self):
        test_hit_targets(self.driver, self.args.shots, "default size")

    def test_keyboard(self):
        test_list_keyboard(self.driver, self.args.shots)

    def test_sight(self):
        test_rows_in_sight(self.driver, self.args.shots)

    def test_cards(self):
        test_grid_cards(self.driver)

    def test_grid_width(self):
        test_grid_width(self.driver)

    def test_frost(self):
        test_one_frost(self.driver, self.args.shots)

    def test_trash(self):
        test_trash_sheet(self.driver, self.ws, self.args.shots)

    def test_setup(self):
        test_setup_failure(self.driver, self.args.shots)

    def test_small(self):
        set_size(self.driver, 860, 560)
        test_hit_targets(self.driver, self.args.shots, "860 x 560")
        both_themes(self.driver, os.path.join(self.args.shots, "library-small.png"))


if __name__ == "__main__":
    sys.exit(run_tests(LibraryKeysTest, ("--only", {"help": "run one test method (test_keyboard or keyboard)"})))
