# A window to share in the screen-sharing tests: known lines of code in a 12-px monospace font, black
# on white, near the bottom-left corner of the display, where no other test window covers it (window
# capture on X11 reads the screen, so a window above the shared one would show instead). Run with
# /usr/bin/python3 (Debian's, with GTK). Each line on standard input, a JSON list of strings, replaces
# the lines shown.
#   share-target.py <title> <line>...
import json
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

title, lines = sys.argv[1], sys.argv[2:]
window = Gtk.Window(title=title)
window.move(0, 680)
label = Gtk.Label()
label.set_xalign(0)
label.set_margin_start(16)
label.set_margin_end(16)
label.set_margin_top(12)
label.set_margin_bottom(12)


def show(lines):
    text = "\n".join(line.replace("&", "&amp;").replace("<", "&lt;") for line in lines)
    # 12 px at 96 dpi is 9 pt; Pango counts sizes in 1024ths of a point.
    label.set_markup(f'<span font_family="monospace" size="{9 * 1024}" foreground="#000000">{text}</span>')


def on_input(channel, condition):
    line = channel.readline()
    if not line:
        return False
    show(json.loads(line))
    print("updated", flush=True)
    return True


show(lines)
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
box = Gtk.EventBox()
box.override_background_color(Gtk.StateFlags.NORMAL, Gdk.RGBA(1, 1, 1, 1))
box.add(label)
window.add(box)
window.connect("destroy", Gtk.main_quit)
window.show_all()
print("shown", flush=True)
Gtk.main()
