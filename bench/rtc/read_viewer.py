# Samples the screen-sharing benchmark's viewer window: every `interval` ms for `seconds`, grabs the
# window, reads the clock squares share_terminal.py draws (see there) and prints one JSON line
# {"at": ms when grabbed, "stamp": the clock read}; every `keep`-th grab's text lines are saved as
# <dir>/text-<stamp>.png for OCR. Run with /usr/bin/python3 (Debian's).
#   read_viewer.py <window id> <seconds> <interval ms> <keep> <dir>
import json
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402

SQUARE = 16
BITS = 24
TOP = 40

window_id, seconds, interval, keep, out = int(sys.argv[1], 0), float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
window = GdkX11.X11Window.foreign_new_for_display(Gdk.Display.get_default(), window_id)
end = time.time() + seconds
count = 0
while time.time() < end:
    grabbed_at = int(time.time() * 1000)
    # One grab holds both the clock and the lines, so they come from the same frame.
    pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, 760, TOP + 8 * 16)
    if pixbuf is not None:
        pixels = pixbuf.get_pixels()
        stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
        stamp = 0
        for bit in range(BITS):
            x, y = bit * SQUARE + SQUARE // 2, SQUARE // 2
            on = pixels[y * stride + x * channels] > 127
            stamp = (stamp << 1) | int(on)
        print(json.dumps({"at": grabbed_at, "stamp": stamp}), flush=True)
        count += 1
        if count % keep == 0:
            pixbuf.new_subpixbuf(0, TOP, 760, 8 * 16).savev(f"{out}/text-{stamp}.png", "png", [], [])
    time.sleep(max(0, interval / 1000 - (time.time() * 1000 - grabbed_at) / 1000))
