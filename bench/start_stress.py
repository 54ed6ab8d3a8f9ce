#!/usr/bin/python3
"""Starts the application many times, several at once, each in a private X server and a private
home as a user would start it, and counts the starts whose window never appears. For a start
that hangs, prints the stacks of every thread of the hung process (gdb) before ending it.

  bench/start_stress.py [--runs 200] [--jobs 8] [--limit 60] [--app build/src/shell/kobarin]
                        [--webdriver] [--dbus]

--webdriver starts it through WebKitWebDriver as the window tests do (automation on, the
test-only commands on) and waits until the page's bridge answers; --dbus gives each start a
private session bus (dbus-run-session), as a desktop session has. Exit status 1 when any start
hung. Run it under nice on a shared machine; each start is a few seconds of one CPU."""
import argparse
import concurrent.futures
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_APP = os.path.join(os.path.dirname(HERE), "build", "src", "shell", "kobarin")
print_lock = threading.Lock()


def say(*lines):
    with print_lock:
        for line in lines:
            print(line, flush=True)


def x_answers(display):
    return subprocess.run(["xwininfo", "-root"], env={**os.environ, "DISPLAY": display}, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=30).returncode == 0


def start_x():
    """A private X server; answers (process, display) once it accepts clients. Another X server
    started at the same moment elsewhere on the machine may take the display first: try again."""
    for _ in range(5):
        x, display = start_x_once()
        if x_answers(display):
            return x, display
        end_group(x)
    raise RuntimeError("no X server came up")


def start_x_once():
    read_end, write_end = os.pipe()
    x = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                         pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                         start_new_session=True)
    os.close(write_end)
    with os.fdopen(read_end) as f:
        number = f.readline().strip()
    if not number:
        x.kill()
        x.wait()
        raise RuntimeError("Xvfb did not start")
    return x, ":" + number


def private_env(home, display, webdriver):
    env = {k: v for k, v in os.environ.items()
           if k not in ("DBUS_SESSION_BUS_ADDRESS", "WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_DMABUF_RENDERER",
                        "WEBKIT_INSPECTOR_SERVER", "KOBARIN_TEST_COMMANDS")}
    for sub in (".config", ".cache", ".local/share", "runtime"):
        os.makedirs(os.path.join(home, sub), exist_ok=True)
    os.chmod(os.path.join(home, "runtime"), 0o700)
    env.update(HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache",
               XDG_DATA_HOME=f"{home}/.local/share", XDG_RUNTIME_DIR=f"{home}/runtime", DISPLAY=display,
               GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
    if webdriver:
        env["KOBARIN_TEST_COMMANDS"] = "1"
    return env


def window_shown(display):
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Kobarin$"], env={**os.environ, "DISPLAY": display},
                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=10)
    return r.returncode == 0 and r.stdout.strip() != b""


def app_pids(root_pid, app):
    """The application's own process below root_pid (the wrapper, driver or bus may sit between)."""
    real = os.path.realpath(app)
    found, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        try:
            if os.path.realpath(f"/proc/{pid}/exe") == real:
                found.append(pid)
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                todo.extend(int(c) for c in f.read().split())
        except OSError:
            pass
    return found


def stacks(pid):
    r = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "set pagination off",
                        "-ex", "thread apply all bt"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    return r.stdout.decode(errors="replace")


def end_group(proc):
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.wait()


DRIVER_CLIENT = r"""
import sys, time
from selenium import webdriver
options = webdriver.WebKitGTKOptions()
options.binary_location = sys.argv[1]
options.set_capability("browserName", "kobarin")
driver = webdriver.WebKitGTK(executable_path="/usr/bin/WebKitWebDriver", options=options)
try:
    while not driver.execute_script("return document.readyState === 'complete' && !!window.kobarin"):
        time.sleep(0.1)
    print("ready", flush=True)
finally:
    driver.quit()
"""


def one_start(i, args):
    home = tempfile.mkdtemp(prefix="kobarin-stress-")
    x = None
    try:
        x, display = start_x()
        env = private_env(home, display, args.webdriver)
        bus = ["dbus-run-session", "--"] if args.dbus else []
        if args.webdriver:
            cmd = bus + ["/usr/bin/python3", "-c", DRIVER_CLIENT, args.app]
        else:
            cmd = bus + [args.app]
        t0 = time.monotonic()
        proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                start_new_session=True)
        up = False
        while time.monotonic() - t0 < args.limit:
            if proc.poll() is not None and not args.webdriver:
                break
            if args.webdriver and proc.poll() is not None:
                up = proc.returncode == 0
                break
            if not args.webdriver and window_shown(display):
                up = True
                break
            time.sleep(0.2)
        took = time.monotonic() - t0
        if up:
            end_group(proc)
            return ("ok", took)
        if proc.poll() is not None:
            out = proc.stdout.read().decode(errors="replace")[-2000:]
            if "cannot open display" in out:
                # The X server went away under it (another user's clean-up on a shared machine).
                say(f"start {i}: lost its X server; not counted")
                return ("lost", took)
            say(f"start {i}: exited with {proc.returncode} before its window appeared", out)
            return ("exited", took)
        pids = app_pids(proc.pid, args.app)
        report = [f"start {i}: no window after {args.limit:.0f} s (application pid(s) {pids})"]
        for pid in pids[:1]:
            report.append(stacks(pid))
        say(*report)
        end_group(proc)
        return ("hung", took)
    finally:
        if x:
            end_group(x)
        shutil.rmtree(home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--jobs", type=int, default=8)
    ap.add_argument("--limit", type=float, default=60.0, help="seconds a start may take before it counts as hung")
    ap.add_argument("--app", default=DEFAULT_APP)
    ap.add_argument("--webdriver", action="store_true")
    ap.add_argument("--dbus", action="store_true")
    args = ap.parse_args()
    counts = {"ok": 0, "hung": 0, "exited": 0, "lost": 0}
    times = []
    t0 = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for kind, took in pool.map(lambda i: one_start(i, args), range(args.runs)):
            counts[kind] += 1
            if kind == "ok":
                times.append(took)
    times.sort()
    median = times[len(times) // 2] if times else 0
    worst = times[-1] if times else 0
    how = "through WebKitWebDriver" if args.webdriver else "plain"
    say(f"{args.runs} starts ({how}{', session bus' if args.dbus else ''}), {args.jobs} at once, "
        f"{time.monotonic() - t0:.0f} s: {counts['ok']} up, {counts['hung']} hung, {counts['exited']} exited early, {counts['lost']} lost their X server; "
        f"time to window median {median:.1f} s, worst {worst:.1f} s")
    return 1 if counts["hung"] or counts["exited"] else 0


if __name__ == "__main__":
    sys.exit(main())
