#!/usr/bin/python3
"""The job queue in the real window, with the stand-in engine and downloader installed in the
workspace's system folder: a pasted pair of gallery ids becomes a download and then books;
three translations on a machine of 16 GiB run two at a time; Pause, Resume, Stop and Retry;
the notification of a queue that ended with failures; the application killed during a run
leaves no engine behind and its queue comes back paused; two CBZ files dropped onto the window
join the library; a book dragged out arrives as its file. Screenshots of the Jobs view, the
status bar and the popover go to the screenshot folder, light and dark (see both_themes).

Run by run-window-test.sh (KOBARIN_WINDOW_SCRIPT=jobs_test.py)."""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import WindowTestCase, start_window, run_tests, both_themes, check, drag_pointer, xdotool, page, quit_quietly, start_driver, wait_for, wait_for_app, go_view, settle, wait_for_helper_window, wait_for_value, wait_until  # noqa: E402
from library_test import make_cbz, set_tags, file_tags, shown  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FAKES = os.path.join(HERE, "..", "fakes")

BOOKS = [
    ("Artist A - One [JP].cbz", (200, 60, 60)),
    ("Artist B - Two [JP].cbz", (60, 120, 200)),
    ("Artist C - Three [JP].cbz", (60, 170, 90)),
    ("Artist D - Fails [JP].cbz", (150, 80, 190)),
    ("Artist E - Five [JP].cbz", (200, 160, 60)),
]


def install(src, dst):
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    shutil.copy(src, dst)
    os.chmod(dst, 0o755)


def prepare(app, base):
    """The application in a prefix of its own whose engine folder holds the stand-in engine, and
    a workspace whose system folder has the stand-in interpreter, engine and downloader."""
    prefix = os.path.join(base, "prefix")
    exe = os.path.join(prefix, "bin", "kobarin")
    os.makedirs(os.path.dirname(exe))
    try:
        os.link(app, exe)
    except OSError:
        shutil.copy2(app, exe)
    # The watchdog beside the application, as installed: it ends the runs' groups when the
    # application is killed.
    install(watchdog_of(app), os.path.join(prefix, "bin", "kobarin-watchdog"))
    engine = os.path.join(FAKES, "jobs", "batch_translate.py")
    install(engine, os.path.join(prefix, "share", "kobarin", "engine", "batch_translate.py"))
    ws = os.path.join(base, "Jobs Library")
    for d in ("library", "translated"):
        os.makedirs(os.path.join(ws, d))
    now = time.time()
    for i, (name, colour) in enumerate(BOOKS):
        p = os.path.join(ws, "library", name)
        make_cbz(p, colour, pages=4 if "Fails" not in name else 3)
        os.utime(p, (now - i * 60, now - i * 60))
    set_tags(os.path.join(ws, "library", BOOKS[0][0]), ["Red\n6"])
    system = os.path.join(ws, "system")
    python = os.path.join(system, "venv-translator", "bin", "python")
    os.makedirs(os.path.dirname(python))
    os.makedirs(os.path.join(system, "manga-image-translator"))  # the engine's working folder
    with open(python, "w") as f:
        f.write('#!/bin/sh\nexec /usr/bin/python3 "$@"\n')
    os.chmod(python, 0o755)
    install(engine, os.path.join(system, "batch_translate.py"))
    install(os.path.join(FAKES, "jobs", "doujinshi-dl"), os.path.join(system, "venv-downloader", "bin", "doujinshi-dl"))
    record = os.path.join(base, "record")
    os.makedirs(record)
    pace(record, 0.3)
    os.environ.update({
        "FAKE_ENGINE_MODE": "book", "FAKE_PAGE_SECS_FILE": os.path.join(record, "page-secs"), "FAKE_DL_CBZ": "1", "KOBARIN_FAKE_RECORD": record,
        "FAKE_ENGINE_HELPER": os.path.join(record, "helper"), "FAKE_LOG_LINES_FILE": os.path.join(record, "log-lines"),
        "PATH": os.path.join(FAKES, "desktop") + os.pathsep + os.environ.get("PATH", ""),
    })
    return exe, ws, record


def watchdog_of(app):
    """kobarin-watchdog of the build the application comes from, found as the application finds it."""
    d = os.path.dirname(os.path.abspath(app))
    for _ in range(3):
        w = os.path.join(d, "kobarin-watchdog")
        if os.access(w, os.X_OK):
            return w
        d = os.path.dirname(d)
    raise SystemExit(f"no kobarin-watchdog near {app}")


def pace(record, secs):
    """Seconds a page takes the stand-in engine from its next run on."""
    with open(os.path.join(record, "page-secs"), "w") as f:
        f.write(str(secs))


def js(driver, script, *args):
    return driver.execute_script(script, *args)


def states(driver):
    return js(driver, "return window.__kobarin.S.jobs.filter(j => j.type === 'translate').map(j => [j.jid, j.state])")


def status_text(driver):
    return js(driver, "return document.querySelector('#statusbar').textContent")


def toast_text(driver):
    return js(driver, "const t = document.querySelector('#toast'); return t.hidden ? '' : t.textContent")


def shot(driver, shots, name, dark=True):
    """A screenshot, and its dark twin unless `dark` is False: switching the theme takes a few
    seconds on a loaded machine, more than a run paced for the checks after it can spare."""
    settle(driver)
    path = os.path.join(shots, f"{name}.png")
    if dark:
        both_themes(driver, path)
    else:
        driver.save_screenshot(path)


