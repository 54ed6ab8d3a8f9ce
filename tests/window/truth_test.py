#!/usr/bin/python3
"""What the window says is what was done, on one fixture library: Tidy Names with creators in
other scripts and a work in two groups, renames whose book left the library meanwhile, and the
interface loaded again after its web process was killed. Screenshots under the given folder.

Run by run-window-test.sh (KOBARIN_WINDOW_SCRIPT=truth_test.py) inside xvfb-run; --dark expects
GTK's dark theme."""
import json
import os
import signal
import sys
import tempfile
import time
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import check, exit_status, open_workspace, page, quit_quietly, run_group, screen_arguments, start_driver, wait_for, wait_for_app  # noqa: E402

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
]


def make_workspace(base):
    ws = os.path.join(base, "Truth Library")
    for d in ("library", "translated"):
        os.makedirs(os.path.join(ws, d))
    for name in LIBRARY:
        with zipfile.ZipFile(os.path.join(ws, "library", name), "w") as z:
            z.writestr("001.jpg", page_bytes())
            z.writestr("002.jpg", page_bytes())
    return ws


def lib_files(ws):
    return sorted(os.listdir(os.path.join(ws, "library")))


def go_view(driver, view):
    driver.execute_script("document.querySelector(`#sidebar [data-view='${arguments[0]}']`).click()", view)
    time.sleep(0.2)


def click(driver, sel):
    driver.execute_script("const e = document.querySelector(arguments[0]); if (!e) throw new Error('no ' + arguments[0]); e.click()", sel)


def toast_text(driver, want=None, seconds=5):
    if want is not None:
        wait_for(driver, "const t = document.querySelector('#toast'); return !t.hidden && t.textContent === " + json.dumps(want), seconds)
    return wait_for(driver, "const t = document.querySelector('#toast'); return !t.hidden && t.textContent", seconds)


def shot(driver, shots, name, dark):
    time.sleep(0.7)
    driver.save_screenshot(os.path.join(shots, f"truth-{name}{'-dark' if dark else ''}.png"))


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


def test_page_loaded_again(driver, ws, shots, dark):
    """The page's side: the address the shell loads after its web process ended."""
    driver.execute_script("location.href = 'kobarin://app/index.html?reloaded'")
    time.sleep(1)
    wait_for_app(driver)
    check("the page loaded again says what happened", toast_text(driver, RELOADED, 15) == RELOADED, str(toast_text(driver)))
    check("the library is shown again",
          wait_for(driver, "return !document.querySelector('#app').hidden && window.__kobarin.S.books.length", 15) == len(LIBRARY))
    check("the address carries no sign of the reload", driver.current_url == "kobarin://app/index.html", driver.current_url)
    shot(driver, shots, "reloaded", dark)
    driver.execute_script("location.reload()")
    time.sleep(1)
    wait_for_app(driver)
    wait_for(driver, "return !document.querySelector('#app').hidden", 15)
    time.sleep(0.5)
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


def test_web_process_ends(driver, ws, shots, dark):
    """The shell's side, last of the script: killing the web process ends the WebDriver session
    with it, so the window is judged by what the reloaded page writes and by the X screen."""
    config = os.path.join(ws, ".kobarin-config.json")
    jobs = os.path.join(ws, ".kobarin-jobs.json")
    # A finished job in the list, read by a page of its own first, so the files hold what the
    # page itself writes.
    page(driver, "await kobarin.invoke('save_jobs', {workspace: window.__kobarin.S.cfg.workspacePath, "
                 "data: JSON.stringify([{jid: 7, type: 'translate', file: 'Circle A - One [JP].cbz', preset: 'JP', state: 'done'}])})")
    driver.execute_script("location.reload()")
    time.sleep(1)
    wait_for_app(driver)
    wait_for(driver, "return !document.querySelector('#app').hidden && window.__kobarin.S.jobs.length", 15)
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
    time.sleep(1.2)
    screen = grab_screen(os.path.join(shots, f"truth-after-crash{'-dark' if dark else ''}.png"), size)
    colours = screen.resize((64, 40)).getcolors(64 * 40) or []
    check("the window shows the interface, not a blank page", len(colours) > 20, str(len(colours)))
    check("the settings and the job list are as they were", (file_bytes(config), file_bytes(jobs)) == before)


def families_for(lang):
    import subprocess
    out = subprocess.run(["fc-list", f":lang={lang}", "family"], capture_output=True, text=True, timeout=20).stdout
    return {name.strip() for line in out.splitlines() for name in line.split(",")}


def test_cjk_font(driver, ws, shots, dark):
    go_view(driver, "all")
    stack = driver.execute_script("return getComputedStyle(document.body).fontFamily")
    named = [f.strip().strip('"').strip("'") for f in stack.split(",")]
    for lang in ("ja", "zh-cn", "ko"):
        covering = [f for f in named if f in families_for(lang)]
        check(f"the style sheet names an installed face for {lang}", bool(covering), stack)
    shot(driver, shots, "cjk-names", dark)


def main():
    args = screen_arguments()
    base = tempfile.mkdtemp(dir=os.environ.get("HOME"))
    ws = make_workspace(base)
    driver = start_driver(args.app)
    try:
        driver.set_script_timeout(60)
        wait_for_app(driver)
        if args.dark:
            check("the page is dark", wait_for(driver, "return matchMedia('(prefers-color-scheme: dark)').matches", 5) is True)
        n = open_workspace(driver, ws)
        check("the fixture library loads", n == len(LIBRARY), str(n))
        for name, fn in (("test_cjk_font", test_cjk_font), ("test_page_loaded_again", test_page_loaded_again),
                         ("test_web_process_ends", test_web_process_ends)):
            run_group(name, lambda fn=fn: fn(driver, ws, args.shots, args.dark))
    finally:
        quit_quietly(driver)
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
