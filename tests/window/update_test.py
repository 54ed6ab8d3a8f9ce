#!/usr/bin/python3
"""The self-updater end to end, through the bridge of the real window: an installed copy of the
application (cmake --install) asks a local HTTPS server (a certificate made here with openssl)
for updates signed with a key pair made here with minisign. No update; a bad signature; an old
release's signature offered again; a damaged archive; an abandoned download; then a good update
that is installed, relaunched, and reports the new version. Also measures how quickly the
page's main thread answers while a 200 MiB update downloads.

Run by run-window-test.sh inside xvfb-run (KOBARIN_WINDOW_SCRIPT=update_test.py), with
--build (the build folder to install from) and --next (the application built to report the
next version)."""
import base64
import http.server
import json
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import MEASURED, MeasuredCase, check, page, page_error, quit_quietly, run_tests, wait_for, wait_for_app, wait_until  # noqa: E402

from selenium import webdriver  # noqa: E402

PLATFORM = "linux-" + os.uname().machine
BIG = 200 << 20


class Server(http.server.BaseHTTPRequestHandler):
    """/latest.json answers Server.manifest (204 while it is None); other paths are files of
    Server.root. /slow/NAME sends NAME in small pieces with pauses."""
    manifest = None
    root = None
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path == "/latest.json":
            if Server.manifest is None:
                self.send_response(204)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            body = json.dumps(Server.manifest).encode()
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        slow = self.path.startswith("/slow/")
        name = self.path[len("/slow/"):] if slow else self.path.lstrip("/")
        path = os.path.join(Server.root, os.path.basename(name))
        if not os.path.isfile(path):
            self.send_error(404)
            return
        size = os.path.getsize(path)
        self.send_response(200)
        self.send_header("Content-Type", "application/gzip")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        try:
            with open(path, "rb") as f:
                while True:
                    chunk = f.read(64 << 10 if slow else 1 << 20)
                    if not chunk:
                        break
                    self.wfile.write(chunk)
                    if slow:
                        time.sleep(0.02)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass  # the client gave up: an abandoned download

    def log_message(self, *args):
        pass


def run(*argv, **kw):
    return subprocess.run(argv, check=True, capture_output=True, text=True, **kw)


def start_server(work):
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "2",
        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Server)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"https://127.0.0.1:{server.server_address[1]}", cert


def use_update_server(work, base, cert, keys):
    """Points the application started next at the local update server, trusting its certificate
    and `keys`, with a temporary folder of its own (answered) in which nothing may stay behind."""
    tmp = os.path.join(work, "tmp")
    os.makedirs(tmp)
    os.environ.update({"KOBARIN_TEST_UPDATE_ENDPOINT": f"{base}/latest.json",
                       "KOBARIN_TEST_UPDATE_PUBKEY": keys.config_value(),
                       "KOBARIN_TEST_UPDATE_CA_FILE": cert,
                       "TMPDIR": tmp})
    return tmp


class Keys:
    def __init__(self, work, name):
        self.pub = os.path.join(work, name + ".pub")
        self.sec = os.path.join(work, name + ".key")
        run("minisign", "-G", "-W", "-p", self.pub, "-s", self.sec)

    def config_value(self):
        with open(self.pub, "rb") as f:
            return base64.b64encode(f.read()).decode()

    def sign(self, path, version, platform=PLATFORM, legacy=False):
        """The .minisig text for `path`, its trusted comment naming `version` and `platform`."""
        sig = path + ".minisig"
        args = ["minisign", "-S", "-s", self.sec, "-m", path, "-x", sig,
                "-t", f"version:{version} platform:{platform} file:{os.path.basename(path)}"]
        if legacy:
            args.insert(2, "-l")
        run(*args)
        with open(sig) as f:
            return f.read()


def manifest(base, name, signature, version, size=None, slow=False):
    entry = {"url": f"{base}/{'slow/' if slow else ''}{name}", "signature": signature}
    if size is not None:
        entry["size"] = size
    return {"version": version, "notes": "Faster library scans.\nA new icon.", "pub_date": "2026-12-16T10:00:00Z",
            "platforms": {PLATFORM: entry, "darwin-aarch64": {"url": f"{base}/mac.tar.gz", "signature": "x"}}}


