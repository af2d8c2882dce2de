# A terminal that never stops scrolling, for the screen-sharing benchmark: lines of code in a 12-px
# monospace font, white on black, filling the whole display, redrawn ten times a second. Its top row
# carries the wall clock (milliseconds, low 24 bits) as 24 black or white 16-px squares, so a viewer
# can tell when the frame it shows was drawn; the lines follow from that clock (frame n = ms // 100),
# so what they should say can be worked out from the squares. Run with /usr/bin/python3 (Debian's).
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

SQUARE = 16
BITS = 24
LINE_HEIGHT = 16
TOP = 40


def line_of(number):
    return f"{number:07d}  let value_{number % 97} = compute(input_{number % 89}, {number}); // step {number % 13}"


def draw(widget, cr):
    now = int(time.time() * 1000)
    stamp = now % (1 << BITS)
    frame = now // 100
    width = widget.get_allocated_width()
    height = widget.get_allocated_height()
    cr.set_source_rgb(0, 0, 0)
    cr.paint()
    for bit in range(BITS):
        on = (stamp >> (BITS - 1 - bit)) & 1
        cr.set_source_rgb(on, on, on)
        cr.rectangle(bit * SQUARE, 0, SQUARE, SQUARE)
        cr.fill()
    cr.set_source_rgb(1, 1, 1)
    cr.select_font_face("monospace")
    cr.set_font_size(12)
    rows = (height - TOP) // LINE_HEIGHT
    for row in range(rows):
        cr.move_to(8, TOP + (row + 1) * LINE_HEIGHT - 4)
        cr.show_text(line_of(frame + row))
    return True


window = Gtk.Window(title="kinlet-share-terminal")
window.move(0, 0)
window.set_default_size(1920, 1080)
area = Gtk.DrawingArea()
area.connect("draw", draw)
window.add(area)
window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.timeout_add(100, lambda: area.queue_draw() or True)
print("shown", flush=True)
Gtk.main()