def status_shot(driver, shots, name, dark=True):
    """The status bar alone, cut from a whole-window screenshot."""
    from PIL import Image
    import io

    def take(path):
        png = driver.get_screenshot_as_png()
        r = js(driver, "const r = document.querySelector('#statusbar').getBoundingClientRect();"
                       " return [r.left, r.top, r.right, r.bottom, window.devicePixelRatio]")
        k = r[4] or 1
        img = Image.open(io.BytesIO(png)).crop((int(r[0] * k), int(r[1] * k), int(r[2] * k), int(r[3] * k)))
        img.save(path)
    path = os.path.join(shots, f"status-{name}.png")
    if dark:
        both_themes(driver, path, take)
    else:
        take(path)


def small_shots(driver, shots):
    """The Jobs view and the popover of a long paste at the smallest window, and drag pictures."""
    size = js(driver, "return [innerWidth, innerHeight]")
    # The preview panel holds the window to 1290 wide; 860 is the smallest without it.
    had_preview = js(driver, "return !!window.__kobarin.S.previewOpen")
    if had_preview:
        js(driver, "document.querySelector('#preview-toggle').click()")
        wait_for(driver, "return !window.__kobarin.S.previewOpen", 3)
    page(driver, "await kobarin.window.setSize(860, 560);")
    small = wait_for(driver, "return Math.abs(innerWidth - 860) <= 2 && Math.abs(innerHeight - 560) <= 2", 5)
    check("the window is 860 x 560 for the small shots", bool(small), str(js(driver, "return [innerWidth, innerHeight]")))
    go_view(driver, "activity")
    shot(driver, shots, "jobs-860")
    field = driver.find_element(By.ID, "paste")
    field.click()
    ids = " ".join(str(500000 + i) for i in range(300)) + " 402715"
    js(driver, "const f = document.querySelector('#paste'); const dt = new DataTransfer(); dt.setData('text/plain', arguments[0]);"
               " f.dispatchEvent(new ClipboardEvent('paste', {clipboardData: dt, bubbles: true, cancelable: true}));", ids)
    wait_for(driver, "return !document.querySelector('#paste-pop').hidden")
    shot(driver, shots, "download-popover-860")
    drawn = js(driver, "return document.querySelectorAll('#paste-pop .chip').length")
    js(driver, "const b = document.querySelector('#paste-pop .pop-chips'); b.scrollTop = b.scrollHeight; b.dispatchEvent(new Event('scroll'));")
    more = wait_for(driver, f"return document.querySelectorAll('#paste-pop .chip').length > {drawn}", 3)
    check("a long paste draws its first chips and more as the box scrolls", drawn < 301 and bool(more), f"{drawn} {more}")
    js(driver, "while (document.querySelector('#paste-pop .chip-more'))"
               " document.querySelector('#paste-pop .chip-more').click();")
    ids_shown = js(driver, "return Array.from(document.querySelectorAll('#paste-pop .chip-id'), c => c.textContent)")
    check("every pasted id can be reached", len(ids_shown) == 301 and ids_shown[-1] == "402715", str(len(ids_shown)))
    field.send_keys(Keys.ESCAPE)
    for i, name in enumerate(("Artist A - One [JP].cbz", "[402715][Fake Artist][Gallery 402715].cbz")):
        def take(path, name=name):
            url = driver.execute_async_script("""
                const done = arguments[arguments.length - 1];
                const K = window.__kobarin; const b = K.S.books.find(b => b.file === arguments[0]);
                if (!b) return done('');
                K.dragImage(b).then(done, (e) => done(''));""", name)
            if url.startswith("data:image/png;base64,"):
                import base64
                with open(path, "wb") as f:
                    f.write(base64.b64decode(url.split(",", 1)[1]))
        both_themes(driver, os.path.join(shots, f"drag-picture-{i + 1}.png"), take)
    page(driver, "await kobarin.window.setSize(%d, %d);" % tuple(size))
    if had_preview:
        js(driver, "document.querySelector('#preview-toggle').click()")


def queue_books(driver, files, preset="JP"):
    """Selects the books in To Translate and queues them with a preset from the floating card."""
    go_view(driver, "ready")
    js(driver, "const S = window.__kobarin.S; S.selected.clear(); for (const f of arguments[0]) S.selected.add(f);"
               " window.__kobarin.lib.render();", files)
    wait_for(driver, "return !!document.querySelector('#floatcard .split-go')", 5)
    settle(driver)
    js(driver, "const p = document.querySelector('#floatcard .split-pick'); p.value = arguments[0];"
               " document.querySelector('#floatcard .split-go').click();", preset)


def card_button(driver, jid, label):
    return js(driver, "const c = document.querySelector(`.job-card[data-jid='${arguments[0]}']`);"
                      " const b = c && Array.from(c.querySelectorAll('.jc-btns button')).find(b => b.textContent === arguments[1]);"
                      " if (b) b.click(); return !!b;", jid, label)


