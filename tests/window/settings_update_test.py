#!/usr/bin/python3
"""Application updates as the window drives them: an installed copy finds an update on the local
HTTPS server 5 s after start and downloads it by itself, the status bar offers the restart, the
General tab shows the version and its notes, "Check now" then asks no server, the restart waits
while a (paused) translation is queued, and once the queue is empty the copy restarts into the
new version. The server, the keys and the release come from update_test.py.

Run by run-window-test.sh (KOBARIN_WINDOW_SCRIPT=settings_update_test.py) inside xvfb-run, with
--build (the build folder to install from) and --next (the application built to report the next
version); the screenshot argument is the folder for the screenshots."""
import json
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import update_test as ut  # noqa: E402
from window_test import WindowTestCase, check, quit_quietly, run_tests, wait_for, wait_for_app, wait_until, settle  # noqa: E402

MANIFEST_HITS = [0]


def counting(handler):
    """The update server's GET, counting the manifest requests."""
    def do_GET(self):
        if self.path == "/latest.json":
            MANIFEST_HITS[0] += 1
        return handler(self)
    return do_GET


def shoot(driver, shots, name):
    settle(driver)
    driver.save_screenshot(os.path.join(shots, name + ".png"))


def test_update_in_window(driver, tree, shots, started):
    ready = wait_for(driver, "return window.__kobarin.S.updateState === 'ready'", 40)
    found_after = time.time() - started
    check("the update is found and downloaded by itself after start", ready, driver.execute_script("return window.__kobarin.S.updateState"))
    print(f"measured update ready {found_after:.1f} s after the session started", flush=True)
    hits = MANIFEST_HITS[0]
    button = wait_for(driver, "const b = document.querySelector('#statusbar #update-restart'); return b && b.textContent")
    check("the status bar offers the restart", button == f"Kobarin {ut.NEXT} is ready · Restart to update", str(button))
    shoot(driver, shots, "update-ready-statusbar")

    driver.execute_script("document.dispatchEvent(new KeyboardEvent('keydown', {key: ',', ctrlKey: true, bubbles: true}))")
    text = wait_for(driver, "const e = document.querySelector('#scrim .update-status'); return e && e.textContent")
    check("General shows the version and its notes", text == f"Version {ut.NEXT} is ready. Restart to update.\nFaster library scans.\nA new icon.", str(text))
    shoot(driver, shots, "settings-update-ready")
    driver.execute_script("document.querySelector('#scrim [data-fid=\"check-now\"]').click()")
    msg = wait_for(driver, "const t = document.querySelector('#toast'); return !t.hidden && t.textContent")
    check("Check now repeats the ready message", msg == f"Version {ut.NEXT} is ready. Restart to update.", str(msg))
    time.sleep(0.5)  # a span: a check that asked the server would have reached it by now
    check("and asks no server", MANIFEST_HITS[0] == hits, f"{hits} → {MANIFEST_HITS[0]}")
    driver.execute_script("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}))")

    # A translation waits in a paused queue: the restart waits for it.
    driver.execute_script("const S = window.__kobarin.S; S.queuePaused = true;"
                          " S.jobs.push({jid: 990, type: 'translate', state: 'queued', file: 'x.cbz', preset: 'JP', log: []});")
    pid = ut.pid_running(os.path.join(tree, "bin", "kobarin"))
    driver.execute_script("document.querySelector('#update-restart').click()")
    msg = wait_for(driver, "const t = document.querySelector('#toast'); return !t.hidden && t.textContent.startsWith('Kobarin will') && t.textContent")
    check("the restart waits while a job is queued", msg == "Kobarin will restart to update when the queue finishes.", str(msg))
    state = driver.execute_script("return [window.__kobarin.S.restartWhenIdle, document.querySelector('#update-restart').textContent]")
    check("the button says so", state == [True, f"Kobarin {ut.NEXT} is ready · Restarts when the queue finishes"], str(state))
    shoot(driver, shots, "update-waiting-statusbar")
    time.sleep(1)  # a span: the restart waits, it doesn't go ahead a moment later
    check("nothing is installed meanwhile", ut.installed_version(tree) == f"Kobarin {ut.CURRENT}", ut.installed_version(tree))

    # The queue empties; the 30-second idle check restarts into the new version.
    driver.execute_script("const S = window.__kobarin.S; S.jobs = S.jobs.filter(j => j.jid !== 990);")
    installed = wait_until(lambda: ut.installed_version(tree) == f"Kobarin {ut.NEXT}", 40)
    check("once the queue is empty the update is installed", installed, ut.installed_version(tree))
    same = wait_until(lambda: pid and os.path.exists(f"/proc/{pid}/exe") and
                         ut.run(f"/proc/{pid}/exe", "--version").stdout.strip() == f"Kobarin {ut.NEXT}", 15)
    check("and the application restarts into it", same, str(pid))
    return pid if same else None


class SettingsUpdate(WindowTestCase):
    @classmethod
    def setUpClass(cls):
        args = cls.args
        ut.NEXT = ut.run(args.next, "--version").stdout.split()[-1]
        ut.CURRENT = ut.run(args.app, "--version").stdout.split()[-1]
        ut.BIG = 1 << 20
        ut.Server.do_GET = counting(ut.Server.do_GET)
        work = tempfile.mkdtemp(prefix="kobarin-update-window-")
        cls.addClassCleanup(shutil.rmtree, work, ignore_errors=True)
        cls.tree = os.path.join(work, "opt", "kobarin")
        ut.run("cmake", "--install", args.build, "--prefix", cls.tree)
        www = os.path.join(work, "www")
        os.makedirs(www)
        ut.make_release(work, args.build, cls.tree, args.next, www)
        server, base, cert = ut.start_server(work)
        cls.addClassCleanup(server.shutdown)
        ut.Server.root = www
        keys = ut.Keys(work, "release")
        good = os.path.join(www, "good.tar.gz")
        ut.Server.manifest = ut.manifest(base, "good.tar.gz", keys.sign(good, ut.NEXT), ut.NEXT, size=os.path.getsize(good))
        ut.use_update_server(work, base, cert, keys)
        # The default library, so the window opens on it at once and its first check is the one measured.
        ws = os.path.join(os.environ["HOME"], "kobarin")
        os.makedirs(os.path.join(ws, "library"), exist_ok=True)
        with open(os.path.join(ws, ".kobarin-config.json"), "w") as f:
            json.dump({"workspacePath": ws}, f)
        cls.relaunched = None
        cls.addClassCleanup(lambda: cls.relaunched and ut.stop(cls.relaunched))
        cls.started = time.time()
        cls.driver = ut.driver_for(app=os.path.join(cls.tree, "bin", "kobarin"))
        cls.addClassCleanup(lambda: quit_quietly(cls.driver))
        cls.driver.set_script_timeout(30)
        if not wait_for_app(cls.driver):
            raise RuntimeError("the installed application does not come up")

    def test_update_in_window(self):
        type(self).relaunched = test_update_in_window(self.driver, self.tree, self.args.shots, self.started)


if __name__ == "__main__":
    sys.exit(run_tests(SettingsUpdate, ("--build", {"required": True}), ("--next", {"required": True})))