def installed_version(tree):
    return run(os.path.join(tree, "bin", "kobarin"), "--version").stdout.strip()


def downloads_left():
    """The files the updater keeps in its own download folder (its folders' locks aside)."""
    root = os.path.join(os.environ["XDG_CACHE_HOME"], "app.kobarin.desktop", "updates")
    return sorted(os.path.relpath(os.path.join(d, f), root) for d, _, files in os.walk(root)
                  for f in files if f != ".lock")


def leftovers(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith(".kobarin-update-"))


def pid_running(exe):
    """The process whose executable is the file now at `exe`."""
    want = os.stat(exe)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            st = os.stat(f"/proc/{pid}/exe")
        except OSError:
            continue
        if (st.st_dev, st.st_ino) == (want.st_dev, want.st_ino):
            return int(pid)
    return None


def running_from(folder):
    """The processes whose executable lies in `folder`."""
    found = []
    for pid in os.listdir("/proc"):
        try:
            if pid.isdigit() and os.readlink(f"/proc/{pid}/exe").startswith(folder + os.sep):
                found.append(int(pid))
        except OSError:
            continue
    return found


def driver_for(app):
    """A session that starts `app` with an argument a relaunch must repeat."""
    options = webdriver.WebKitGTKOptions()
    options.binary_location = app
    options.add_argument("--relaunch-me-like-this")
    options.set_capability("browserName", "kobarin")
    last = None
    for _ in range(10):
        try:
            return webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
        except Exception as e:  # the copy may still be coming up
            last = e
            time.sleep(0.5)
    raise last


def app_up(driver):
    """Waits for the page, then turns its own update checks off: the first comes five seconds
    after the start, and on a loaded machine it would start the download a check here asks for."""
    if not wait_for_app(driver):
        return False
    driver.execute_script("window.__kobarin.S.cfg.autoUpdate = false")
    return True


def download(driver):
    """Runs updater.download in the page: its answer or error, and the progress seen. The page
    checks at its start and downloads what it finds, and a second download asked for meanwhile
    is refused as already running: the page's own goes first."""
    wait_for(driver, "return !['checking', 'downloading'].includes(window.__kobarin.S.updateState)", 60)
    return page(driver, """
        const seen = [];
        try {
          const r = await kobarin.updater.download((p) => seen.push(p));
          return {ok: r, seen};
        } catch (e) { return {err: String(e), seen}; }
    """)


def test_refusals(driver, base, keys, other, www, tree, tmp):
    Server.manifest = None
    check("204: no update", page(driver, "return await kobarin.updater.check();") is None)

    good = os.path.join(www, "good.tar.gz")
    cases = [
        ("a signature of another key", other.sign(good, NEXT), "another key"),
        ("a signature of another file", keys.sign(os.path.join(www, "other.bin"), NEXT), "signature is not valid"),
        ("an old release's signature offered as the new one", keys.sign(good, "1.4.0"), "for version 1.4.0"),
        ("a signature for another platform", keys.sign(good, NEXT, "darwin-aarch64"), "for darwin-aarch64"),
        ("a garbled signature", keys.sign(good, NEXT).replace("R", "*", 3), "damaged"),
    ]
    for name, signature, error_part in cases:
        Server.manifest = manifest(base, "good.tar.gz", signature, NEXT)
        offered = page(driver, "return await kobarin.updater.check();")
        check(f"{name}: the update is offered", offered and offered["version"] == NEXT, str(offered))
        out = download(driver)
        check(f"{name}: refused with its reason", "err" in out and error_part in out["err"], str(out))
        check(f"{name}: nothing left behind", os.listdir(tmp) == [] and downloads_left() == [],
              str(os.listdir(tmp) + downloads_left()))
    err = page_error(driver, "await kobarin.updater.install();")
    check("nothing to install after refusals", err is not None and "no downloaded update" in err, str(err))

    Server.manifest = manifest(base, "good.tar.gz", keys.sign(good, "1.5.0"), "1.5.0")
    check("an older version is no update", page(driver, "return await kobarin.updater.check();") is None)
    Server.manifest = {"version": "x"}
    err = page_error(driver, "await kobarin.updater.check();")
    check("a broken manifest is an error for the page", err is not None and "manifest" in err, str(err))

    # Signed, but damaged before it was signed: downloaded and verified, refused at install.
    damaged = os.path.join(www, "damaged.tar.gz")
    Server.manifest = manifest(base, "damaged.tar.gz", keys.sign(damaged, NEXT), NEXT)
    page(driver, "return await kobarin.updater.check();")
    out = download(driver)
    check("a damaged archive with a good signature downloads", "ok" in out, str(out))
    err = page_error(driver, "await kobarin.updater.install();")
    check("the damaged archive's install fails with the reason",
          err is not None and err.startswith("The update couldn't be installed: the archive couldn't be unpacked"),
          str(err))
    check("the old version stays installed", installed_version(tree) == f"Kobarin {CURRENT}", installed_version(tree))
    check("nothing left beside the tree", leftovers(os.path.dirname(tree)) == [], str(leftovers(os.path.dirname(tree))))
    check("the download is kept for another try", len(downloads_left()) == 1 and os.listdir(tmp) == [],
          str(downloads_left()))
    again = page_error(driver, "await kobarin.updater.install();")
    check("a second try gives the same reason", again == err, str(again))
    check("the old version still runs", page(driver, "return await kobarin.app.getVersion();") == CURRENT)


