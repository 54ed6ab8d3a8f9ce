#!/usr/bin/python3
"""The real window, driven through WebKitWebDriver: size and minimum size, the bridge (commands,
async commands, errors, events), the cbz scheme, the navigation lock and a screenshot; the same
application without the test switch; the desktop's dark preference. Also the shared base of
every window test script (WindowTestCase, run_tests and the helpers below).

Run by run-window-test.sh inside xvfb-run; it needs KOBARIN_TEST_COMMANDS=1 for the test-only
commands. --case names the class to run (RealWindow by default); prints one line per check and a
JSON line of measurements; exits 1 on any failure."""
import argparse
import http.server
import json
import os
import re
import subprocess
import sys
import threading
import time
import unittest
import urllib.parse

from selenium import webdriver
from selenium.common.exceptions import TimeoutException, WebDriverException

MEASURED = {}
# The WindowTestCase method running: each check is one of its subtests.
RUNNING = None


def check(name, ok, detail=""):
    """One check of the running test method, as a subtest of its own: a failed one is told and
    the method goes on. Outside a test method (a class's start-up) a failed check raises."""
    print(("ok   " if ok else "FAIL ") + name + (f": {detail}" if detail and not ok else ""), flush=True)
    if RUNNING is None:
        if not ok:
            raise AssertionError(name + (f": {detail}" if detail else ""))
        return
    with RUNNING.subTest(name):
        RUNNING.assertTrue(ok, detail or name)


class WindowTestCase(unittest.TestCase):
    """The shared base of the window tests: a class starts the application once (setUpClass),
    its test_ methods run in the order they are written against that one window, each one's
    checks are its subtests (a failed one is told and the method goes on), and an exception ends
    only its own method. run_tests() runs a class as a test script."""
    args = None  # the script's options, from screen_arguments

    def setUp(self):
        global RUNNING
        RUNNING = self

    def tearDown(self):
        global RUNNING
        RUNNING = None


def run_tests(case, *extra):
    """Runs a WindowTestCase's test methods in the order written, with the script's options
    (screen_arguments(*extra)) as case.args; answers the exit status."""
    case.args = screen_arguments(*extra)
    names = [n for n, v in vars(case).items() if n.startswith("test_") and callable(v)]
    only = getattr(case.args, "only", None)
    if only:
        names = [n for n in names if n == only or n == "test_" + only]
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(unittest.TestSuite(case(n) for n in names))
    return 0 if result.wasSuccessful() else 1


def quit_quietly(driver):
    """Ends the session; a window that is already gone has nothing left to close."""
    try:
        driver.quit()
    except Exception:
        pass


def screen_arguments(*extra):
    """The options of a screen's test script: --app, --screenshot (the folder for the
    screenshots, made here) and the script's own as (flag, options) pairs."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--screenshot", dest="shots", required=True, help="folder for the screenshots")
    for flag, options in extra:
        ap.add_argument(flag, **options)
    args = ap.parse_args()
    if args.shots != os.devnull:
        os.makedirs(args.shots, exist_ok=True)
    return args


# ---- light and dark screenshots ---------------------------------------------------------------
# A run with KOBARIN_WINDOW_DARK_SHOTS=1 (and a session bus: run-window-test.sh under
# KOBARIN_WINDOW_DBUS=1) starts a stand-in for the desktop's settings portal, light, before the
# application. Every screenshot taken through both_themes() is then taken once more in dark: the
# desktop's choice is switched through the portal, as a user switches it, and back. So the dark
# screenshots show the very screens the run checked, and no run is made again for them.
PORTAL = None


def start_portal():
    global PORTAL
    if PORTAL or os.environ.get("KOBARIN_WINDOW_DARK_SHOTS") != "1":
        return
    import subprocess
    PORTAL = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "fake_portal.py"), "2"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    if PORTAL.stdout.readline().strip() != "PORTAL":
        raise RuntimeError("the stand-in settings portal did not start")


def switch_desktop(dark):
    """Switches the desktop's light or dark choice through the portal (a run that has one)."""
    PORTAL.stdin.write("1\n" if dark else "2\n")
    PORTAL.stdin.flush()
    PORTAL.stdout.readline()


def set_dark(driver, dark):
    """Switches the desktop's choice and waits for the page to follow and draw."""
    switch_desktop(dark)
    want = "" if dark else "!"
    followed = wait_for(driver, f"return {want}matchMedia('(prefers-color-scheme: dark)').matches", 10)
    if not followed:
        check("the page follows the desktop into " + ("dark" if dark else "light"), False)
    settle(driver)  # the colour transitions


def in_both_themes(driver, fn):
    """Runs fn(suffix) light (suffix "") and, in a run that has the portal, dark ("-dark"), each
    once the page holds still."""
    settle(driver)
    fn("")
    if not PORTAL:
        return
    set_dark(driver, True)
    try:
        fn("-dark")
    finally:
        set_dark(driver, False)


def both_themes(driver, path, take=None):
    """Takes a screenshot to `path` (with `take(path)`, else of the page), and in a run that has
    the portal the same in dark to path-dark.png."""
    take = take or driver.save_screenshot
    root, ext = os.path.splitext(path)
    in_both_themes(driver, lambda suffix: take(root + suffix + ext))


class Outside(http.server.BaseHTTPRequestHandler):
    """A stand-in for any outside web site; counts the paths asked for."""
    hits = {}

    def do_GET(self):
        Outside.hits[self.path] = Outside.hits.get(self.path, 0) + 1
        body = b"<!doctype html><title>outside</title><p>outside page</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def start_outside_server():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Outside)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


