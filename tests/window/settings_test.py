#!/usr/bin/python3
"""The Settings sheet in the real window: a setting changed on every tab lands in the settings
file with its type, Restore defaults, the presets (add, copy, edit, delete with a queued job
moved), the ignored books, the diagnostic report read back from the clipboard with no key in
it, Test connection and the rename preview against a local chat service, switching the library
and the system folder through the native chooser; screenshots of every tab and the editor.

Run by run-window-test.sh (KOBARIN_WINDOW_SCRIPT=settings_test.py) inside xvfb-run; its
screenshot argument is the folder for the screenshots, taken light and dark (see both_themes)."""
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import WindowTestCase, start_window, run_tests, both_themes, check, page, set_size, settle, wait_for, wait_for_value, wait_until, xdotool  # noqa: E402
from library_test import installed_app, make_workspace, key  # noqa: E402
import update_test as ut  # noqa: E402

from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

SECRETS = {"openaiApiKey": "sk-or-v1-SECRET0penAI", "customApiKey": "cust-SECRET-key", "downloaderToken": "dl_SECRETtok"}


class Chat(http.server.BaseHTTPRequestHandler):
    """An OpenAI-compatible service: two models, and a name for every book it is asked about."""
    requests = []

    def _send(self, obj):
        body = json.dumps(obj).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        Chat.requests.append(("GET", self.path, self.headers.get("Authorization")))
        if self.path == "/v1/models":
            return self._send({"data": [{"id": "llama3.1:8b"}, {"id": "qwen2.5:7b"}]})
        self.send_error(404)

    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = json.loads(self.rfile.read(n) or b"{}")
        Chat.requests.append(("POST", self.path, self.headers.get("Authorization")))
        content = body["messages"][-1]["content"]
        ids = [int(i) for i in re.findall(r'"id"\s*:\s*(\d+)', content)]
        files = re.findall(r'"file"\s*:\s*"((?:[^"\\]|\\.)*)"', content)
        reply = [{"id": i, "name": "Suggested " + (files[k] if k < len(files) else str(i))} for k, i in enumerate(ids)]
        self._send({"choices": [{"message": {"role": "assistant", "content": json.dumps(reply)}}]})

    def log_message(self, *args):
        pass


def add_titles(ws):
    """Gives every book of library/ a ComicInfo.xml title, as downloaded galleries have."""
    import zipfile
    folder = os.path.join(ws, "library")
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        st = os.stat(path)
        with zipfile.ZipFile(path, "a") as z:
            z.writestr("ComicInfo.xml", "<?xml version='1.0'?><ComicInfo><Title>Gallery %s</Title></ComicInfo>"
                       % name.replace("&", "and").replace("<", "").replace(">", ""))
        os.utime(path, (st.st_atime, st.st_mtime))


def start_chat():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Chat)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}/v1"


def settings_file(ws):
    with open(os.path.join(ws, ".kobarin-config.json")) as f:
        return json.load(f)


def stored(ws, name, want, seconds=3):
    """Waits until the settings file holds `want` (same type) under `name`."""
    deadline = time.time() + seconds
    got = None
    while time.time() < deadline:
        try:
            got = settings_file(ws).get(name)
        except (OSError, ValueError):
            got = None
        if got == want and type(got) is type(want):
            return True, got
        time.sleep(0.1)
    return False, got


def fid(driver, name):
    return driver.find_element(By.CSS_SELECTOR, f'#scrim [data-fid="{name}"]')


def js_click(driver, css):
    driver.execute_script("document.querySelector(arguments[0]).click()", css)
    settle(driver)


def tab(driver, name):
    js_click(driver, f'#scrim .set-tabs [data-tab="{name}"]')


def open_advanced(driver):
    if not driver.execute_script("return !!document.querySelector('#scrim .set-adv.open')"):
        js_click(driver, '#scrim [data-fid="adv-toggle"]')


def type_into(driver, name, text):
    """Replaces a field's text the way a person does, then leaves the field."""
    f = fid(driver, name)
    f.click()
    f.send_keys(Keys.CONTROL, "a")
    f.send_keys(Keys.BACKSPACE)
    if text:
        f.send_keys(text)
    driver.execute_script("arguments[0].dispatchEvent(new Event('change', {bubbles: true}))", f)
    settle(driver)


def toast_text(driver, starts):
    """The toast's text once it shows one that starts with `starts`."""
    return wait_for(driver, "const t = document.querySelector('#toast');"
                    " return !t.hidden && t.textContent.startsWith(%s) && t.textContent" % json.dumps(starts), 5)