def test_abandon(driver, base, keys, www, tmp):
    big = os.path.join(www, "big.tar.gz")
    Server.manifest = manifest(base, "big.tar.gz", keys.sign(big, NEXT), NEXT, size=BIG, slow=True)
    page(driver, "return await kobarin.updater.check();")
    out = page(driver, """
        let first = null;
        const seen = [];
        const gotFirst = new Promise((resolve) => { first = resolve; });
        const running = kobarin.updater.download((p) => { seen.push(p); first(); })
            .then((r) => ({ok: r}), (e) => ({err: String(e)}));
        await gotFirst;
        await kobarin.updater.cancel();
        const r = await running;
        r.seen = seen.length; r.last = seen[seen.length - 1];
        return r;
    """)
    check("an abandoned download rejects", out.get("err") == "The download was cancelled.", str(out))
    check("its progress was reported", out.get("seen", 0) >= 1 and out["last"]["total"] == BIG, str(out))
    check("an abandoned download leaves no file", wait_until(lambda: downloads_left() == [], 5), str(downloads_left()))


def test_responsive_download(driver, base, keys, www, tmp):
    big = os.path.join(www, "big.tar.gz")
    Server.manifest = manifest(base, "big.tar.gz", keys.sign(big, NEXT), NEXT, size=BIG)
    page(driver, "return await kobarin.updater.check();")
    out = page(driver, """
        let done = false, maxPing = 0, maxGap = 0, pings = 0, events = 0; const slow = [];
        let last = performance.now();
        const timer = setInterval(() => { const now = performance.now(); if (now - last > 40) slow.push(['gap', Math.round(now - t0), Math.round(now - last)]); maxGap = Math.max(maxGap, now - last); last = now; }, 10);
        const t0 = performance.now();
        const running = kobarin.updater.download(() => { events++; })
            .then((r) => ({ok: r}), (e) => ({err: String(e)})).finally(() => { done = true; });
        while (!done) {
          const p0 = performance.now();
          await kobarin.app.getVersion();
          if (performance.now() - p0 > 40) slow.push(['ping', Math.round(p0 - t0), Math.round(performance.now() - p0)]);
          maxPing = Math.max(maxPing, performance.now() - p0);
          pings++;
          await new Promise((r) => setTimeout(r, 5));
        }
        clearInterval(timer);
        const r = await running;
        return {r, ms: performance.now() - t0, maxPing, maxGap, pings, events, slow};
    """, )
    check(f"a {BIG >> 20} MiB update downloads and verifies", "ok" in out["r"], json.dumps(out)[:300])
    MEASURED["download_MiB"] = BIG >> 20
    MEASURED["download_ms"] = round(out["ms"])
    MEASURED["download_max_bridge_answer_ms"] = round(out["maxPing"], 1)
    MEASURED["download_max_timer_gap_ms"] = round(out["maxGap"], 1)
    MEASURED["download_bridge_calls"] = out["pings"]
    MEASURED["download_progress_events"] = out["events"]
    MEASURED["download_slow_answers"] = out["slow"]
    # A hang detector here; the figures above are the measurement.
    check("the window answers throughout the download", out["pings"] > 0 and out["maxPing"] < 2000, json.dumps(out))


