#!/usr/bin/python3
"""Another desktop application for the drag tests: a small window at a fixed place that offers
its files for dragging (one drag carries them all) and prints the URIs of whatever is dropped
onto it. Usage: dnd_helper.py FILE...  (prints READY, then one "DROP uri uri..." line per drop)"""
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

paths = sys.argv[1:]
window = Gtk.Window(title="kobarin-dnd-helper")
window.set_default_size(300, 300)
window.move(1250, 100)
box = Gtk.EventBox()
box.add(Gtk.Label(label="drag me / drop here"))
window.add(box)

box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
box.drag_source_add_uri_targets()
box.connect("drag-data-get", lambda w, ctx, data, info, t: data.set_uris([GLib.filename_to_uri(p, None) for p in paths]))

box.drag_dest_set(Gtk.DestDefaults.ALL, [], Gdk.DragAction.COPY)
box.drag_dest_add_uri_targets()


def on_received(widget, ctx, x, y, data, info, time):
    print("DROP " + " ".join(data.get_uris() or []), flush=True)


box.connect("drag-data-received", on_received)
window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.timeout_add(300, lambda: print("READY", flush=True) and False)
Gtk.main()
