#!/usr/bin/python3
"""A stand-in for the desktop's settings portal that says the user prefers dark: answers
org.freedesktop.portal.Settings.Read with color-scheme 1. Prints PORTAL once it owns its name."""
import gi
gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib
XML = """<node><interface name='org.freedesktop.portal.Settings'>
<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='v' direction='out'/></method>
<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal></interface></node>"""
info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
def call(conn, sender, path, iface, method, params, inv):
    inv.return_value(GLib.Variant("(v)", (GLib.Variant("v", GLib.Variant("u", 1)),)))
def acquired(conn, name):
    conn.register_object("/org/freedesktop/portal/desktop", info, call, None, None)
    print("PORTAL", flush=True)
Gio.bus_own_name(Gio.BusType.SESSION, "org.freedesktop.portal.Desktop", 0, acquired, None, None)
GLib.MainLoop().run()