def start_driver(app):
    start_portal()
    options = webdriver.WebKitGTKOptions()
    options.binary_location = app
    # Arguments change nothing; the session starts the application with some anyway.
    options.add_argument("--no-such-flag")
    options.add_argument("ignored")
    options.set_capability("browserName", "kobarin")
    last = None
    for _ in range(3):  # the driver and the X server may still be coming up
        try:
            return webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
        except WebDriverException as e:
            last = e
            time.sleep(1)
    raise last


def page(driver, body):
    """Runs an async function body in the page; answers its value or raises with its error."""
    out = driver.execute_async_script(
        "const done = arguments[arguments.length - 1];"
        "(async () => {" + body + "})().then(v => done({ok: v === undefined ? null : v}),"
        " e => done({err: typeof e === 'string' ? e : String(e && e.message || e)}));")
    if "err" in out:
        raise RuntimeError(out["err"])
    return out["ok"]


# The page has drawn what it was asked to: every picture in sight has come (or failed), and the
# CSS transitions and finite animations started by then have ended, for three frames in a row.
# Ones that start later (a running job's progress) are not waited for, or a busy screen would
# never count as still; a picture that has just come starts its fade-in a frame after its load.
SETTLE = """
    const moving = () => document.getAnimations().filter(a => a.playState === 'running' &&
        (a instanceof CSSTransition || a.effect?.getTiming().iterations !== Infinity));
    const loading = () => Array.from(document.images).some(i => {
      if (!i.src || i.complete) return false;
      const r = i.getBoundingClientRect();
      return r.width > 0 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth;
    });
    const frame = () => new Promise(r => requestAnimationFrame(() => r()));
    const t0 = performance.now(), end = t0 + arguments[0];
    const known = new Set();
    let open = t0 + 500;
    for (let calm = 0; performance.now() < end;) {
      await frame();
      const now = performance.now(), pictures = loading();
      if (pictures) open = now + 200;
      if (now < open) for (const a of moving()) known.add(a);
      const busy = pictures || [...known].some(a => a.playState === 'running');
      calm = busy ? 0 : calm + 1;
      if (calm >= 3) return true;
    }
    return false;
"""


def next_frame(driver):
    """Waits for the page's next frame: the input sent before has been handled and laid out."""
    page(driver, "await new Promise(r => requestAnimationFrame(() => r()));")


def settle(driver, seconds=3):
    """Waits until the page has drawn what it was asked to and holds still (SETTLE); answers
    whether it did within `seconds`."""
    return page(driver, SETTLE.replace("arguments[0]", str(int(seconds * 1000))))


def page_error(driver, body):
    try:
        page(driver, body)
    except RuntimeError as e:
        return str(e)
    return None


def wait_for_app(driver, seconds=20):
    """Waits for the application's page to be loaded with its bridge, and for one that is not
    marked as the page before a reload (reload_page)."""
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            if driver.execute_script("return document.readyState === 'complete' && !!window.kobarin && !window.__reloaded"):
                return True
        except WebDriverException:
            pass  # between two pages
        time.sleep(0.1)
    return False


def reload_page(driver, before=""):
    """Runs `before` (page script) and reloads the page; answers once the new page is up. The old
    page is marked first, so the wait can't mistake it for the new one."""
    page(driver, before + "; window.__reloaded = true; location.reload();")
    return wait_for_app(driver)


# The library is drawn and its books are in the page.
BOOKS_SHOWN = "return !document.querySelector('#app').hidden && window.__kobarin.S.books.length"


def set_size(driver, w, h, width_held=False):
    """Resizes the window and waits until the page has its new size and has drawn it.
    `width_held`: the window keeps a larger minimum width (an open preview panel), so only its
    height is waited for."""
    page(driver, f"await kobarin.window.setSize({w}, {h});")
    width = "true" if width_held else f"Math.abs(innerWidth - {w}) <= 2"
    wait_for(driver, f"return {width} && Math.abs(innerHeight - {h}) <= 2", 20)
    settle(driver)


def go_view(driver, view):
    """Clicks the sidebar's entry of a view and waits until the page shows it, drawn."""
    driver.execute_script("document.querySelector(`#sidebar [data-view='${arguments[0]}']`).click()", view)
    wait_for(driver, "return window.__kobarin.S.view === %s" % json.dumps(view), 5)
    settle(driver)


def open_workspace(driver, ws, ready=BOOKS_SHOWN, timeout=15):
    """Points the running window at the workspace `ws` and waits until `ready` holds. A settings
    change still waiting for its save is saved first, as the application does before it opens
    another workspace: saved after, it would point the next start back at the old one."""
    reload_page(driver, "const s = window.__kobarin?.saveSoon; if (s?.pending?.()) await s.now();"
                " await kobarin.invoke('init_workspace', {workspace: %s})" % json.dumps(ws))
    return wait_for(driver, ready, timeout)


def start_window(case, app, ws=None, books=None, script_timeout=30, size=None):
    """Starts `app` for a WindowTestCase class as case.driver (ended with the class) and waits for
    its page; with `ws`, then opens that workspace at the window size `size` and raises unless
    it shows `books` books."""
    case.driver = start_driver(app)
    case.addClassCleanup(lambda: quit_quietly(case.driver))
    case.driver.set_script_timeout(script_timeout)
    if not wait_for_app(case.driver):
        raise RuntimeError("the application's page does not come up with its bridge")
    if size:
        page(case.driver, "await kobarin.window.setSize(%d, %d);" % size)
    if ws is not None:
        n = open_workspace(case.driver, ws)
        if n != books:
            raise RuntimeError(f"the workspace {ws} opens with {n} books of {books}")
    return case.driver