def shoot(driver, shots, name):
    both_themes(driver, os.path.join(shots, name + ".png"))


def pick_folder(driver, css, title, path):
    """Presses a button that opens the native folder chooser and types `path` into it."""
    js_click(driver, css)
    wid = xdotool("search", "--sync", "--onlyvisible", "--name", "^" + title + "$").split()[0]
    xdotool("mousemove", "--window", wid, "100", "100")
    xdotool("windowfocus", "--sync", wid)
    xdotool("key", "--delay", "50", "ctrl+l")
    xdotool("type", "--delay", "20", path)
    # The dialog shows nothing a test can read of its field: short pauses let GTK take the
    # typed text and draw its completion before the keys below.
    time.sleep(0.2)
    if os.environ.get("KOBARIN_DEBUG_SHOTS"):
        driver.execute_script("window.webkit.messageHandlers.kobarin.postMessage(JSON.stringify({op: 'shell',"
                              " call: 'test.windowShot', args: {path: arguments[0], screen: true}}));",
                              "/tmp/kobarin-dialog-%s.png" % title.replace(" ", "-"))
        time.sleep(0.5)  # the screenshot is written
    time.sleep(0.4)
    xdotool("key", "Delete")  # the completion's "/" would open the folder instead of choosing it
    # A Return typed while the dialog still settles may be lost.
    for _ in range(4):
        xdotool("key", "Return")
        time.sleep(0.7)  # the time a Return is given to close the dialog before another
        if not xdotool_has(title):
            break


def xdotool_has(title):
    import subprocess
    return subprocess.run(["xdotool", "search", "--name", "^" + title + "$"], capture_output=True).returncode == 0


def open_settings(driver):
    driver.execute_script("document.activeElement && document.activeElement.blur && document.activeElement.blur()")
    key(driver, ",", ctrl=True)
    return wait_for(driver, "return !!document.querySelector('#scrim .settings-sheet')")


def test_tabs(driver, ws, shots, chat):
    check("Ctrl+, opens the sheet", open_settings(driver))
    head = driver.execute_script("return [document.querySelector('#scrim .sheet-title').textContent,"
                                 " document.querySelector('#scrim .set-tabs .on').dataset.tab,"
                                 " document.querySelector('#scrim .set-version').textContent]")
    check("on General, with the version in the foot", head[0] == "Settings" and head[1] == "general" and head[2].startswith("Kobarin "), str(head))
    for t in ("general", "downloader", "ai", "rename", "translator"):
        tab(driver, t)
        shoot(driver, shots, f"settings-{t}")
        open_advanced(driver)
        if t == "ai":
            type_into(driver, "tx-aiEndpoint", chat + "/")
        shoot(driver, shots, f"settings-{t}-advanced")
    # The open preview panel holds the window at its wider minimum: the small shots are short.
    set_size(driver, 860, 560, width_held=True)
    tab(driver, "general")
    shoot(driver, shots, "settings-general-small")
    tab(driver, "translator")
    open_advanced(driver)
    js_click(driver, '#scrim [data-fid="pr-new"]')
    shoot(driver, shots, "settings-preset-editor-small")
    key(driver, "Escape")
    set_size(driver, 1200, 800, width_held=True)


