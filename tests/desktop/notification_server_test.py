#!/usr/bin/python3
"""The notify command against a notification server on a private session bus (run inside
dbus-run-session): the server gets the app's name, icon and launcher entry, and the title and
body exactly as typed, backslashes, quotes, dashes and line breaks included.
  notification_server_test.py KOBARIN_INVOKE"""
import json
import subprocess
import sys

import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib

XML = """<node><interface name='org.freedesktop.Notifications'>
<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>
<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='as' direction='in'/>
<arg type='a{sv}' direction='in'/><arg type='i' direction='in'/><arg type='u' direction='out'/></method>
<method name='GetCapabilities'><arg type='as' direction='out'/></method>
<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>
<arg type='s' direction='out'/><arg type='s' direction='out'/></method>
</interface></node>"""

CASES = [
    ("Translations done", "3 books translated."),
    ("He said \"hi\" \\ 'there' $(x) %s", "C:\\new\\table\\x41 \\u00e9 \\\\ end"),
    ("-starts with a dash", "two\nlines\tand a tab, 作者 and <b>markup</b> & more"),
]

invoke = sys.argv[1]
received = []
loop = GLib.MainLoop()
info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]


answers = []


def send_next():
    """Asks for the next notification; the next is asked for once this one has arrived, so
    they arrive in order. The main loop stays free meanwhile: gdbus asks this server for its
    interface before it calls."""
    title, body = CASES[len(answers)]
    answers.append(subprocess.Popen([invoke, "notify", json.dumps({"title": title, "body": body})],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE))
    return False


def call(conn, sender, path, iface, method, params, inv):
    # What a real server answers besides Notify, so any client finds it usable.
    if method == "GetCapabilities":
        inv.return_value(GLib.Variant("(as)", (["body", "icon-static"],)))
        return
    if method == "GetServerInformation":
        inv.return_value(GLib.Variant("(ssss)", ("stand-in", "kobarin tests", "1.0", "1.2")))
        return
    received.append(params.unpack())
    inv.return_value(GLib.Variant("(u)", (len(received),)))
    if len(received) == len(CASES):
        loop.quit()
    else:
        GLib.idle_add(send_next)


def bus_acquired(conn, name):
    conn.register_object("/org/freedesktop/Notifications", info, call, None, None)


def name_acquired(conn, name):
    # Only once the name is ours: a call made before that finds no one by the name and is lost,
    # which a loaded machine showed.
    GLib.idle_add(send_next)


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.Notifications", 0, bus_acquired, name_acquired, None)
GLib.timeout_add_seconds(30, loop.quit)
loop.run()

failures = 0
for p in answers:
    out, err = p.communicate(timeout=30)
    if json.loads(out) != {"ok": None}:
        print("FAIL notify answered", out, err)
        failures += 1
if len(received) != len(CASES):
    print(f"FAIL {len(received)} of {len(CASES)} notifications arrived: {received}")
    failures += 1
for (title, body), got in zip(CASES, received):
    app, replaces, icon, summary, text, actions, hints, timeout = got
    want = ("Kobarin", 0, title, body, [], {"desktop-entry": "kobarin"}, -1)
    if (app, replaces, summary, text, actions, hints, timeout) != want:
        print(f"FAIL {title!r}: got {got!r}")
        failures += 1
    # The installed icon's file, or the theme's name for it where nothing is installed.
    if not (icon == "kobarin" or icon.startswith("file:///") and icon.endswith("/48x48/apps/kobarin.png")):
        print(f"FAIL icon {icon!r}")
        failures += 1
print("ok" if not failures else f"{failures} failure(s)")
sys.exit(1 if failures else 0)