def test_downloads(driver, ws, shots):
    field = driver.find_element(By.ID, "paste")
    field.click()
    field.send_keys("https://gallery.example/g/402715/ 402715 618033")
    title = wait_for(driver, "return !document.querySelector('#paste-pop').hidden && document.querySelector('.pop-title').textContent")
    check("the popover counts the new galleries", title == "2 books to download", str(title))
    note = js(driver, "return document.querySelector('.pop-note').textContent")
    check("a repeated id is merged and said so", note == "1 duplicate merged", str(note))
    check("the field's paste keeps each id once", js(driver, "return Array.from(document.querySelectorAll('.chip-id'), c => c.textContent)")
          == ["402715", "618033"])
    shot(driver, shots, "download-popover")
    field.send_keys(Keys.RETURN)
    done = wait_for(driver, "return window.__kobarin.S.jobs.some(j => j.type === 'download' && j.state === 'done') &&"
                            " window.__kobarin.S.books.filter(b => b.file.includes('[Fake Artist]')).length === 2", 15)
    names = js(driver, "return window.__kobarin.S.books.map(b => b.file)")
    check("a download job runs and its books appear", done and "[402715][Fake Artist][Gallery 402715].cbz" in names and
          "[618033][Fake Artist][Gallery 618033].cbz" in names, str(names))
    t = wait_for(driver, "return document.querySelector('#toast').textContent.startsWith('Downloaded') && document.querySelector('#toast').textContent", 5)
    check("the toast says how many books came", t == "Downloaded 2 books.", str(t))
    # The same ids again: all known now; Return does nothing, only Re-download Anyway would.
    field.click()
    field.send_keys("402715 618033")
    title = wait_for(driver, "return document.querySelector('.pop-title')?.textContent")
    buttons = js(driver, "return Array.from(document.querySelectorAll('.pop-foot button'), b => b.textContent)")
    check("galleries already in the library are said so", title == "All 2 are already in your library" and
          buttons == ["Cancel", "Re-download Anyway"], f"{title} {buttons}")
    field.send_keys(Keys.RETURN)
    time.sleep(0.3)  # a span: a job queued by the Return would be in the list by now
    n = js(driver, "return window.__kobarin.S.jobs.filter(j => j.type === 'download').length")
    check("Return queues nothing when every id is known", n == 1, str(n))
    shot(driver, shots, "download-popover-known")
    field.send_keys(Keys.ESCAPE)
    check("Escape clears the field and the popover", js(driver, "return document.querySelector('#paste').value === '' &&"
                                                               " document.querySelector('#paste-pop').hidden"))