def test_each_tab_stores(driver, ws, shots, chat):
    open_settings(driver)
    tab(driver, "general")
    fid(driver, "tg-keepAwake").click()
    ok, got = stored(ws, "keepAwake", False)
    check("General: a switch stores a boolean", ok, str(got))
    mark = wait_for(driver, "return document.querySelector('#scrim .saved-mark').textContent")
    check("the foot shows the saved mark", mark == "✓ Saved", str(mark))

    tab(driver, "downloader")
    fid(driver, "step-downloadThreads-plus").click()
    ok, got = stored(ws, "downloadThreads", 4)
    check("Downloader: a stepper stores a number", ok, str(got))
    for _ in range(8):
        fid(driver, "step-downloadThreads-plus").click()
    check("a stepper stops at its limit", fid(driver, "step-downloadThreads-plus").get_attribute("disabled") is not None
          and stored(ws, "downloadThreads", 10)[0])
    open_advanced(driver)
    type_into(driver, "tx-proxy", "  socks5://127.0.0.1:1080 ")
    ok, got = stored(ws, "proxy", "socks5://127.0.0.1:1080")
    check("a text field stores its trimmed text", ok, str(got))
    type_into(driver, "tx-nameFormat", "")
    ok, got = stored(ws, "nameFormat", "[%i][%a][%t]")
    check("a cleared File name stores its default", ok, str(got))
    check("and shows it", fid(driver, "tx-nameFormat").get_attribute("value") == "[%i][%a][%t]")
    type_into(driver, "tx-proxy", "")
    check("a cleared Proxy stores the empty text", stored(ws, "proxy", "")[0])
    # Restore defaults puts the tab back and leaves the key alone.
    driver.execute_script("window.__kobarin.S.cfg.downloaderToken = arguments[0]", SECRETS["downloaderToken"])
    js_click(driver, '#scrim [data-fid="restore"]')
    check("Restore defaults says so", toast_text(driver, "Downloader") == "Downloader settings restored to defaults.")
    ok, got = stored(ws, "downloadThreads", 3)
    check("Restore defaults puts the tab's values back", ok, str(got))
    check("and keeps the site key", stored(ws, "downloaderToken", SECRETS["downloaderToken"])[0])

    tab(driver, "ai")
    f = fid(driver, "sec-openaiApiKey")
    check("the key field is a password field", f.get_attribute("type") == "password")
    f.send_keys(Keys.CONTROL, "a")
    f.send_keys(SECRETS["openaiApiKey"] + " ")
    check("AI: each keystroke stores the trimmed key", stored(ws, "openaiApiKey", SECRETS["openaiApiKey"])[0])
    fid(driver, "sec-openaiApiKey-show").click()
    check("Show turns it into text and reads Hide", fid(driver, "sec-openaiApiKey").get_attribute("type") == "text"
          and fid(driver, "sec-openaiApiKey-show").text == "Hide")
    fid(driver, "sec-openaiApiKey-show").click()
    html = driver.execute_script("return document.documentElement.outerHTML")
    check("no key in the page's markup", SECRETS["openaiApiKey"] not in html)
    open_advanced(driver)
    type_into(driver, "tx-aiEndpoint", "  https://openrouter.ai/api/v1// ")
    check("the default address with trailing slashes stores an empty endpoint", stored(ws, "aiEndpoint", "")[0])
    check("without a custom endpoint, no custom key field",
          not driver.execute_script("return !!document.querySelector('#scrim [data-fid=\"sec-customApiKey\"]')"))
    type_into(driver, "tx-aiEndpoint", chat + "/")
    ok, got = stored(ws, "aiEndpoint", chat)
    check("a custom endpoint is stored without its slash", ok, str(got))
    hint = driver.execute_script("return document.querySelector('#scrim .set-section .set-hint').textContent")
    check("the OpenRouter key is marked unused", hint == "Not used while a custom endpoint is set (Advanced below).", hint)
    fid(driver, "ai-test").click()
    line = wait_for(driver, "const e = document.querySelector('#scrim .good'); return e && e.textContent", 10)
    check("Test connection lists the endpoint's models", line == "✓ Connected · 2 models", str(line))

    tab(driver, "rename")
    warn = wait_for(driver, "const e = document.querySelector('#scrim .set-hint.warn'); return e && e.textContent")
    check("OpenRouter ids on a custom endpoint are flagged", warn == f"These look like OpenRouter model IDs. Use the names {chat} knows.", str(warn))
    sugg = driver.execute_script("return Array.from(document.querySelectorAll('#set-models option'), o => o.value)")
    check("model fields suggest the endpoint's models", sugg == ["llama3.1:8b", "qwen2.5:7b"], str(sugg))
    type_into(driver, "tx-renameModel", "llama3.1:8b")
    check("Rename: a model field stores its model", stored(ws, "renameModel", "llama3.1:8b")[0])
    check("and the warning goes", not driver.execute_script("return !!document.querySelector('#scrim .set-hint.warn')"))
    fid(driver, "rn-preview").click()
    rows = wait_for(driver, "const r = document.querySelectorAll('#scrim .rn-table tr .rn-name'); return r.length === 5 && r.length", 20)
    hint = driver.execute_script("const b = document.querySelector('#scrim [data-fid=\"rn-preview\"]');"
                                 " return [b.textContent, b.closest('.set-field').querySelector('.set-hint').textContent]")
    check("the rename preview shows five suggestions", rows == 5 and hint[0] == "Try 5 other books"
          and hint[1] == "0 of 5 match what the books are called now. Nothing was renamed.", str([rows, hint]))
    check("the chat service was asked", any(r[0] == "POST" and r[1] == "/v1/chat/completions" for r in Chat.requests), str(Chat.requests))
    shoot(driver, shots, "settings-rename-preview")
    js_click(driver, '#scrim [data-fid="seg-renameMode-judge"]')
    check("a segmented choice stores its value", stored(ws, "renameMode", "judge")[0])
    check("changing the mode forgets the preview", not driver.execute_script("return !!document.querySelector('#scrim .rn-table')"))

    tab(driver, "translator")
    js_click(driver, '#scrim [data-fid="seg-batchSize-4"]')
    ok, got = stored(ws, "batchSize", 4)
    check("Translator: Pages at once stores a number", ok, str(got))
    hint = driver.execute_script("return document.querySelector('#scrim [data-fid=\"seg-batchSize-4\"]').closest('.set-field').querySelector('.set-hint').textContent")
    check("its hint follows", hint == "Sends 4 pages to the model at the same time, about 4× faster. Progress moves 4 pages at a time.", hint)
    js_click(driver, '#scrim [data-fid="seg-parallelBooks-8"]')
    warn = driver.execute_script("return document.querySelector('#scrim [data-fid=\"seg-parallelBooks-8\"]').closest('.set-field').querySelector('b')?.textContent")
    check("eight books at once warn about memory", str(warn).startswith("8 books need about 56 GB."), str(warn))
    js_click(driver, '#scrim [data-fid="seg-parallelBooks-0"]')
    key(driver, "Escape")
    check("Escape closes the sheet", wait_for(driver, "return !document.querySelector('#scrim .settings-sheet')"))