def size_becomes(driver, want, seconds=3):
    deadline = time.time() + seconds
    while True:
        size = page(driver, "return await kobarin.window.innerSize();")
        if size == want or time.time() > deadline:
            return size
        time.sleep(0.05)


def test_window(driver):
    check("the page is the application's own", driver.current_url == "kobarin://app/index.html", driver.current_url)
    check("document title", driver.title == "Kobarin", driver.title)
    size = page(driver, "return await kobarin.window.innerSize();")
    inner = driver.execute_script("return [window.innerWidth, window.innerHeight];")
    check("window opens at 1120 x 740", size == {"width": 1120, "height": 740} and inner == [1120, 740],
          f"{size} {inner}")
    page(driver, "await kobarin.window.setSize(500, 300);")
    small = size_becomes(driver, {"width": 860, "height": 560})
    check("the window cannot be smaller than 860 x 560", small == {"width": 860, "height": 560}, str(small))
    page(driver, "await kobarin.window.setMinSize(1000, 600); await kobarin.window.setSize(900, 500);")
    raised = size_becomes(driver, {"width": 1000, "height": 600})
    check("a raised minimum size holds", raised == {"width": 1000, "height": 600}, str(raised))
    page(driver, "await kobarin.window.setMinSize(860, 560); await kobarin.window.setSize(1120, 740);")
    back = size_becomes(driver, {"width": 1120, "height": 740})
    check("the window resizes back", back == {"width": 1120, "height": 740}, str(back))
    err = page_error(driver, "await kobarin.window.setSize('wide', 3);")
    check("a bad size is refused", err is not None and "width" in err, str(err))
    check("the window offers its icon in the sizes panels ask for", window_icon_sizes() == [32, 48, 64, 128],
          str(window_icon_sizes()))


def page_font_lists(rule=r":root\.not-mac"):
    """The font lists the style sheet gives every system but macOS (or, with rule ":root", the
    Mac's own): {"--font": [...], ...}, each entry as written (quoted names with their quotes)."""
    css = open(os.path.join(os.path.dirname(__file__), "../../ui/styles/base.css"), encoding="utf-8").read()
    block = re.search(rule + r"\s*\{([^}]*)\}", css).group(1)
    return {name: [f.strip() for f in value.split(",")]
            for name, value in re.findall(r"(--font|--mono)\s*:\s*([^;]*);", block)}


def test_font_lists(driver):
    installed = {n.strip().lower() for line in subprocess.run(["fc-list", ":", "family"], capture_output=True,
                                                              text=True, check=True).stdout.splitlines()
                 for n in line.split(",")}
    mac = page_font_lists(r":root")

    def drawn(family):
        # The characters the family's faces draw, when they all draw the same (fontconfig lists
        # each different set once).
        sets = subprocess.run(["fc-list", family, "charset"], capture_output=True, text=True,
                              check=True).stdout.splitlines()
        return sets[0] if len(sets) == 1 else None

    for name, families in page_font_lists().items():
        want, seen = [], set()
        for f in families:
            if f.startswith('"') and f.strip('"').lower() not in installed:
                continue
            chars = drawn(f.strip('"')) if f.startswith('"') else None
            # A family drawing just what one before it draws never draws anything.
            if chars is not None and chars in seen:
                continue
            seen.add(chars)
            want.append(f)
        got = driver.execute_script(
            "return getComputedStyle(document.documentElement).getPropertyValue(arguments[0]);", name)
        check(f"the page's {name} names only the families installed that draw more than those before, in its own order",
              [f.strip() for f in got.split(",")] == want, f"{got!r} want {want}")
        # The first layout comes before the page's script has marked the root as not a Mac's.
        unmarked = driver.execute_script("""
            const root = document.documentElement;
            root.classList.remove('not-mac');
            const value = getComputedStyle(root).getPropertyValue(arguments[0]);
            root.classList.add('not-mac');
            return value;""", name)
        check(f"the page's {name} is the same before the page marks the system", unmarked == got,
              f"{unmarked!r} {got!r}")
        # The same faces are found: a text of every script drawn with the page's whole list and
        # with the one it got takes the same width, in each weight the page draws.
        widths = driver.execute_script("""
            const ctx = document.createElement('canvas').getContext('2d');
            // with the symbols the sidebar and the heads draw, which the CJK faces lack in part
            const text = 'Kobarin Library 0123 漢字かなカナ 中文 한글 —… ▤◎⇣⟳✓⊞▭✎≡⚙⌕⇄↻▲▼';
            return ['400', '500', '600', '700'].map((w) => [arguments[0], arguments[1], arguments[2]].map((list) => {
              ctx.font = w + ' 13px ' + list;
              return ctx.measureText(text).width;
            }));""", ", ".join(families), got, ", ".join(mac[name]))
        check(f"the page's {name} finds the same faces as its whole list",
              all(a == b for a, b, _ in widths), str(widths))
        # The Mac's own list, with the engine's keywords for the Mac's faces (-apple-system,
        # ui-monospace), which the other systems' list leaves out, finds the same faces here too.
        check(f"the page's {name} finds the same faces as the Mac's list",
              len(mac[name]) > len(families) and all(a == c for a, _, c in widths), f"{mac[name]} {widths}")