def test_queue(driver, ws, record, shots):
    js(driver, "window.__kobarin.S.memoryGb = 16")
    pace(record, 4)  # runs long enough to pause and stop them on a busy machine
    a, b, c, d = (n for n, _ in BOOKS[:4])
    queue_books(driver, [a, b, c])
    two = wait_for(driver, "return window.__kobarin.S.jobs.filter(j => j.state === 'running').length === 2", 5)
    time.sleep(0.3)  # a span: the third book stays queued, it doesn't start a moment later
    st = states(driver)
    check("16 GiB: two books run, the third waits", two and [s for _, s in st] == ["running", "running", "queued"],
          str(st) + str(js(driver, "return window.__kobarin.S.jobs.map(j => [j.error, j.log.slice(-6)])")))
    wait_for(driver, "return document.querySelector('#statusbar').textContent.includes('pages')", 5)
    text = status_text(driver)
    check("the status bar sums the running books", text.startswith("Translating 2 books · ") and "1 queued" in text, text)
    status_shot(driver, shots, "two-running", dark=False)
    go_view(driver, "activity")
    wait_for(driver, "return document.querySelector('.job-card.running .jc-facts')?.textContent.includes('Page')", 5)
    heads = js(driver, "return Array.from(document.querySelectorAll('.job-sec h2'), h => h.textContent)")
    check("Jobs lists Running, Up next and the finished download", heads == ["Running", "Up next", "Finished"], str(heads))
    shot(driver, shots, "jobs-running", dark=False)

    # Pause: both go back to the front of the queue in their order.
    js(driver, "Array.from(document.querySelectorAll('#main .mh-tools button')).find(b => b.textContent === 'Pause queue').click()")
    paused = wait_for(driver, "return window.__kobarin.S.jobs.every(j => j.type !== 'translate' || j.state === 'queued')", 10)
    check("Pause queue returns the running books to the queue", paused, str(states(driver)))
    order = js(driver, "return Array.from(document.querySelectorAll('.job-sec[data-sec=queued] .job-card'), c => Number(c.dataset.jid))")
    check("they keep their order at the front", order == sorted(order) and len(order) == 3, str(order))
    banner = js(driver, "return document.querySelector('#main .banner')?.textContent")
    check("the paused banner shows", banner == "The translation queue is paused. Resume it to carry on where each book stopped.", str(banner))
    shot(driver, shots, "jobs-paused")
    first_two = [j for j, _ in states(driver)][:2]
    js(driver, "Array.from(document.querySelectorAll('#main .mh-tools button')).find(b => b.textContent === 'Resume queue').click()")
    wait_for(driver, "return window.__kobarin.S.jobs.filter(j => j.state === 'running').length === 2", 5)
    running = [j for j, s in states(driver) if s == "running"]
    check("Resume restarts them first", running == first_two, f"{running} {first_two}")

    # Stop one: failed, stopped, Resume offered.
    card_button(driver, first_two[1], "Stop")
    stopped = wait_for(driver, f"return window.__kobarin.S.jobs.some(j => j.jid === {first_two[1]} && j.state === 'failed')", 10)
    err = js(driver, f"return window.__kobarin.S.jobs.find(j => j.jid === {first_two[1]}).error")
    offered = js(driver, f"return Array.from(document.querySelectorAll(\".job-card[data-jid='{first_two[1]}'] .jc-btns button\"), b => b.textContent)")
    check("Stop fails the job with its words and offers Resume", stopped and err == "Stopped. Retry to start this book again." and
          "Resume" in offered, f"{err} {offered}")
    check("a stopped job is no failure badge", "failed" not in status_text(driver), status_text(driver))
    pace(record, 0.3)
    card_button(driver, first_two[1], "Resume")
    done = wait_for(driver, "return window.__kobarin.S.jobs.filter(j => j.type === 'translate').every(j => j.state === 'done')", 60)
    check("every book is translated in the end", done, str(states(driver)))
    for name in (a, b, c):
        out = os.path.join(ws, "translated", name.replace("[JP]", "[EN (AI)]"))
        check(f"the translation of {name} is in translated/", os.path.exists(out))
    # The tag is copied once the page has the new library, just after the job shows as done.
    translated_a = os.path.join(ws, "translated", a.replace("[JP]", "[EN (AI)]"))
    deadline = time.time() + 10
    while "Red\n6" not in (tags := file_tags(translated_a)) and time.time() < deadline:
        time.sleep(0.1)
    check("the translation carries its source's colour tag", "Red\n6" in tags, str(tags))
    # Notifications are the notification server's Notify call, made with gdbus.
    note = os.path.join(record, "gdbus")
    deadline = time.time() + 5
    while not (os.path.exists(note) and "['Translation queue finished']" in open(note).read()) and time.time() < deadline:
        time.sleep(0.1)
    check("the queue's end is notified", os.path.exists(note) and "['Translation queue finished']" in open(note).read())

    # A book that fails: its issues, kept page and error; the queue ends with failures.
    pace(record, 0.3)
    queue_books(driver, [d])
    failed = wait_for(driver, f"return window.__kobarin.S.jobs.some(j => j.file === {d!r} && j.state === 'failed')", 30)
    go_view(driver, "activity")
    err = js(driver, "return document.querySelector('.job-card.failed .jc-facts .err')?.textContent")
    check("a failed run shows the engine's last error", failed and err == "The translator gave up on this book", str(err))
    issues = js(driver, "return document.querySelector('.job-card.failed .jc-issues')?.textContent || ''")
    check("the card lists the kept page and the grouped warning", "Not translated (1)" in issues and "Timeouts" in issues and
          "while translating pages 2" in issues, issues)
    js(driver, "const b = document.querySelector('.job-card.failed .jc-foot button'); if (b) b.click();")
    shot(driver, shots, "jobs-failed")
    check_kept_page_chip(driver, shots)
    status_shot(driver, shots, "failed")
    text = open(note).read() if os.path.exists(note) else ""
    check("the notification says the queue ended with failures", "['Translation queue finished with errors']" in text and
          "['0 books translated, 1 failed.']" in text, text)
    check("the status bar counts the failure", "1 job failed" in status_text(driver), status_text(driver))
    # Retry…: back to To Translate with the book selected.
    jid = js(driver, "return window.__kobarin.S.jobs.find(j => j.state === 'failed').jid")
    card_button(driver, jid, "Retry…")
    sel = wait_for_value(lambda: js(driver, "return [window.__kobarin.S.view, Array.from(window.__kobarin.S.selected)]"),
                         ["ready", [d]])
    check("Retry… selects the book in To Translate", sel == ["ready", [d]], str(sel))
    check("and says what to do", toast_text(driver) == "Pick a preset in the bar over the list, then Retry.", toast_text(driver))
    js(driver, "document.querySelector('#floatcard .split-pick').value = 'JP'; document.querySelector('#floatcard .split-go').click()")
    again = wait_for(driver, f"return window.__kobarin.S.jobs.filter(j => j.file === {d!r}).length === 2", 5)
    check("retrying queues the book as a new job", again)
    wait_for(driver, f"return window.__kobarin.S.jobs.filter(j => j.file === {d!r}).every(j => j.state === 'failed')", 30)


FLASHED = ("const f = document.querySelector('#pv-pages .pv-page.flash'), a = document.querySelector('#pv-pages');"
           " if (!f) return null; const r = f.getBoundingClientRect(), v = a.getBoundingClientRect();"
           " return [Number(f.dataset.i), r.top >= v.top - 2 && r.top < v.bottom]")


def check_kept_page_chip(driver, shots):
    """A failed book's kept-page chip shows that page in the preview with a flash, every time."""
    for attempt in ("first", "second"):
        go_view(driver, "activity")
        js(driver, "document.querySelectorAll('#pv-pages .pv-page.flash').forEach(p => p.classList.remove('flash'))")
        chip = js(driver, "return document.querySelector('.job-card.failed .page-chip')")
        check(f"the failed book offers its kept page ({attempt} click)", chip is not None)
        if chip is None:
            return
        js(driver, "arguments[0].click()", chip)
        shown = wait_for(driver, FLASHED, 10)
        check(f"the chip scrolls the preview to the kept page and flashes it ({attempt} click)",
              bool(shown) and shown[0] > 0 and shown[1], str(shown))
    shot(driver, shots, "jobs-kept-page")
    go_view(driver, "activity")