def editor_state(driver):
    return driver.execute_script(
        "const e = document.querySelector('#scrim .preset-editor');"
        " return e && {title: e.querySelector('.sheet-title').textContent, name: e.querySelector('#pe-name').value,"
        " focus: document.activeElement.id, error: e.querySelector('.pe-error').textContent}")


def test_presets(driver, ws, shots):
    open_settings(driver)
    tab(driver, "translator")
    open_advanced(driver)
    js_click(driver, '#scrim [data-fid="dup-JP-DEEPSEEK"]')
    st = editor_state(driver)
    check("Duplicate opens the editor on a copy, the model focused",
          st and st["title"] == "New Preset" and st["name"] == "DeepSeek V4.1 Flash copy" and st["focus"] == "pe-model", str(st))
    check("the sheet under the editor is inert", driver.execute_script("return document.querySelector('#scrim .settings-sheet').inert"))
    shoot(driver, shots, "settings-preset-editor")
    key(driver, "Enter")
    check("Return adds the preset", toast_text(driver, "Added") ==
          "Added DeepSeek V4.1 Flash copy. Pick it when you translate, or make it the default above.")
    js_click(driver, '#scrim [data-fid="dup-JP-DEEPSEEK"]')
    check("a second copy is copy 2", editor_state(driver)["name"] == "DeepSeek V4.1 Flash copy 2")
    key(driver, "Enter")
    ids = wait_for_value(lambda: [p["id"] for p in settings_file(ws)["customPresets"]], ["custom-1", "custom-2"])
    check("the user's presets are numbered", ids == ["custom-1", "custom-2"], str(ids))
    # Checks stay in the editor; Escape closes only the editor.
    js_click(driver, '#scrim [data-fid="pr-new"]')
    key(driver, "Enter")
    st = editor_state(driver)
    check("an empty draft is refused in the editor", st and st["error"] == "Give the preset a name." and st["focus"] == "pe-name", str(st))
    key(driver, "Escape")
    check("Escape closes only the editor", not editor_state(driver) and driver.execute_script("return !!document.querySelector('#scrim .settings-sheet')"))
    # An edit: the name and the language.
    js_click(driver, '#scrim [data-fid="edit-custom-1"]')
    st = editor_state(driver)
    check("Edit opens on the preset, the name focused", st["title"] == "Edit DeepSeek V4.1 Flash copy" and st["focus"] == "pe-name", str(st))
    f = driver.find_element(By.ID, "pe-name")
    f.send_keys(Keys.CONTROL, "a")
    f.send_keys("Mine")
    driver.execute_script("Array.from(document.querySelectorAll('#scrim .preset-editor .seg button')).find(b => b.textContent === 'CN').click()")
    js_click(driver, "#pe-save")
    check("Save keeps the id", toast_text(driver, "Saved") == "Saved Mine.")
    want = {"id": "custom-1", "lang": "CN", "label": "Mine", "model": "deepseek/deepseek-v4.1-flash",
            "fallback": "cognitivecomputations/dolphin-mistral-24b-venice-edition"}
    first = wait_for_value(lambda: settings_file(ws)["customPresets"][0], want)
    check("the edit is in the file", first == want, str(first))
    # Delete the JP default with a queued job on it.
    driver.execute_script("const s = document.querySelector('#scrim [data-fid=\"pick-translatorPreset\"]'); s.value = 'custom-2';"
                          " s.dispatchEvent(new Event('change', {bubbles: true}));")
    driver.execute_script("const S = window.__kobarin.S; S.jobs.push({jid: 900, type: 'translate', state: 'queued', file: 'x.cbz', preset: 'custom-2', log: []},"
                          " {jid: 901, type: 'translate', state: 'done', file: 'y.cbz', preset: 'custom-2', log: []});")
    js_click(driver, '#scrim [data-fid="del-custom-2"]')
    check("Delete names the new default", toast_text(driver, "Deleted") ==
          "Deleted DeepSeek V4.1 Flash copy 2. JP books now use JP · DeepSeek V4.1 Flash.")
    jobs = driver.execute_script("return window.__kobarin.S.jobs.filter(j => j.jid >= 900).map(j => j.preset)")
    check("the queued job moves to the default, the finished one keeps its preset", jobs == ["JP-DEEPSEEK", "custom-2"], str(jobs))
    def back(cfg):
        return cfg["translatorPreset"] == "JP-DEEPSEEK" and [p["id"] for p in cfg["customPresets"]] == ["custom-1"]
    wait_until(lambda: back(settings_file(ws)), 3)
    cfg = settings_file(ws)
    check("the file has the default back and one preset", back(cfg), str(cfg["translatorPreset"]))
    driver.execute_script("const S = window.__kobarin.S; S.jobs = S.jobs.filter(j => j.jid < 900);")
    shoot(driver, shots, "settings-presets")
    key(driver, "Escape")