def window_icon_sizes():
    """The square sizes of the window's _NET_WM_ICON, as the window manager reads them."""
    import re
    import subprocess
    win = xdotool("search", "--onlyvisible", "--name", "^Kobarin$").split()[0]
    out = subprocess.run(["xprop", "-id", win, "_NET_WM_ICON"], capture_output=True, text=True, timeout=10).stdout
    return sorted(int(w) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", out) if w == h)


def test_commands(driver):
    version = page(driver, "return await kobarin.app.getVersion();")
    check("application version", version == "1.5.1", str(version))
    config = page(driver, "return await kobarin.invoke('load_config');")
    check("a command round trip", isinstance(config, dict) and "workspacePath" in config, str(config)[:200])
    t0 = time.time()
    for _ in range(5):
        page(driver, "return await kobarin.invoke('bootstrap', {});")
    MEASURED["sync_round_trip_ms_via_driver"] = round((time.time() - t0) / 5 * 1000, 2)
    t = page(driver, "const t0 = performance.now(); for (let i = 0; i < 200; i++) await kobarin.invoke('bootstrap');"
                     "return (performance.now() - t0) / 200;")
    MEASURED["sync_round_trip_ms_in_page"] = round(t, 3)
    echo = page(driver, "return await kobarin.invoke('test_echo_async', {value: {a: [1, 'x', null], b: 'ü'}});")
    check("an async command answers from a worker thread",
          echo == {"value": {"a": [1, "x", None], "b": "ü"}, "onMainThread": False}, str(echo))
    many = page(driver, "const r = await Promise.all(Array.from({length: 50}, (_, i) =>"
                        " kobarin.invoke('test_echo_async', {value: i}))); return r.map(x => x.value);")
    check("concurrent async commands each get their own answer", many == list(range(50)), str(many)[:100])
    # Long enough to come in pieces; texts with every character a cut between elements or a
    # piece's decoding could trip on.
    back = page(driver, """
        const items = Array.from({length: 6000}, (_, i) => ({file: `Bé ${i}, "q" ] } [ \\n\n 😀`, i, tags: [i, [i]]}));
        const back = await kobarin.invoke('test_echo_list', {value: items});
        return JSON.stringify(back) === JSON.stringify(items) ? 'same' : JSON.stringify(back).slice(0, 300);""")
    check("a long list answer comes back whole and in order", back == "same", str(back))
    # A list handed out while its command runs: the page reads the first parts while the rest
    # is still being made, gets every element once and in order, and hears each event sent
    # before a part by the time the answer is whole. A command that fails after its first
    # parts gives its own error, never the part of the list it had sent.
    out = page(driver, """
        const items = Array.from({length: 3000}, (_, i) => ({file: `Bé ${i}, "q" ] \n 😀`, i}));
        const heard = [];
        const unlisten = await kobarin.listen('test_stream', (k) => heard.push(k));
        const run = async (args) => {
          try {
            const list = await kobarin.invoke('test_stream_list', Object.assign({value: items, pauseMs: 30}, args));
            return {same: JSON.stringify(list) === JSON.stringify(items), length: list.length, heard: heard.length};
          } catch (e) {
            return {error: String(e)};
          }
        };
        const whole = await run({pieces: 5, fail: false});
        heard.length = 0;
        const broken = await run({pieces: 3, fail: true});
        const small = await kobarin.invoke('test_stream_list', {value: [1, 2], pieces: 1, pauseMs: 0, fail: false});
        unlisten();
        return {whole, broken, small};""")
    check("a list handed out while its command runs comes back whole, in order, after its events",
          out["whole"] == {"same": True, "length": 3000, "heard": 5}, str(out["whole"]))
    check("a list whose command fails half-way is its error, not its first part",
          out["broken"] == {"error": "the list broke half-way"}, str(out["broken"]))
    check("a short list handed out in parts comes back whole", out["small"] == [1, 2], str(out["small"]))
    err = page_error(driver, "await kobarin.invoke('no_such_command', {x: 1});")
    check("an unknown command's error", err == "command no_such_command not found", str(err))
    err = page_error(driver, "await kobarin.invoke('Load_config');")
    check("command names are case-sensitive", err == "command Load_config not found", str(err))
    err = page_error(driver, "await kobarin.invoke('test_event_burst', {event: 'x', count: 'four'});")
    check("an argument error names the key", err is not None and "`count`" in err and "test_event_burst" in err,
          str(err))
    err = page_error(driver, "await kobarin.opener.openUrl('file:///etc/passwd');")
    check("the opener refuses a file address", err is not None and "Not allowed" in err, str(err))
    err = page_error(driver, "await kobarin.opener.openUrl('https://');")
    check("the opener refuses a bare scheme", err is not None and "Not allowed" in err, str(err))


BURST = 10000


def test_events(driver):
    n = BURST
    out = page(driver, f"""
        const n = {n}; const got = []; let maxGap = 0; let last = performance.now(); let ticks = 0;
        const timer = setInterval(() => {{ const now = performance.now(); maxGap = Math.max(maxGap, now - last);
                                           last = now; ticks++; }}, 5);
        const unlisten = await kobarin.listen('test_burst', (p) => got.push(p.i));
        const t0 = performance.now();
        const pings = [];
        const answered = kobarin.invoke('test_event_burst', {{event: 'test_burst', count: n}});
        // While the burst flows, the window keeps answering commands.
        while (got.length < n && performance.now() - t0 < 20000) {{
          const p0 = performance.now(); await kobarin.invoke('bootstrap'); pings.push(performance.now() - p0);
          await new Promise(r => setTimeout(r, 10));
        }}
        const t1 = performance.now();
        clearInterval(timer);
        await answered;
        unlisten();
        let inOrder = got.length === n;
        for (let i = 0; inOrder && i < n; i++) if (got[i] !== i) inOrder = false;
        return {{count: got.length, inOrder, ms: t1 - t0, maxGap, ticks, maxPing: Math.max(...pings),
                 pings: pings.length, answer: await answered}};
    """)
    check(f"a burst of {n:,} events from a worker thread arrives complete and in order",
          out["count"] == n and out["inOrder"] and out["answer"] == n, json.dumps(out))
    MEASURED["burst_events"] = n
    MEASURED["burst_ms"] = round(out["ms"], 1)
    MEASURED["burst_events_per_s"] = round(n / (out["ms"] / 1000)) if out["ms"] else None
    MEASURED["burst_max_timer_gap_ms"] = round(out["maxGap"], 1)
    MEASURED["burst_max_command_ms"] = round(out["maxPing"], 1)
    # A hang detector, not a speed figure (bench/window-events.sh reports those).
    check("the window keeps answering during the burst", out["pings"] > 0 and out["maxPing"] < 2000,
          json.dumps(out))
    # Events emitted before anyone listens reach nobody; a listener that throws stops no one.
    out = page(driver, """
        const got = [];
        const u1 = await kobarin.listen('test_pair', () => { throw new Error('boom'); });
        const u2 = await kobarin.listen('test_pair', (p) => got.push(p.i));
        await kobarin.invoke('test_event_burst', {event: 'test_pair', count: 3});
        for (let i = 0; i < 100 && got.length < 3; i++) await new Promise(r => setTimeout(r, 10));
        u1(); u2();
        await kobarin.invoke('test_event_burst', {event: 'test_pair', count: 3});
        await new Promise(r => setTimeout(r, 200));
        return got;
    """)
    check("a throwing listener stops no other; unlisten ends delivery", out == [0, 1, 2], str(out))


def png_bytes(width, height, rgb):
    import struct
    import zlib
    raw = b"".join(b"\0" + bytes(rgb) * width for _ in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def make_fixture_book():
    """A workspace with one book of two pages, the first stored, the second deflated."""
    import tempfile
    import zipfile
    ws = tempfile.mkdtemp(dir=os.environ.get("HOME"))
    os.mkdir(os.path.join(ws, "library"))
    with open(os.path.join(ws, ".kobarin-config.json"), "w") as f:
        f.write("{}")
    path = os.path.join(ws, "library", "Fixture Book [JP].cbz")
    page1 = png_bytes(50, 70, (200, 80, 40))
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("01.png"), png_bytes(40, 60, (40, 80, 200)), compress_type=zipfile.ZIP_STORED)
        z.writestr(zipfile.ZipInfo("02.png"), page1, compress_type=zipfile.ZIP_DEFLATED)
    return {"path": path, "page1_size": len(page1)}


def test_cbz(driver):
    out = page(driver, """
        const img = new Image();
        const loaded = await new Promise((resolve) => {
          img.onload = () => resolve(img.naturalWidth); img.onerror = () => resolve(-1);
          img.src = 'cbz://kobarin-test/book.cbz?p=0';
        });
        const r = await fetch('cbz://kobarin-test/book.cbz?p=1');
        const bytes = (await r.arrayBuffer()).byteLength;
        return {loaded, status: r.status, type: r.headers.get('content-type'),
                test: r.headers.get('x-kobarin-test'), bytes};
    """)
    check("a cbz picture loads in an <img>", out["loaded"] == 256, json.dumps(out))
    check("a cbz answer through fetch() with its headers",
          out["status"] == 200 and out["type"] == "image/png" and
          out["test"] == "cbz://kobarin-test/book.cbz?p=1" and out["bytes"] > 1000, json.dumps(out))
    # A real book in a workspace, through the page server.
    book = make_fixture_book()
    out = page(driver, """
        const url = 'cbz://localhost/' + encodeURIComponent(arguments[0]);
        const img = new Image(); img.crossOrigin = 'anonymous';
        const loaded = await new Promise((resolve) => {
          img.onload = () => resolve([img.naturalWidth, img.naturalHeight]); img.onerror = () => resolve(null);
          img.src = url + '?p=0';
        });
        let exportable = false;
        if (loaded) {
          const c = document.createElement('canvas'); c.width = 8; c.height = 8;
          c.getContext('2d').drawImage(img, 0, 0);
          try { exportable = c.toDataURL('image/png').startsWith('data:image/png'); } catch (e) {}
        }
        const r = await fetch(url + '?p=1');
        const bytes = (await r.arrayBuffer()).byteLength;
        const t = await fetch(url + '?thumb');
        return {loaded, exportable, status: r.status, type: r.headers.get('content-type'), bytes,
                cache: r.headers.get('cache-control'), thumbStatus: t.status, thumbType: t.headers.get('content-type')};
    """.replace("arguments[0]", json.dumps(book["path"])))
    check("a page of a real book loads in an <img> and stays exportable from a canvas",
          out["loaded"] == [40, 60] and out["exportable"], json.dumps(out))
    check("a page of a real book through fetch() with its headers",
          out["status"] == 200 and out["type"] == "image/png" and out["bytes"] == book["page1_size"] and
          out["cache"], json.dumps(out))
    check("a cover thumbnail of a real book", out["thumbStatus"] == 200 and out["thumbType"] == "image/jpeg",
          json.dumps(out))
    # The page server's own answer for a book that is not in any workspace.
    out = page(driver, """
        const img = new Image();
        return await new Promise((resolve) => {
          img.onload = () => resolve('loaded'); img.onerror = () => resolve('error');
          img.src = 'cbz://localhost/%2Fnowhere%2Fbook.cbz?p=0';
        });
    """)
    check("a cbz request for a missing book fails to load", out == "error", str(out))
    out = page(driver, """
        const r = await Promise.all(Array.from({length: 40}, (_, i) =>
          fetch('cbz://kobarin-test/many.cbz?p=' + i).then(x => x.headers.get('x-kobarin-test'))));
        return r.every((h, i) => h === 'cbz://kobarin-test/many.cbz?p=' + i);
    """)
    check("40 cbz requests at once each get their own answer", out is True, str(out))


def test_navigation(driver, outside):
    driver.set_page_load_timeout(2)
    try:
        driver.get(outside + "/top.html")
    except (TimeoutException, WebDriverException):
        pass
    time.sleep(0.5)  # a span: a navigation let through would have reached the server by now
    check("a navigation to an outside address is refused",
          driver.current_url == "kobarin://app/index.html" and Outside.hits.get("/top.html", 0) == 0,
          f"{driver.current_url} {Outside.hits}")
    driver.execute_script(f"location.href = '{outside}/script.html';")
    time.sleep(0.7)  # a span, as above
    check("the page cannot leave for an outside address",
          driver.execute_script("return location.href") == "kobarin://app/index.html" and
          Outside.hits.get("/script.html", 0) == 0, f"{Outside.hits}")
    out = page(driver, f"""
        const f = document.createElement('iframe'); f.src = '{outside}/frame.html';
        document.body.appendChild(f);
        await new Promise(r => setTimeout(r, 700)); f.remove(); return true;
    """)
    check("an outside page cannot load in a frame", Outside.hits.get("/frame.html", 0) == 0, f"{Outside.hits}")
    check("the bridge is still there", driver.execute_script("return typeof window.kobarin") == "object")
    out = page(driver, f"""return await window.webkit.messageHandlers.kobarin.postMessage(
        JSON.stringify({{op: 'shell', call: 'test.foreignView', args: {{url: '{outside}/foreign.html'}}}}));""")
    res = out.get("ok") if isinstance(out, dict) else None
    MEASURED["outside_page_probe"] = res
    check("an outside page loaded in a bridged view has no bridge object",
          res is not None and res["bridge"] == "undefined" and Outside.hits.get("/foreign.html", 0) == 1,
          json.dumps(out))
    check("the native side refuses an outside page's messages",
          res is not None and (not res["handler"] or
                               res.get("answer", {}).get("error") == "The bridge answers only the application's own pages."),
          json.dumps(out))


def window_screenshot(driver, path):
    """The whole window, with what GTK draws around the page (the window buttons)."""
    out = page(driver, "return await window.webkit.messageHandlers.kobarin.postMessage(JSON.stringify("
                       "{op: 'shell', call: 'test.windowShot', args: {path: %s}}));" % json.dumps(path))
    check("window screenshot saved", out == {"ok": None}, str(out))


def xdotool(*args, timeout=10):
    import subprocess
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=timeout, check=True).stdout