LOG_STATE = """
const j = window.__kobarin.S.jobs.find(j => j.jid === arguments[0]);
const box = document.querySelector(`.job-card[data-jid="${arguments[0]}"] .jc-log`);
if (!j || !box) return null;
const lines = box.querySelectorAll('.jl');
const last = lines[lines.length - 1];
const b = box.getBoundingClientRect();
const mid = document.elementFromPoint(b.left + 30, b.top + box.clientHeight / 2);
const line = mid && mid.closest('.jl');
return {kept: j.log.length, seq: j.logSeq, elements: lines.length, last: last && last.textContent, entry: j.log.at(-1).t,
        gap: b.top + box.clientTop + box.clientHeight - (last ? last.getBoundingClientRect().bottom : 0),
        top: box.scrollTop, end: box.scrollHeight - box.clientHeight, mid: line && line.textContent,
        midTop: line && line.getBoundingClientRect().top - b.top, selected: getSelection().toString()};
"""


HEAD_LAYERS = """
const h = document.querySelector('#main .main-head.float');
return ['::before', '::after'].filter(p => getComputedStyle(h, p).content !== 'none').length;
"""


def scrolled_shot(driver, shots):
    """The Jobs view at its top has no frosted layers under its head; scrolled, it has both."""
    js(driver, "const s = document.querySelector('#jobs-scroller'); s.scrollTop = 0; s.dispatchEvent(new Event('scroll'));")
    at_top = wait_for_value(lambda: js(driver, HEAD_LAYERS), 0, 3)
    js(driver, "const s = document.querySelector('#jobs-scroller'); s.scrollTop = 130; s.dispatchEvent(new Event('scroll'));")
    scrolled = wait_for_value(lambda: js(driver, HEAD_LAYERS), 2, 3)
    check("the Jobs head is frosted only while the view is scrolled", at_top == 0 and scrolled == 2, f"{at_top} {scrolled}")
    shot(driver, shots, "jobs-scrolled")
    js(driver, "const s = document.querySelector('#jobs-scroller'); s.scrollTop = 0; s.dispatchEvent(new Event('scroll'));")


def log_state(driver, jid):
    """The unfolded log's figures once two frames have passed."""
    driver.execute_async_script("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(done));")
    return js(driver, LOG_STATE, jid)


def start_loud_run(driver, record, lines, secs):
    """Queues a run whose engine logs `lines` lines at once and then works for `secs` seconds;
    answers its job id once every line has come in (None when it didn't start)."""
    lines_file = os.path.join(record, "log-lines")
    with open(lines_file, "w") as f:
        f.write(str(lines))
    pace(record, secs)
    book = "Artist D - Fails [JP].cbz"  # nothing after this needs it
    try:
        queue_books(driver, [book])
        jid = wait_for(driver, f"return window.__kobarin.S.jobs.find(j => j.file === {book!r} && j.state === 'running')?.jid", 10)
        wait_for(driver, f"return window.__kobarin.S.jobs.find(j => j.jid === {jid})?.logSeq >= {lines}", 15)
    finally:
        os.remove(lines_file)
    check("a run that logs a lot starts", bool(jid))
    return jid


def test_long_log(driver, record, shots):
    """A run that logs 3,500 lines at once: its unfolded log keeps 3,000, holds only the lines in
    sight as elements with the last one at the bottom, and while more lines come in keeps a reader
    who scrolled up on the same lines, with their selection, and follows the end again once
    scrolled back down. What is selected is copied as lines."""
    # Pages slow enough that the run still goes on through every step below on a loaded machine.
    jid = start_loud_run(driver, record, 3500, 8)
    if not jid:
        return
    go_view(driver, "activity")
    js(driver, f"document.querySelector('.job-card[data-jid=\"{jid}\"] .jc-foot button').click()")
    deadline = time.time() + 5
    while (st := log_state(driver, jid)) and st["last"] != st["entry"] and time.time() < deadline:
        pass
    check("the log keeps its last 3,000 lines", st and st["kept"] == 3000, str(st))
    check("an unfolded log of 3,000 lines holds only a screenful of elements", st and 15 <= st["elements"] <= 30, str(st))
    check("and shows its last line at the bottom", st and st["last"] == st["entry"] and 0 <= st["gap"] <= 8, str(st))
    shot(driver, shots, "jobs-log")
    scrolled_shot(driver, shots)

    # Scrolled up into the middle, three lines selected: lines keep coming (each page logs some).
    js(driver, f"""const box = document.querySelector('.job-card[data-jid="{jid}"] .jc-log'); box.scrollTop = 20000;""")
    before = log_state(driver, jid)
    picked = js(driver, """
        const box = document.querySelector(`.job-card[data-jid="${arguments[0]}"] .jc-log`);
        const b = box.getBoundingClientRect();
        const first = document.elementFromPoint(b.left + 30, b.top + box.clientHeight / 2).closest('.jl');
        const third = first.nextElementSibling.nextElementSibling;
        const r = document.createRange();
        r.setStart(first.firstChild, 0);
        r.setEnd(third.firstChild, third.firstChild.length);
        getSelection().removeAllRanges();
        getSelection().addRange(r);
        return [first.textContent, first.nextElementSibling.textContent, third.textContent];""", jid)
    grew = wait_for(driver, f"return window.__kobarin.S.jobs.find(j => j.jid === {jid}).logSeq > {before['seq']}", 8)
    after = log_state(driver, jid)
    check("a reader scrolled up keeps the same lines in the same place while lines come in",
          grew and after["mid"] == before["mid"] and abs(after["midTop"] - before["midTop"]) < 1 and after["top"] < after["end"] - 8,
          f"{before} {after}")
    check("and the selection in them", after["selected"] == "\n".join(picked), f"{after['selected']!r} {picked}")
    driver.find_element(By.CSS_SELECTOR, f'.job-card[data-jid="{jid}"] .jc-log').send_keys(Keys.CONTROL, "c")
    copied = page(driver, "return await window.webkit.messageHandlers.kobarin.postMessage(JSON.stringify({op: 'shell', call: 'test.clipboardText', args: {}})).then(a => a.ok);")
    check("copying gives the selected lines", copied == "\n".join(picked), repr(copied))

    # Back at the end, the box follows the new lines again.
    js(driver, f"""const box = document.querySelector('.job-card[data-jid="{jid}"] .jc-log'); box.scrollTop = box.scrollHeight;""")
    seq = log_state(driver, jid)["seq"]
    wait_for(driver, f"return window.__kobarin.S.jobs.find(j => j.jid === {jid}).logSeq > {seq}", 8)
    deadline = time.time() + 3
    while (st := log_state(driver, jid)) and st["last"] != st["entry"] and time.time() < deadline:
        pass
    check("scrolled back down, it follows the end again", st["last"] == st["entry"] and 0 <= st["gap"] <= 8, str(st))
    card_button(driver, jid, "Stop")
    wait_for(driver, f"return window.__kobarin.S.jobs.find(j => j.jid === {jid}).state !== 'running'", 10)