def test_update_and_relaunch(driver, base, keys, www, tree, tmp):
    good = os.path.join(www, "good.tar.gz")
    Server.manifest = manifest(base, "good.tar.gz", keys.sign(good, NEXT, legacy=True), NEXT,
                               size=os.path.getsize(good))
    offered = page(driver, "return await kobarin.updater.check();")
    check("the update is offered with its notes",
          offered == {"version": NEXT, "currentVersion": CURRENT, "body": "Faster library scans.\nA new icon.",
                      "date": "2026-12-16T10:00:00Z", "canUpdate": True, "reason": None}, str(offered))
    can = page(driver, "return await kobarin.updater.canUpdate();")
    check("this copy can update itself", can == {"canUpdate": True, "reason": None}, str(can))
    out = download(driver)
    check("the update downloads and verifies (legacy signature)", out.get("ok", {}).get("version") == NEXT, str(out))
    check("its progress reaches the page", out["seen"] and out["seen"][-1]["received"] == os.path.getsize(good),
          str(out["seen"][-3:]))
    pid = pid_running(os.path.join(tree, "bin", "kobarin"))
    args = open(f"/proc/{pid}/cmdline", "rb").read() if pid else b""
    t = time.time()
    page(driver, "await kobarin.updater.install();")
    MEASURED["install_ms"] = round((time.time() - t) * 1000)
    MEASURED["install_archive_MiB"] = round(os.path.getsize(good) / (1 << 20), 1)
    check("the installed tree is the new version", installed_version(tree) == f"Kobarin {NEXT}", installed_version(tree))
    check("the old tree waits beside it", len(leftovers(os.path.dirname(tree))) == 1, str(leftovers(os.path.dirname(tree))))
    check("the running copy is still the old version", page(driver, "return await kobarin.app.getVersion();") == CURRENT)
    try:
        driver.execute_script("kobarin.app.relaunch(); return null;")
    except Exception:
        pass  # the session may end with the old image before it answers
    same = wait_until(lambda: pid_running(os.path.join(tree, "bin", "kobarin")) == pid, 10)
    check("the same process now runs the new executable", same, str(pid))
    check("with the same arguments", open(f"/proc/{pid}/cmdline", "rb").read() == args if pid else False)
    check("the new version clears the old tree away", wait_until(lambda: leftovers(os.path.dirname(tree)) == [], 15),
          str(leftovers(os.path.dirname(tree))))
    check("nothing left of the download", os.listdir(tmp) == [] and downloads_left() == [],
          str(os.listdir(tmp) + downloads_left()))
    check("the launcher entry of the install is kept",
          os.path.isfile(os.path.join(tree, "share", "applications", "kobarin.desktop")))
    # The relaunched image itself says which version it is, and its window comes up.
    exe_says = run(f"/proc/{pid}/exe", "--version").stdout.strip() if same else ""
    check("the relaunched application reports the new version", exe_says == f"Kobarin {NEXT}", exe_says)
    window = wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid), "--name",
                                                "^Kobarin$"], capture_output=True, text=True).stdout.strip(), 20)
    check("the relaunched application opens its window", bool(window))
    return pid