def test_general(driver, ws, base, shots):
    with open(os.path.join(ws, ".kobarin-organizer.json"), "w") as f:
        json.dump({"langOk": ["a.cbz"], "coverOk": ["b.cbz", "c.cbz"], "other": ["kept"]}, f)
    open_settings(driver)
    tab(driver, "general")
    open_advanced(driver)
    count = wait_for(driver, "const e = document.querySelector('#scrim .ignored-count'); return e && e.textContent")
    check("the ignored books are counted", count == "3 skipped", str(count))
    fid(driver, "ignored-reset").click()
    check("Reset ignored books says so", toast_text(driver, "Reset") == "Reset. The next check reports everything again.")
    count = wait_for(driver, "return document.querySelector('#scrim .ignored-count').textContent === 'Nothing skipped'"
                     " && document.querySelector('#scrim [data-fid=\"ignored-reset\"]').disabled")
    with open(os.path.join(ws, ".kobarin-organizer.json")) as f:
        left = json.load(f)
    check("and counts again, the other lists kept", count and left == {"other": ["kept"]}, str(left))

    # The diagnostic report: keys in a job log, in an error text, inside a longer word.
    driver.execute_script("const S = window.__kobarin.S; Object.assign(S.cfg, arguments[0]);"
                          " S.jobs.push({jid: 950, type: 'translate', state: 'failed', file: 'z.cbz', preset: 'JP', log: ["
                          " 'Authorization: Bearer ' + arguments[0].openaiApiKey, {t: 'error: ' + arguments[0].customApiKey + ' refused', k: 'e'},"
                          " 'x' + arguments[0].downloaderToken + 'y']});", SECRETS)
    fid(driver, "diag-copy").click()
    msg = toast_text(driver, "Diagnostic")
    check("the report is copied with its size", bool(re.fullmatch(r"Diagnostic report copied \(\d+ KB\)\. Paste it into a message\.", str(msg))), str(msg))
    text = page(driver, "return await window.webkit.messageHandlers.kobarin.postMessage(JSON.stringify({op: 'shell', call: 'test.clipboardText', args: {}})).then(a => a.ok);")
    check("the clipboard holds the report", isinstance(text, str) and text.startswith("Kobarin diagnostic report · ")
          and "== Jobs this session (" in text and "-- translate · failed · z.cbz · JP" in text, str(text)[:200])
    leaked = [k for k, v in SECRETS.items() if v in (text or "")]
    check("no stored key in the report", not leaked and "Bearer [redacted]" in text and "x[redacted]y" in text, str(leaked))
    check("the update line", "\nUpdates: automatic · last check " in (text or ""))
    driver.execute_script("const S = window.__kobarin.S; S.jobs = S.jobs.filter(j => j.jid !== 950);")

    # The system folder: saved at once, the components looked for there.
    sysdir = os.path.join(base, "Other System")
    os.makedirs(sysdir)
    pick_folder(driver, '#scrim [data-fid="sys-choose"]', "Choose the system folder", sysdir)
    msg = toast_text(driver, "System folder")
    check("a new system folder is taken", msg == "System folder changed. Install the components there to translate and download.", str(msg))
    check("and saved at once", stored(ws, "systemPath", sysdir, 1)[0], str(settings_file(ws).get("systemPath")))

    # Switching the library and back; it shares the system folder.
    other = os.path.join(base, "Second Library")
    os.makedirs(os.path.join(other, "library"))
    pick_folder(driver, '#scrim [data-fid="ws-choose"]', "Choose a library folder", other)
    msg = toast_text(driver, "Switched")
    now = driver.execute_script("return window.__kobarin.S.cfg.workspacePath")
    check("Choose… switches the library", msg == f"Switched to {other}" and now == other, f"{msg} {now}")
    check("the second library shares the system folder", settings_file(other).get("systemPath") == sysdir)
    check("the sheet reopens on General", driver.execute_script("return document.querySelector('#scrim .set-tabs .on')?.dataset.tab") == "general")
    shoot(driver, shots, "settings-switched")
    key(driver, "Escape")
    pick_folder(driver, "#ws-switch", "Choose a library folder", ws)
    msg = toast_text(driver, "Switched")
    books = wait_for(driver, "return window.__kobarin.S.books.length", 5)
    check("the sidebar's switch goes back", msg == f"Switched to {ws}" and books == 7, f"{msg} {books}")