def pick_in_dialog(driver, options, title, typed, final_key="Return"):
    """Opens the native dialog from the page and types `typed` into its location field."""
    driver.execute_script("window.__dlg = undefined; kobarin.dialog.open(arguments[0]).then("
                          "v => window.__dlg = {v}, e => window.__dlg = {e: String(e)});", dict(options, title=title))
    wid = xdotool("search", "--sync", "--onlyvisible", "--name", "^" + title + "$").split()[0]
    xdotool("mousemove", "--window", wid, "100", "100")
    xdotool("windowfocus", "--sync", wid)
    if typed:
        xdotool("key", "--delay", "50", "ctrl+l")
        xdotool("type", "--delay", "20", typed)
    # The dialog shows nothing a test can read of its field: a short pause lets GTK take the
    # typed text before the Return, and the loop below types Return again if one was lost.
    time.sleep(0.2)
    if os.environ.get("KOBARIN_DEBUG_SHOTS"):
        driver.execute_script("window.webkit.messageHandlers.kobarin.postMessage(JSON.stringify({op: 'shell',"
                              " call: 'test.windowShot', args: {path: arguments[0], screen: true}}));",
                              "/tmp/kobarin-dialog-%s.png" % title.replace(" ", "-"))
    for _ in range(2):  # a Return typed while the dialog still settles may be lost
        xdotool("key", final_key)
        deadline = time.time() + 2.5
        while time.time() < deadline:
            out = driver.execute_script("return window.__dlg")
            if out is not None:
                return out
            time.sleep(0.1)
    return None


