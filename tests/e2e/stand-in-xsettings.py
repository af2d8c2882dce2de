#!/usr/bin/python3
"""A stand-in for the desktop's settings daemon on an X server, for tests: an XSETTINGS manager, the
way GTK on X11 hears desktop settings such as the font resolution (Xft/DPI, what larger text sets)
while it runs. No settings daemon is installed on the test machines; this one talks the XSETTINGS
protocol through libX11 itself.

Owns _XSETTINGS_S0 on the X server in DISPLAY with the integer settings given as NAME=VALUE
arguments, prints "ready", then reads lines "NAME VALUE" on standard input: each changes (or adds)
an integer setting, published to every client at once, and is answered with "ok".
"""
import ctypes
import struct
import sys

PROP_MODE_REPLACE = 0
STRUCTURE_NOTIFY_MASK = 1 << 17
CLIENT_MESSAGE = 33
CURRENT_TIME = 0
SETTING_INTEGER = 0


class ClientMessage(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("l", ctypes.c_long * 5),
    ]


class Event(ctypes.Union):
    # XEvent is 24 longs whatever its kind; XSendEvent reads that many.
    _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]


def load_xlib():
    x = ctypes.CDLL("libX11.so.6")
    display, window, atom = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong
    x.XOpenDisplay.restype = display
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = window
    x.XDefaultRootWindow.argtypes = [display]
    x.XCreateSimpleWindow.restype = window
    x.XCreateSimpleWindow.argtypes = [display, window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                      ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
    x.XInternAtom.restype = atom
    x.XInternAtom.argtypes = [display, ctypes.c_char_p, ctypes.c_int]
    x.XSetSelectionOwner.argtypes = [display, atom, window, ctypes.c_ulong]
    x.XGetSelectionOwner.restype = window
    x.XGetSelectionOwner.argtypes = [display, atom]
    x.XChangeProperty.argtypes = [display, window, atom, atom, ctypes.c_int, ctypes.c_int, ctypes.c_char_p,
                                  ctypes.c_int]
    x.XSendEvent.argtypes = [display, window, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XSync.argtypes = [display, ctypes.c_int]
    return x


def encode(serial, settings):
    """The _XSETTINGS_SETTINGS property: a header, then each setting with the serial it last changed in."""
    data = struct.pack("<B3xII", 0, serial, len(settings))  # 0: least significant byte first
    for name, (value, changed) in sorted(settings.items()):
        raw = name.encode()
        data += struct.pack("<BxH", SETTING_INTEGER, len(raw)) + raw + b"\0" * (-len(raw) % 4)
        data += struct.pack("<Ii", changed, value)
    return data


def main():
    settings = {}
    for argument in sys.argv[1:]:
        name, value = argument.split("=", 1)
        settings[name] = (int(value), 0)
    x = load_xlib()
    display = x.XOpenDisplay(None)
    if not display:
        sys.exit("stand-in-xsettings: cannot open the display")
    root = x.XDefaultRootWindow(display)
    window = x.XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0)
    selection = x.XInternAtom(display, b"_XSETTINGS_S0", 0)
    property_atom = x.XInternAtom(display, b"_XSETTINGS_SETTINGS", 0)
    serial = 0

    def publish():
        data = encode(serial, settings)
        x.XChangeProperty(display, window, property_atom, property_atom, 8, PROP_MODE_REPLACE, data, len(data))
        x.XSync(display, 0)

    publish()
    x.XSetSelectionOwner(display, selection, window, CURRENT_TIME)
    if x.XGetSelectionOwner(display, selection) != window:
        sys.exit("stand-in-xsettings: another settings manager runs on this display")
    # Clients already running learn of the new manager from this message on the root window.
    event = Event()
    event.client.type = CLIENT_MESSAGE
    event.client.window = root
    event.client.message_type = x.XInternAtom(display, b"MANAGER", 0)
    event.client.format = 32
    event.client.l[0] = CURRENT_TIME
    event.client.l[1] = selection
    event.client.l[2] = window
    x.XSendEvent(display, root, 0, STRUCTURE_NOTIFY_MASK, ctypes.byref(event))
    x.XSync(display, 0)
    print("ready", flush=True)

    for line in sys.stdin:
        if not line.strip():
            continue
        name, value = line.split()
        serial += 1
        settings[name] = (int(value), serial)
        publish()
        print("ok", flush=True)


if __name__ == "__main__":
    main()