JOB_FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fakes", "jobs")


class Site:
    """The gallery site's stand-in (tests/fakes/jobs/site.py) and the requests it saw."""
    def __init__(self, base):
        self.log = os.path.join(base, "site-requests")
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(JOB_FAKES, "site.py"), self.log],
                                     stdout=subprocess.PIPE, text=True)
        self.api = f"http://127.0.0.1:{self.proc.stdout.readline().strip()}/api/v2/user"

    def requests(self):
        try:
            with open(self.log) as f:
                return [json.loads(line) for line in f]
        except OSError:
            return []


class Updates:
    """The local HTTPS update server of update_test.py, with its own keys, answering "no update"
    until a group offers one. Counts the requests for each path."""
    def __init__(self, base, app):
        self.work = os.path.join(base, "updates")
        os.makedirs(self.work)
        current = ut.run(app, "--version").stdout.split()[-1]
        major, minor, patch = current.split(".")[:3]
        ut.NEXT = self.next = f"{major}.{minor}.{int(patch) + 1}"
        self.hits = {}
        handler = ut.Server.do_GET
        hits = self.hits

        def counting(server_self):
            hits[server_self.path] = hits.get(server_self.path, 0) + 1
            return handler(server_self)
        ut.Server.do_GET = counting
        self.server, self.base, cert = ut.start_server(self.work)
        ut.Server.root = self.work
        ut.Server.manifest = None
        self.keys = ut.Keys(self.work, "release")
        os.environ.update({"KOBARIN_TEST_UPDATE_ENDPOINT": f"{self.base}/latest.json",
                           "KOBARIN_TEST_UPDATE_PUBKEY": self.keys.config_value(),
                           "KOBARIN_TEST_UPDATE_CA_FILE": cert})

    def offer(self, mib):
        """Offers the next version: `mib` MiB of signed bytes, sent slowly enough to watch."""
        path = os.path.join(self.work, "next.tar.gz")
        with open(path, "wb") as f:
            f.write(os.urandom(mib << 20))
        ut.Server.manifest = ut.manifest(self.base, "next.tar.gz", self.keys.sign(path, self.next), self.next,
                                         size=mib << 20, slow=True)


def show_status(driver):
    driver.execute_script("document.querySelector('#scrim .update-status').scrollIntoView({block: 'center'})")


def status_text(driver):
    return driver.execute_script("const e = document.querySelector('#scrim .update-status'); return e && e.textContent")


