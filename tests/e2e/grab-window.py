# Saves what the X11 window <id> shows now as a PNG: grab-window.py <id> <out.png>
# Run with /usr/bin/python3 (Debian's, with GTK).
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402

window_id, out = int(sys.argv[1], 0), sys.argv[2]
display = Gdk.Display.get_default()
window = GdkX11.X11Window.foreign_new_for_display(display, window_id)
if window is None:
    sys.exit("no such window")
pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
if pixbuf is None:
    sys.exit("the window could not be read")
pixbuf.savev(out, "png", [], [])
