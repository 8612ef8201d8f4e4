"""A GTK 3 window for the accessibility tests and benchmarks.

    python3 gtk-test-window.py [--title TEXT] [--widgets N]

Without --widgets: a button "Aceptar", an empty entry and an entry holding
" example.org/hoja ". With --widgets N: labels and one entry, last, so the
accessibility tree holds N elements breadth first, the frame and its box
included, the entry the last of them. Once the window is on screen one JSON
line goes to standard output: the process id, the X window id, the title
and each widget's screen rectangle [x, y, width, height]. The window stays
until the process is ended.
"""

import argparse
import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401  (GdkX11 gives get_xid)

parser = argparse.ArgumentParser()
parser.add_argument("--title", default="Hoja de prueba")
parser.add_argument("--widgets", type=int, default=0)
options = parser.parse_args()

window = Gtk.Window(title=options.title)
window.move(100, 80)
widgets = {}
if options.widgets:
    # Twenty columns keep the window within the screen.
    box = Gtk.Grid(column_spacing=4)
    labels = options.widgets - 3  # the frame, the grid and the entry make up the rest
    for i in range(labels):
        box.attach(Gtk.Label(label=f"celda {i}"), i % 20, i // 20, 1, 1)
    widgets["address"] = Gtk.Entry(text="hoja.example/larga")
    box.attach(widgets["address"], labels % 20, labels // 20, 1, 1)
else:
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=4)
    widgets["button"] = Gtk.Button(label="Aceptar")
    widgets["empty"] = Gtk.Entry()
    widgets["address"] = Gtk.Entry(text=" example.org/hoja ")
    for widget in widgets.values():
        box.pack_start(widget, False, False, 0)
window.add(box)
window.connect("destroy", Gtk.main_quit)


def rectangle(widget):
    x, y = widget.translate_coordinates(window, 0, 0)
    _, origin_x, origin_y = window.get_window().get_origin()
    allocation = widget.get_allocation()
    return [origin_x + x, origin_y + y, allocation.width, allocation.height]


def report():
    # Sizes and the position are settled once the window is mapped.
    report_line = {"pid": os.getpid(), "xid": window.get_window().get_xid(), "title": window.get_title()}
    report_line.update({name: rectangle(widget) for name, widget in widgets.items()})
    print(json.dumps(report_line), flush=True)
    return False


def on_mapped(*_):
    window.disconnect(handler)
    GLib.idle_add(report)
    return False


handler = window.connect("map-event", on_mapped)
window.show_all()
Gtk.main()
sys.exit(0)