def test_two_copies(base, keys, www, tree):
    """Two copies run from one tree: both download the update, A installs it and relaunches,
    B's install is refused, and the old tree B runs from stays until B is gone."""
    good = os.path.join(www, "good.tar.gz")
    Server.manifest = manifest(base, "good.tar.gz", keys.sign(good, NEXT), NEXT, size=os.path.getsize(good))
    exe = os.path.join(tree, "bin", "kobarin")
    a = driver_for(app=exe)
    b = driver_for(app=exe)
    relaunched = None
    try:
        check("two copies: both come up", app_up(a) and app_up(b))
        for d in (a, b):
            page(d, "return await kobarin.updater.check();")
            out = download(d)
            check("two copies: each downloads the update", out.get("ok", {}).get("version") == NEXT, str(out))
        pid = pid_running(exe)
        page(a, "await kobarin.updater.install();")
        check("two copies: the first install puts the new version in", installed_version(tree) == f"Kobarin {NEXT}")
        err = page_error(b, "await kobarin.updater.install();")
        check("two copies: the second copy's install is refused", err is not None and "already installed" in err, str(err))
        check("two copies: the tree still names one version", installed_version(tree) == f"Kobarin {NEXT}",
              installed_version(tree))
        try:
            a.execute_script("kobarin.app.relaunch(); return null;")
        except Exception:
            pass
        relaunched = wait_until(lambda: pid_running(exe), 10)
        window = wait_until(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(relaunched),
                                                    "--name", "^Kobarin$"], capture_output=True, text=True)
                            .stdout.strip(), 20) if relaunched else ""
        check("two copies: the relaunched copy comes up", bool(window))
        time.sleep(2)  # a span: its start-up clean-up has run by now, and kept the old tree
        left = leftovers(os.path.dirname(tree))
        check("two copies: the old tree stays while the other copy runs from it", len(left) == 1, str(left))
        engine = [os.path.join(dp, f) for dp, _, fs in os.walk(os.path.join(os.path.dirname(tree), left[0]))
                  for f in fs if f == "setup_downloader.py"] if left else []
        check("two copies: its engine folder is whole", bool(engine), str(left))
        check("two copies: the other copy still answers", page(b, "return await kobarin.app.getVersion();") == CURRENT)
    finally:
        quit_quietly(b)
        quit_quietly(a)
    # The later start must find no copy running from the old tree.
    wait_until(lambda: not any(running_from(os.path.join(os.path.dirname(tree), n)) for n in leftovers(os.path.dirname(tree))), 10)
    c = driver_for(app=exe)
    try:
        check("two copies: a later start comes up", app_up(c))
        check("two copies: ... at the new version", page(c, "return await kobarin.app.getVersion();") == NEXT)
        check("two copies: and clears the old tree once no copy runs from it",
              wait_until(lambda: leftovers(os.path.dirname(tree)) == [], 15), str(leftovers(os.path.dirname(tree))))
    finally:
        quit_quietly(c)
    if relaunched:
        stop(relaunched)