def test_dialogs(driver):
    import os
    import tempfile
    base = tempfile.mkdtemp(dir=os.environ.get("HOME"))
    os.mkdir(os.path.join(base, "Library Folder"))
    book = os.path.join(base, "A Book.CBZ")
    open(book, "wb").close()
    folder = os.path.join(base, "Library Folder")
    out = pick_in_dialog(driver, {"directory": True, "defaultPath": folder}, "Pick a folder", None)
    check("the folder dialog answers the chosen folder", out == {"v": folder}, str(out))
    out = pick_in_dialog(driver, {"multiple": True, "filters": [{"name": "Comic books", "extensions": ["cbz"]}]},
                         "Pick books", book)
    check("the file dialog answers a list of paths", out == {"v": [book]}, str(out))
    out = pick_in_dialog(driver, {"directory": True}, "Cancel me", None, final_key="Escape")
    check("a cancelled dialog answers null", out == {"v": None}, str(out))


def drag_pointer(points, pause=0.25, pressed=False):
    """Presses at the first point and moves along the others in small steps, as a hand would,
    then lets go: one xdotool run of chained commands. `pressed`: the button is already held at
    the first point (a drag carried on)."""
    x0, y0 = points[0]
    cmd = [] if pressed else ["mousemove", str(x0), str(y0), "sleep", "0.2", "mousedown", "1"]
    for (xa, ya), (xb, yb) in zip(points, points[1:]):
        for i in range(1, 9):
            cmd += ["mousemove", str(int(xa + (xb - xa) * i / 8)), str(int(ya + (yb - ya) * i / 8)), "sleep", "0.02"]
        cmd += ["sleep", str(pause)]
    cmd += ["mouseup", "1"]
    xdotool(*cmd, timeout=30)