SIGHT_WATCH = """
const box = document.querySelector(`.job-card[data-jid="${arguments[0]}"] .jc-log`);
const view = document.querySelector('#jobs-scroller').getBoundingClientRect();
if (window.__boxWatch) window.__boxWatch.disconnect();
window.__boxWrites = 0;
window.__boxWatch = new MutationObserver((list) => (window.__boxWrites += list.length));
window.__boxWatch.observe(box, {childList: true, subtree: true, attributes: true, characterData: true});
return {above: view.top - box.getBoundingClientRect().bottom, seq: window.__kobarin.S.jobs.find(j => j.jid === arguments[0]).logSeq};
"""


def test_log_out_of_sight(driver, record):
    """Every job's log unfolded and the view scrolled to its foot: the running job's log, far
    above, takes no writes at all while its lines come in, and scrolled back into sight it shows
    every line up to the last one at once."""
    jid = start_loud_run(driver, record, 1500, 2)
    if not jid:
        return
    go_view(driver, "activity")
    js(driver, "const K = window.__kobarin; for (const j of K.S.jobs) if (j.log.length) K.S.openLogs.add(j.jid); K.lib.render();")
    js(driver, "const s = document.querySelector('#jobs-scroller'); s.scrollTop = s.scrollHeight;")
    log_state(driver, jid)
    watch = js(driver, SIGHT_WATCH, jid)
    grew = wait_for(driver, f"return window.__kobarin.S.jobs.find(j => j.jid === {jid}).logSeq > {watch['seq']}", 5)
    time.sleep(0.4)  # a span: past the pace at which a log in sight takes its lines
    log_state(driver, jid)
    writes = js(driver, "return window.__boxWrites")
    check("a log scrolled far out of sight takes no writes while its lines come in",
          grew and watch["above"] > 200 and writes == 0, f"{watch} grew {grew}, {writes} writes")
    js(driver, "const s = document.querySelector('#jobs-scroller'); s.scrollTop = 0;")
    st = log_state(driver, jid)
    running = js(driver, f"return window.__kobarin.S.jobs.find(j => j.jid === {jid}).state")
    check("scrolled into sight it shows every line up to the last",
          running == "running" and st and st["last"] == st["entry"] and 0 <= st["gap"] <= 8 and st["top"] == st["end"] and st["elements"] <= 30,
          f"{running} {st}")
    js(driver, "if (window.__boxWatch) window.__boxWatch.disconnect();"
               " const K = window.__kobarin; K.S.openLogs.clear(); K.lib.render();")
    wait_for(driver, f"return window.__kobarin.S.jobs.find(j => j.jid === {jid}).state !== 'running'", 15)


def engines(ws):
    """Process ids of stand-in engines started for this workspace."""
    found = []
    script = os.path.join(ws, "system", "batch_translate.py")
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        if script.encode() in argv:
            try:
                with open(f"/proc/{pid}/stat") as f:
                    if f.read().rsplit(")", 1)[1].split()[0] == "Z":
                        continue
            except OSError:
                continue
            found.append(int(pid))
    return found


def app_pids(exe):
    out = []
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if os.readlink(f"/proc/{pid}/exe") == exe:
                    out.append(int(pid))
            except OSError:
                pass
    return out