def make_release(work, build, tree, next_app, www):
    """The good archive (the release archive CPack makes, with the next version's executable), a
    damaged one, another file, and bytes for the download measurement."""
    pack = os.path.join(work, "pack")
    run("cpack", "-G", "TGZ", "-B", pack, "--config", os.path.join(build, "CPackConfig.cmake"))
    archives = [n for n in os.listdir(pack) if n.endswith(".tar.gz")]
    check("the release archive is named by version and platform",
          archives == [f"kobarin-{CURRENT}-{PLATFORM}.tar.gz"], str(archives))
    listing = run("tar", "-tzf", os.path.join(pack, archives[0])).stdout.split()
    check("it holds one folder with the tree", all(n.startswith("kobarin/") for n in listing)
          and "kobarin/bin/kobarin" in listing and "kobarin/share/kobarin/add-to-launcher.sh" in listing
          and "kobarin/share/icons/hicolor/512x512/apps/kobarin.png" in listing
          and "kobarin/share/kobarin/kobarin-release" in listing, str(listing[:20]))
    check("without a launcher entry naming one installation's folder",
          not any("applications" in n for n in listing))
    stage = os.path.join(work, "release")
    os.makedirs(stage)
    run("tar", "-xzf", os.path.join(pack, archives[0]), "-C", stage)
    shutil.copy2(next_app, os.path.join(stage, "kobarin", "bin", "kobarin"))
    good = os.path.join(www, "good.tar.gz")
    run("tar", "-czf", good, "-C", stage, "kobarin")
    with open(good, "rb") as f:
        data = f.read()
    with open(os.path.join(www, "damaged.tar.gz"), "wb") as f:
        f.write(data[: len(data) // 2])
    with open(os.path.join(www, "other.bin"), "wb") as f:
        f.write(b"another file")
    with open(os.path.join(www, "big.tar.gz"), "wb") as f:
        for _ in range(BIG >> 20):
            f.write(os.urandom(1 << 20))


def test_installed(tree, work):
    check("installed: the executable", installed_version(tree) == f"Kobarin {CURRENT}")
    for size in ("32x32", "48x48", "128x128", "128x128@2", "256x256", "512x512"):
        check(f"installed: the {size} icon",
              os.path.isfile(os.path.join(tree, "share", "icons", "hicolor", size, "apps", "kobarin.png")))
    entry = os.path.join(tree, "share", "applications", "kobarin.desktop")
    valid = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
    check("installed: a valid launcher entry", valid.returncode == 0 and not valid.stdout.strip(), valid.stdout)
    with open(entry) as f:
        check("the entry starts the installed executable", f'Exec="{tree}/bin/kobarin"' in f.read())

    xdg = os.path.join(work, "xdg")
    run(os.path.join(tree, "share", "kobarin", "add-to-launcher.sh"), env=dict(os.environ, XDG_DATA_HOME=xdg))
    added = os.path.join(xdg, "applications", "kobarin.desktop")
    valid = subprocess.run(["desktop-file-validate", added], capture_output=True, text=True)
    check("add-to-launcher.sh writes a valid entry", valid.returncode == 0 and not valid.stdout.strip(),
          valid.stdout)
    with open(added) as f:
        check("naming this tree's executable", f'Exec="{tree}/bin/kobarin"' in f.read())


class UpdateTest(MeasuredCase):
    """One installed copy updated through its window; two copies of another installed tree last."""
    @classmethod
    def setUpClass(cls):
        global CURRENT, NEXT, BIG
        args = cls.args
        BIG = args.big_mib << 20
        NEXT = run(args.next, "--version").stdout.split()[-1]
        CURRENT = run(args.app, "--version").stdout.split()[-1]
        cls.work = work = tempfile.mkdtemp(prefix="kobarin-update-test-")
        cls.addClassCleanup(shutil.rmtree, work, ignore_errors=True)
        cls.tree = os.path.join(work, "opt", "kobarin")
        run("cmake", "--install", args.build, "--prefix", cls.tree)
        cls.www = os.path.join(work, "www")
        os.makedirs(cls.www)
        make_release(work, args.build, cls.tree, args.next, cls.www)
        server, cls.base, cert = start_server(work)
        cls.addClassCleanup(server.shutdown)
        Server.root = cls.www
        cls.keys, cls.other = Keys(work, "release"), Keys(work, "other")
        cls.tmp = use_update_server(work, cls.base, cert, cls.keys)
        cls.relaunched = None
        # Cleanups run last first: the session ends before the relaunched image is stopped.
        cls.addClassCleanup(lambda: cls.relaunched and stop(cls.relaunched))
        cls.driver = driver_for(app=os.path.join(cls.tree, "bin", "kobarin"))
        cls.addClassCleanup(lambda: quit_quietly(cls.driver))
        cls.driver.set_script_timeout(60)
        if not app_up(cls.driver):
            raise RuntimeError("the installed application does not come up")

    def test_installed(self):
        test_installed(self.tree, self.work)

    def test_refusals(self):
        test_refusals(self.driver, self.base, self.keys, self.other, self.www, self.tree, self.tmp)

    def test_abandon(self):
        test_abandon(self.driver, self.base, self.keys, self.www, self.tmp)

    def test_responsive_download(self):
        test_responsive_download(self.driver, self.base, self.keys, self.www, self.tmp)

    def test_update_and_relaunch(self):
        type(self).relaunched = test_update_and_relaunch(self.driver, self.base, self.keys, self.www, self.tree, self.tmp)

    def test_two_copies(self):
        second = os.path.join(self.work, "opt2", "kobarin")
        run("cmake", "--install", self.args.build, "--prefix", second)
        test_two_copies(self.base, self.keys, self.www, second)


def stop(pid):
    """Ends a relaunched copy, which no driver session holds."""
    try:
        os.kill(pid, 15)
    except OSError:
        pass


if __name__ == "__main__":
    sys.exit(run_tests(UpdateTest, ("--build", {"required": True}), ("--next", {"required": True}),
                       ("--only", {"default": "", "help": "one test method (bench/update-download.sh)"}),
                       ("--big-mib", {"type": int, "default": BIG >> 20, "help": "size of the measured download"})))