def wait_for_value(read, want, seconds=5):
    """Reads `read()` until it answers `want` or the time is up; answers the last reading, so a
    check compares what the page came to rather than what it showed after a fixed sleep."""
    deadline = time.time() + seconds
    while True:
        got = read()
        if got == want or time.time() > deadline:
            return got
        time.sleep(0.1)


def wait_until(fn, seconds=5):
    """Calls `fn()` until it answers something true or the time is up; answers its last answer."""
    deadline = time.time() + seconds
    while True:
        got = fn()
        if got or time.time() > deadline:
            return got
        time.sleep(0.1)


def wait_for(driver, script, seconds=5):
    deadline = time.time() + seconds
    while True:
        out = driver.execute_script(script)
        if out or time.time() > deadline:
            return out
        time.sleep(0.1)


def wait_for_helper_window():
    """Waits until the drag helper's window is mapped and in sight at its place."""
    xdotool("search", "--sync", "--onlyvisible", "--name", "^kobarin-dnd-helper$", timeout=10)


def test_drag_and_drop(driver):
    import subprocess
    import tempfile
    base = tempfile.mkdtemp(dir=os.environ.get("HOME"))
    book = os.path.join(base, "Dropped [EN (AI)].cbz")
    open(book, "wb").close()
    helper = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "dnd_helper.py"), book],
                              stdout=subprocess.PIPE, text=True)
    try:
        if helper.stdout.readline().strip() != "READY":
            check("the drag helper starts", False)
            return
        wait_for_helper_window()
        driver.execute_script("window.__drops = []; kobarin.window.onDragDropEvent(e => window.__drops.push(e));")
        # A file dragged over the window and back out: enter, then leave; nothing dropped.
        drag_pointer([(1400, 250), (1380, 260), (600, 400), (620, 420), (1400, 250)])
        out = wait_for(driver, "return window.__drops.length >= 2 && window.__drops")
        check("a file dragged over the window and away: enter with its path, then leave",
              out == [{"type": "enter", "paths": [book]}, {"type": "leave"}], str(out))
        time.sleep(0.5)  # a span: a stray event of this drag arrives before the list is cleared
        driver.execute_script("window.__drops = [];")
        drag_pointer([(1400, 250), (1380, 260), (600, 400), (620, 420)])
        out = wait_for(driver, "return window.__drops.some(e => e.type === 'drop') && window.__drops")
        check("a file dropped onto the window: enter, then drop with its absolute path",
              out == [{"type": "enter", "paths": [book]}, {"type": "drop", "paths": [book]}], str(out))
        time.sleep(0.5)  # a span, as above
        driver.execute_script("window.__drops = [];")
        # Let go the moment the pointer arrives.
        xdotool("mousemove", "1400", "250", "sleep", "0.2", "mousedown", "1", "mousemove", "1380", "260", "sleep",
                "0.2", "mousemove", "1360", "270", "sleep", "0.2", "mousemove", "600", "400", "mouseup", "1")
        out = wait_for(driver, "return window.__drops.some(e => e.type === 'drop') && window.__drops")
        time.sleep(0.5)  # a span: no event comes after the drop
        out = driver.execute_script("return window.__drops")
        check("a file dropped at once, before its data came, still arrives",
              out == [{"type": "enter", "paths": [book]}, {"type": "drop", "paths": [book]}], str(out))
        check("a dropped file does not navigate the window", driver.current_url == "kobarin://app/index.html",
              driver.current_url)

        # A book dragged out of the window onto the other application.
        driver.execute_script("""
            window.__dragOut = null;
            const el = document.createElement('div');
            el.id = 'drag-source';
            el.style.cssText = 'position:fixed;left:300px;top:300px;width:120px;height:120px;background:#6a5acd';
            document.body.appendChild(el);
            const c = document.createElement('canvas'); c.width = 64; c.height = 64;
            c.getContext('2d').fillRect(0, 0, 64, 64);
            const icon = c.toDataURL('image/png');
            el.addEventListener('mousedown', () => {
              kobarin.drag.startDrag({item: [arguments[0]], icon}, (r) => { window.__dragOut = r; })
                .catch(e => { window.__dragOut = {error: String(e)}; });
            });
        """, book)
        win = page(driver, "return {x: window.screenX, y: window.screenY};")
        sx, sy = win["x"] + 360, win["y"] + 360
        drag_pointer([(sx, sy), (sx + 20, sy + 10), (1380, 260), (1400, 250)])
        line = helper.stdout.readline().strip()
        check("a book dragged out arrives at the other application as its file",
              line.startswith("DROP file://") and urllib.parse.unquote(line[len("DROP file://"):]) == book, line)
        out = wait_for(driver, "return window.__dragOut")
        check("the drag-out reports its end once", out == {"result": "dropped"}, str(out))
        driver.execute_script("document.getElementById('drag-source').remove();")
    finally:
        helper.terminate()
        helper.wait(timeout=5)