def test_update_states(driver, ws, prefix, updates, shots):
    """A copy that shares its folder can't update itself: the reason is the status and nothing
    is downloaded. Once it can, the download's progress, the ready version, and the restart
    that waits for a queued job, in the status line and the status bar."""
    other = os.path.join(prefix, "bin", "other-tool")
    with open(other, "w") as f:
        f.write("#!/bin/sh\n")
    updates.offer(4)
    open_settings(driver)
    tab(driver, "general")
    js_click(driver, '#scrim [data-fid="check-now"]')
    want = f"This copy of Kobarin shares {prefix} with other programs, so it can't update itself."
    text = wait_for(driver, "const e = document.querySelector('#scrim .update-status');"
                    " return window.__kobarin.S.updateState === 'blocked' && e.textContent", 10)
    check("a copy that shares its folder shows why it can't update itself", text == want, str(text))
    time.sleep(0.5)  # a span: a download it started would have asked the server by now
    check("and downloads nothing", updates.hits.get("/slow/next.tar.gz", 0) == 0 and updates.hits.get("/latest.json", 0) >= 1,
          str(updates.hits))
    check("Check now can be pressed again",
          driver.execute_script("return !document.querySelector('#scrim [data-fid=\"check-now\"]').disabled"))
    check("the status bar offers no restart", not driver.execute_script("return !!document.querySelector('#statusbar #update-restart')"))
    show_status(driver)
    shoot(driver, shots, "settings-update-blocked")

    os.remove(other)
    js_click(driver, '#scrim [data-fid="check-now"]')
    pct = wait_for(driver, "const e = document.querySelector('#scrim .update-status');"
                   " return e && /^Downloading version .*… [1-9]\\d?%$/.test(e.textContent) && e.textContent", 20)
    check("the download's progress shows in the status line",
          bool(pct) and pct.startswith(f"Downloading version {updates.next}…"), str(pct))
    check("Check now waits meanwhile",
          driver.execute_script("return document.querySelector('#scrim [data-fid=\"check-now\"]').disabled"))
    show_status(driver)
    both_themes(driver, os.path.join(shots, "settings-update-downloading.png"))
    ready = wait_for(driver, "return window.__kobarin.S.updateState === 'ready'", 30)
    check("the update is downloaded", ready, driver.execute_script("return window.__kobarin.S.updateState"))
    text = status_text(driver)
    check("General shows the ready version and its notes",
          text == f"Version {updates.next} is ready. Restart to update.\nFaster library scans.\nA new icon.", str(text))
    show_status(driver)
    shoot(driver, shots, "settings-update-ready")
    key(driver, "Escape")
    button = wait_for(driver, "const b = document.querySelector('#statusbar #update-restart'); return b && b.textContent")
    check("the status bar offers the restart", button == f"Kobarin {updates.next} is ready · Restart to update", str(button))
    title = driver.execute_script("return document.querySelector('#update-restart').title")
    check("its tooltip is the update's notes", title == "Faster library scans.\nA new icon.", str(title))
    shoot(driver, shots, "update-ready-statusbar")
    driver.execute_script("const S = window.__kobarin.S; S.jobs.push({jid: 991, type: 'translate', state: 'queued', file: 'x.cbz', preset: 'JP', log: []});")
    driver.execute_script("document.querySelector('#update-restart').click()")
    msg = toast_text(driver, "Kobarin will")
    check("the restart waits while a job is queued", msg == "Kobarin will restart to update when the queue finishes.", str(msg))
    shoot(driver, shots, "update-waiting-statusbar")
    # No restart under the remaining groups: the wait is called off and the job taken away.
    driver.execute_script("const S = window.__kobarin.S; S.restartWhenIdle = false; S.jobs = S.jobs.filter(j => j.jid !== 991);"
                          " window.__kobarin.lib.renderStatus();")