def stat_of(pid):
    """(state, parent, group) of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[0], int(fields[1]), int(fields[2])
    except (OSError, IndexError, ValueError):
        return None


def alive(pid):
    st = stat_of(pid)
    return st is not None and st[0] != "Z"


def descendants(roots):
    """Every living process below `roots`, with its command line."""
    parent = {}
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            st = stat_of(int(pid))
            if st and st[0] != "Z":
                parent[int(pid)] = st[1]
    found, todo = {}, list(roots)
    while todo:
        p = todo.pop()
        for c, pp in parent.items():
            if pp == p and c not in found:
                try:
                    with open(f"/proc/{c}/cmdline", "rb") as f:
                        found[c] = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
                except OSError:
                    found[c] = "?"
                todo.append(c)
    return found


def saved_unfinished(ws, file):
    """Whether the saved job list holds a job for `file` that has not ended."""
    try:
        with open(os.path.join(ws, ".kobarin-jobs.json"), encoding="utf-8") as f:
            saved = json.load(f)
    except (OSError, ValueError):
        return False
    return any(j.get("file") == file and j.get("state") in ("queued", "running") for j in saved)


def test_kill_and_restart(driver, exe, ws, record, shots):
    """Answers the new driver: the old application is killed in the middle of a run.
    Every process it started must end with it: the engine and the helper the engine started (a
    page takes the engine 30 s, so it never learns of the end by writing to a closed pipe),
    the watchdog once its work is done, and the web engine's own processes."""
    pace(record, 30)
    helper_flag = os.path.join(record, "helper")
    open(helper_flag, "w").close()
    queue_books(driver, ["Artist E - Five [JP].cbz"])
    wait_for(driver, "return window.__kobarin.S.jobs.some(j => j.state === 'running')", 5)
    deadline = time.time() + 5
    while not (engines(ws) and os.path.exists(helper_flag + ".pid")) and time.time() < deadline:
        time.sleep(0.1)
    os.remove(helper_flag)
    check("an engine runs for the book", bool(engines(ws)))
    # The job list is saved with the book in it: that is what the restart finds.
    check("the job list is saved with the book in it", wait_until(lambda: saved_unfinished(ws, "Artist E - Five [JP].cbz")))
    with open(helper_flag + ".pid") as f:
        helper = int(f.read())
    apps = app_pids(exe)
    started = descendants(apps)
    watchdog = [p for p, cmd in started.items() if "kobarin-watchdog" in cmd]
    check("the application started its watchdog", len(watchdog) == 1, str(started))
    check("the engine's helper runs in the engine's group", helper in started and stat_of(helper)[2] == stat_of(engines(ws)[0])[2],
          str((helper, started)))
    for pid in apps:
        os.kill(pid, signal.SIGKILL)
    killed = time.time()
    # The watchdog's SIGTERM ends the stand-in at once; its SIGKILL would come 3 s later.
    while (engines(ws) or alive(helper)) and time.time() < killed + 3.5:
        time.sleep(0.05)
    gone_in = time.time() - killed
    left = engines(ws)
    check("killing the application ends its engine", not left, str(left))
    check("and the helper in the engine's group", not alive(helper), str(helper))
    check("within the watchdog's grace", gone_in < 3.5, f"{gone_in:.1f} s")
    while any(alive(p) for p in started) and time.time() < killed + 8:
        time.sleep(0.1)
    stayed = {p: cmd for p, cmd in started.items() if alive(p)}
    check("no process the application started is left", not stayed, str(stayed))
    for pid in list(left) + list(stayed) + ([helper] if alive(helper) else []):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    quit_quietly(driver)
    pace(record, 0.3)
    driver = start_driver(exe)
    driver.set_script_timeout(30)
    wait_for_app(driver)
    wait_for(driver, "return !document.querySelector('#app').hidden && window.__kobarin.S.books.length", 15)
    t = wait_for(driver, "const t = document.querySelector('#toast'); return !t.hidden && t.textContent", 5)
    check("after the restart the queue reminds of the book left", t == "1 book is still queued from last time. Resume the queue in Jobs.", str(t))
    st = js(driver, "const S = window.__kobarin.S; return [S.queuePaused, S.jobs.filter(j => j.state === 'queued').map(j => j.file)]")
    check("the queue is back, paused", st == [True, ["Artist E - Five [JP].cbz"]], str(st))
    go_view(driver, "activity")
    check("Jobs offers Resume queue", js(driver, "return Array.from(document.querySelectorAll('#main .mh-tools button'), b => b.textContent)") == ["Resume queue"])
    js(driver, "Array.from(document.querySelectorAll('#main .mh-tools button')).find(b => b.textContent === 'Resume queue').click()")
    done = wait_for(driver, "return window.__kobarin.S.jobs.filter(j => j.file === 'Artist E - Five [JP].cbz').at(-1).state === 'done'", 30)
    check("Resume carries the book to its end", done)
    return driver


def read_line(proc, seconds):
    import select
    ready, _, _ = select.select([proc.stdout], [], [], seconds)
    return proc.stdout.readline().strip() if ready else ""


def drag_grab_point(size):
    """Where the pointer is on the drag picture's window ((x, y) from its top left), found among the
    screen's windows by the picture's size (`size` is its pixel size, twice its size on screen)."""
    import re
    at = dict(kv.split(":") for kv in xdotool("getmouselocation").split()[:2])
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True, timeout=10).stdout
    for line in tree.splitlines():
        m = re.search(r"\s(\d+)x(\d+)\+(-?\d+)\+(-?\d+)", line)
        if m and int(m.group(1)) == size[0] // 2 and abs(int(m.group(2)) - size[1] / 2) <= 1:
            return int(at["x"]) - int(m.group(3)), int(at["y"]) - int(m.group(4))
    return None


