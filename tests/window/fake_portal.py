#!/usr/bin/python3
"""A stand-in for the desktop's settings portal: answers org.freedesktop.portal.Settings.Read
for color-scheme (1 dark, 2 light; dark unless given another as the first argument) and, for
each line "1" or "2" read on standard input, changes it and sends SettingChanged as a desktop
does when the user switches, printing SET once sent. Prints PORTAL once it owns its name, and
runs until it is ended."""
import sys

import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib

XML = """<node><interface name='org.freedesktop.portal.Settings'>
<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/></method>
<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal></interface></node>"""
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.Settings"
info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
state = {"scheme": int(sys.argv[1]) if len(sys.argv) > 1 else 1, "bus": None}


def call(conn, sender, path, iface, method, params, inv):
    inv.return_value(GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", state["scheme"])),)))


def acquired(conn, name):
    conn.register_object(PATH, info, call, None, None)
    state["bus"] = conn
    print("PORTAL", flush=True)


def command(channel, condition):
    line = sys.stdin.readline()
    if not line:  # no one to take orders from: the answer stays as it is
        return False
    state["scheme"] = int(line)
    bus = state["bus"]
    bus.emit_signal(None, PATH, IFACE, "SettingChanged",
                    GLib.Variant("(ssv)", ("org.freedesktop.appearance", "color-scheme", GLib.Variant("u", state["scheme"]))))
    bus.flush_sync(None)
    print("SET", flush=True)
    return True


Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", 0, acquired, None, None)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, command)
loop = GLib.MainLoop()
loop.run()