def test_downloader_tools(driver, ws, site, record, shots):
    """The site key's "Update and Test" against the site's stand-in, and the plug-ins' install
    through the downloader's environment (a stand-in pip), with its log."""
    open_settings(driver)
    tab(driver, "downloader")
    cases = [("nobody", "✗ The site didn't accept this key. Check it, or create a new one.", True),
             ("good", "✓ Signed in as alice", False)]
    for token, want, bad in cases:
        type_into(driver, "sec-downloaderToken", token)
        js_click(driver, '#scrim [data-fid="key-test"]')
        got = wait_for(driver, "const e = document.querySelector('#scrim .set-result');"
                       " return e && e.textContent !== 'Testing…' && [e.textContent, e.classList.contains('bad')]", 25)
        check(f"Update and Test with the key {token!r}", got == [want, bad], str(got))
    seen = site.requests()
    check("the site was asked with each key in the header", [r["auth"] for r in seen] == [["Key nobody"], ["Key good"]]
          and all(r["path"] == "/api/v2/user" for r in seen), str(seen))
    check("the key is stored", stored(ws, "downloaderToken", "good")[0])
    shoot(driver, shots, "settings-downloader-key")

    pip_args = os.path.join(record, "pip-args")
    type_into(driver, "plugins", "--index-url=http://127.0.0.1:9/simple")
    js_click(driver, '#scrim [data-fid="plugins-install"]')
    line = wait_for(driver, "const l = window.__kobarin.S.setupLog; const x = l[l.length - 1]; return x && x.startsWith('✗') && x", 5)
    check("a package name that is an option is refused, nothing run", bool(line) and not os.path.exists(pip_args), str(line))
    type_into(driver, "plugins", "doujinshi-dl-extra" + Keys.ENTER + "other_plugin==1.2")
    js_click(driver, '#scrim [data-fid="plugins-install"]')
    done = wait_for(driver, "const l = window.__kobarin.S.setupLog; return !window.__kobarin.S.setupRunning && l[l.length - 1] === '✓ Done'", 15)
    log = driver.execute_script("const e = document.querySelector('#scrim .setup-log'); return e && e.textContent")
    check("Install plugins runs pip in the downloader's environment and shows its log",
          done and log and "── Installing plugins…" in log and "Successfully installed doujinshi-dl" in log
          and "a pip warning" in log, str(log)[-300:])
    try:
        with open(pip_args) as f:
            argv = f.read().split("\n")[:-1]
    except OSError:
        argv = None
    check("with the packages after the end of its options",
          argv == ["-m", "pip", "install", "--upgrade", "--", "doujinshi-dl", "doujinshi-dl-extra", "other_plugin==1.2"], str(argv))
    check("the packages are stored as a list", stored(ws, "downloaderPlugins", ["doujinshi-dl-extra", "other_plugin==1.2"])[0])
    # Its end is reported in its log: no toast speaks of the components, the refused list before
    # it left no failed component set-up behind, and the components' steps are not marked done.
    time.sleep(0.5)  # a span: a toast of its end would show by now
    after = driver.execute_script("const t = document.querySelector('#toast'); const S = window.__kobarin.S;"
                                  " return [t.hidden ? '' : t.textContent, S.setupFailed, S.setupStep]")
    check("a plug-in install reports in its log only", after[0] == "" and after[1] is False and after[2] != 4, str(after))
    shoot(driver, shots, "settings-downloader-plugins")
    key(driver, "Escape")


def prepare(args):
    """The fixture library and every stand-in the sheet talks to."""
    base = tempfile.mkdtemp(dir=os.environ.get("HOME"))
    exe = installed_app(args.app, base)
    ws = make_workspace(base)
    add_titles(ws)
    server, chat = start_chat()
    updates = Updates(base, exe)
    site = Site(base)
    record = os.path.join(base, "record")
    os.makedirs(record)
    venv = os.path.join(ws, "system", "venv-downloader", "bin")
    os.makedirs(venv)
    for fake, name in (("doujinshi-dl", "doujinshi-dl"), ("pip-python", "python")):
        shutil.copy(os.path.join(JOB_FAKES, fake), os.path.join(venv, name))
        os.chmod(os.path.join(venv, name), 0o755)
    os.environ.update({"KOBARIN_TEST_SITE_API": site.api, "FAKE_RECORD_DIR": record})
    return base, exe, ws, server, chat, updates, site, record


class SettingsTest(WindowTestCase):
    @classmethod
    def setUpClass(cls):
        cls.base, cls.exe, cls.ws, cls.server, cls.chat, cls.updates, cls.site, cls.record = prepare(cls.args)
        start_window(cls, cls.exe, cls.ws, 7, size=(1200, 800))

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.updates.server.shutdown()
        cls.site.proc.terminate()

    def tearDown(self):
        # A method that failed may have left a sheet open over the next one's start.
        self.driver.execute_script("document.querySelector('#scrim').hidden || document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))")
        super().tearDown()

    def test_tabs(self):
        test_tabs(self.driver, self.ws, self.args.shots, self.chat)

    def test_update_states(self):
        test_update_states(self.driver, self.ws, os.path.dirname(os.path.dirname(self.exe)), self.updates, self.args.shots)

    def test_each_tab_stores(self):
        test_each_tab_stores(self.driver, self.ws, self.args.shots, self.chat)

    def test_presets(self):
        test_presets(self.driver, self.ws, self.args.shots)

    def test_downloader_tools(self):
        test_downloader_tools(self.driver, self.ws, self.site, self.record, self.args.shots)

    def test_general(self):
        test_general(self.driver, self.ws, self.base, self.args.shots)


if __name__ == "__main__":
    sys.exit(run_tests(SettingsTest))