def test_drop_and_drag(driver, ws, base):
    drops = [os.path.join(base, f"Dropped {i} [JP].cbz") for i in (1, 2)]
    for p in drops:
        make_cbz(p, (90, 90, 200))
    helper = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "dnd_helper.py"), *drops], stdout=subprocess.PIPE, text=True)
    try:
        check("the drag helper starts", helper.stdout.readline().strip() == "READY")
        wait_for_helper_window()
        go_view(driver, "all")
        win = page(driver, "return {x: window.screenX, y: window.screenY};")
        mx, my = win["x"] + 600, win["y"] + 300
        drag_pointer([(1400, 250), (1380, 260), (mx, my), (mx + 20, my + 20)])
        added = wait_for(driver, "return window.__kobarin.S.books.some(b => b.file === 'Dropped 2 [JP].cbz') &&"
                                 " window.__kobarin.S.books.some(b => b.file === 'Dropped 1 [JP].cbz')", 10)
        check("two dropped CBZ files are in the library", added and all(os.path.exists(os.path.join(ws, "library", os.path.basename(p))) for p in drops))
        t = wait_for(driver, "return document.querySelector('#toast').textContent.startsWith('Added') && document.querySelector('#toast').textContent")
        check("the toast counts them", t == "Added 2 books.", str(t))
        check("the dropped files stay where they were", all(os.path.exists(p) for p in drops))

        # A book dragged out from the floating card's cover.
        target = "Artist C - Three [JP].cbz"
        js(driver, "const S = window.__kobarin.S; S.selected.clear(); S.selected.add(arguments[0]); window.__kobarin.lib.render();", target)
        wait_for(driver, "return !!document.querySelector('#card-cover')", 5)
        settle(driver)
        r = js(driver, "const r = document.querySelector('#card-cover')?.getBoundingClientRect(); return r && [r.left, r.top, r.width, r.height]")
        check("the floating card shows the cover as a handle", bool(r))
        if r:
            sx, sy = int(win["x"] + r[0] + r[2] / 2), int(win["y"] + r[1] + r[3] / 2)
            size = js(driver, "const K = window.__kobarin; return K.dragImage(K.S.books.find(b => b.file === arguments[0]))"
                              ".then(u => new Promise(ok => { const i = new Image(); i.onload = () => ok([i.width, i.height]); i.src = u; }))", target)
            # Held halfway: the picture's own window beside the pointer says where the pointer holds it.
            mid = (sx + 120, sy - 180)
            steps = [(int(sx + (mid[0] - sx) * i / 12), int(sy + (mid[1] - sy) * i / 12)) for i in range(1, 13)]
            xdotool("mousemove", str(sx), str(sy), "sleep", "0.2", "mousedown", "1",
                    *[a for x, y in steps for a in ("mousemove", str(x), str(y), "sleep", "0.03")], "sleep", "0.8", timeout=20)
            grab = drag_grab_point(size)
            drag_pointer([mid, (1380, 260), (1400, 250)], pause=1.0, pressed=True)
            # The pointer holds the picture in the middle across, a quarter down: on the file icon.
            check("a book dragged out is held by its file icon, in the middle across and a quarter down", grab is not None and
                  abs(grab[0] - size[0] / 4) <= 1 and abs(grab[1] - size[1] / 8) <= 1, f"{grab} of a picture {size} drawn at twice its size")
            line = read_line(helper, 10)
            got = urllib.parse.unquote(line[len("DROP file://"):]) if line.startswith("DROP file://") else line
            check("the book dragged out arrives where it was dropped", got == os.path.join(ws, "library", target),
                  line + str(js(driver, "return window.__kobarin.S.dragError || ''")))
            time.sleep(0.5)  # a span: an overlay the drag brought up would show by now
            check("a drag out shows no drop overlay", js(driver, "return document.querySelector('#drop-zone').hidden"))
    finally:
        helper.terminate()
        helper.wait(timeout=5)


class JobsTest(WindowTestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(dir=os.environ.get("HOME"))
        cls.exe, cls.ws, cls.record = prepare(cls.args.app, cls.base)
        start_window(cls, cls.exe, cls.ws, len(BOOKS))

    @classmethod
    def tearDownClass(cls):
        for pid in engines(cls.ws):
            os.kill(pid, signal.SIGKILL)

    def test_books(self):
        status_shot(self.driver, self.args.shots, "books")

    def test_downloads(self):
        test_downloads(self.driver, self.ws, self.args.shots)

    def test_queue(self):
        test_queue(self.driver, self.ws, self.record, self.args.shots)

    def test_long_log(self):
        test_long_log(self.driver, self.record, self.args.shots)

    def test_log_out_of_sight(self):
        test_log_out_of_sight(self.driver, self.record)

    def test_small_shots(self):
        small_shots(self.driver, self.args.shots)

    def test_kill_and_restart(self):
        cls = type(self)
        cls.driver = test_kill_and_restart(cls.driver, cls.exe, cls.ws, cls.record, self.args.shots) or cls.driver

    def test_drop_and_drag(self):
        test_drop_and_drag(self.driver, self.ws, self.base)


if __name__ == "__main__":
    sys.exit(run_tests(JobsTest))
