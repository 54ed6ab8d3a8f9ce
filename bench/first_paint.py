#!/usr/bin/python3
"""Time from starting the application to the first paint of its page, in a private X server.

    bench/first_paint.py KOBARIN [RUNS]

Each run starts a fresh Xvfb and the application with an empty HOME, then grabs the screen
every few milliseconds: the window is up when the screen is no longer the server's black, and
the page has painted when the window's page area (below the window buttons) holds drawn
content (text: more than a handful of colours). Without a window manager the window sits at
the top left. Prints each run and the medians; the grab interval (a few ms) bounds the precision."""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import ImageGrab


def free_display():
    for n in range(140, 200):
        if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
            return f":{n}"
    raise SystemExit("no free display")


def one_run(app):
    display = free_display()
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1280x900x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    home = tempfile.mkdtemp(prefix="kobarin-paint-")
    try:
        deadline = time.time() + 10
        while True:  # the server is up once a grab works
            try:
                ImageGrab.grab(xdisplay=display)
                break
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.02)
        env = dict(os.environ, DISPLAY=display, HOME=home, XDG_CONFIG_HOME=f"{home}/.config",
                   XDG_CACHE_HOME=f"{home}/.cache", XDG_DATA_HOME=f"{home}/.local/share",
                   GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1")
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        t0 = time.perf_counter()
        proc = subprocess.Popen([app], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        mapped = None
        try:
            while time.perf_counter() - t0 < 20:
                shot = ImageGrab.grab(xdisplay=display).convert("RGB")
                now = (time.perf_counter() - t0) * 1000
                if mapped is None and shot.getbbox() is not None:
                    mapped = now
                colours = shot.crop((8, 60, 1110, 735)).getcolors(maxcolors=4096)
                if colours is None or len(colours) > 6:
                    if os.environ.get("KOBARIN_PAINT_SHOT"):
                        shot.save(os.environ["KOBARIN_PAINT_SHOT"])
                    return mapped, now
                time.sleep(0.002)
            return mapped, None
        finally:
            proc.terminate()
            proc.wait(timeout=5)
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=5)
        shutil.rmtree(home, ignore_errors=True)


def main():
    app = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    maps, paints = [], []
    for i in range(runs):
        mapped, painted = one_run(app)
        fmt = lambda ms: f"{ms:.0f} ms" if ms is not None else "never"
        print(f"run {i + 1}: window up {fmt(mapped)}, page painted {fmt(painted)}", flush=True)
        if mapped is not None and painted is not None:
            maps.append(mapped)
            paints.append(painted)
    if paints:
        print(f"window up: median {statistics.median(maps):.0f} ms; page painted: median "
              f"{statistics.median(paints):.0f} ms, best {min(paints):.0f} ms over {len(paints)} runs")


if __name__ == "__main__":
    main()