def test_window_move(driver):
    before = page(driver, "return {x: window.screenX, y: window.screenY};")
    x, y = before["x"] + 600, before["y"] + 20  # the page's title strip, a drag region
    drag_pointer([(x, y), (x + 60, y + 30), (x + 120, y + 60)])
    after = wait_for_value(lambda: page(driver, "return {x: window.screenX, y: window.screenY};"),
                           {"x": before["x"] + 120, "y": before["y"] + 60}, 3)
    check("pressing and dragging the title strip moves the window",
          after == {"x": before["x"] + 120, "y": before["y"] + 60}, f"{before} -> {after}")


def test_without_test_switch(app):
    """Automation alone adds nothing to the command table: the test-only commands need the switch."""
    os.environ.pop("KOBARIN_TEST_COMMANDS", None)
    driver = start_driver(app)
    try:
        driver.set_script_timeout(10)
        check("the application comes up without the test switch", wait_for_app(driver))
        err = page_error(driver, "await kobarin.invoke('test_echo_async', {value: 1});")
        check("no test command without the test switch", err == "command test_echo_async not found", str(err))
        out = page(driver, "return await window.webkit.messageHandlers.kobarin.postMessage(JSON.stringify("
                           "{op: 'shell', call: 'test.windowShot', args: {path: '/tmp/x.png'}}));")
        check("no test call without the test switch", out == {"error": "command test.windowShot not found"}, str(out))
        config = page(driver, "return await kobarin.invoke('load_config');")
        check("the commands are there without the test switch", isinstance(config, dict), str(config)[:100])
    finally:
        quit_quietly(driver)


def test_dark_scheme(app):
    """With a session bus whose settings portal prefers dark, the page is dark too."""
    import subprocess
    portal = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(__file__), "fake_portal.py")],
                              stdout=subprocess.PIPE, text=True)
    try:
        check("the fake portal starts", portal.stdout.readline().strip() == "PORTAL")
        driver = start_driver(app)
        try:
            wait_for_app(driver)
            dark = wait_for(driver, "return matchMedia('(prefers-color-scheme: dark)').matches", seconds=5)
            check("the window follows the desktop's dark preference", dark is True, str(dark))
        finally:
            driver.quit()
    finally:
        portal.terminate()
        portal.wait(timeout=5)


class MeasuredCase(WindowTestCase):
    """A class whose methods' times go into the JSON line of measurements printed at its end."""

    def setUp(self):
        super().setUp()
        self.started = time.time()

    def tearDown(self):
        MEASURED.setdefault("group_s", {})[self._testMethodName] = round(time.time() - self.started, 2)
        super().tearDown()

    @classmethod
    def tearDownClass(cls):
        print("measured " + json.dumps(MEASURED), flush=True)


class RealWindow(MeasuredCase):
    @classmethod
    def setUpClass(cls):
        global BURST
        BURST = cls.args.burst
        cls.server, cls.outside = start_outside_server()
        cls.addClassCleanup(cls.server.shutdown)
        t0 = time.time()
        start_window(cls, cls.args.app)
        MEASURED["session_start_s"] = round(time.time() - t0, 2)

    def test_window(self):
        test_window(self.driver)

    def test_font_lists(self):
        test_font_lists(self.driver)

    def test_commands(self):
        test_commands(self.driver)

    def test_events(self):
        test_events(self.driver)

    def test_cbz(self):
        test_cbz(self.driver)

    def test_dialogs(self):
        test_dialogs(self.driver)

    def test_drag_and_drop(self):
        test_drag_and_drop(self.driver)

    def test_window_move(self):
        test_window_move(self.driver)

    def test_screenshots(self):
        self.driver.save_screenshot(os.path.join(self.args.shots, "window-page.png"))
        window_screenshot(self.driver, os.path.join(self.args.shots, "window-whole.png"))

    # Last: it leaves the page's load timeout short.
    def test_navigation(self):
        test_navigation(self.driver, self.outside)


class WithoutTestSwitch(MeasuredCase):
    def test_without_test_switch(self):
        test_without_test_switch(self.args.app)


class DarkScheme(MeasuredCase):
    def test_dark_scheme(self):
        test_dark_scheme(self.args.app)


CASES = {c.__name__: c for c in (RealWindow, WithoutTestSwitch, DarkScheme)}


def main():
    pick = argparse.ArgumentParser(add_help=False)
    pick.add_argument("--case", default="RealWindow", choices=sorted(CASES))
    case = CASES[pick.parse_known_args()[0].case]
    return run_tests(case, ("--case", {"default": "RealWindow"}),
                     ("--burst", {"type": int, "default": 10000, "help": "events in the burst"}),
                     ("--only", {"default": "", "help": "one test method (e.g. test_events)"}))


if __name__ == "__main__":
    sys.exit(main())
