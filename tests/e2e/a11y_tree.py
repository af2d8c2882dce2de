#!/usr/bin/python3
"""Prints the accessibility tree of one application, as a screen reader reads it over AT-SPI, as JSON:
[{"role": ..., "name": ..., "depth": ..., "states": [...]}, ...] in document order.

    a11y_tree.py APP-NAME [--max-nodes N]

Runs on the session bus in DBUS_SESSION_BUS_ADDRESS (the accessibility bus is found through it)."""
import json
import sys

import pyatspi


def walk(node, depth, out, limit):
    if node is None or len(out) >= limit:
        return
    try:
        role = node.getRoleName()
        name = node.name or ""
        states = [pyatspi.stateToString(s) for s in node.getState().getStates()]
        children = node.childCount
    except Exception:  # a node that went away while it was read
        return
    out.append({"role": role, "name": name, "depth": depth, "states": states})
    for i in range(children):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        walk(child, depth + 1, out, limit)


def main():
    wanted = sys.argv[1]
    limit = int(sys.argv[3]) if len(sys.argv) > 3 and sys.argv[2] == "--max-nodes" else 5000
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == wanted:
            out = []
            walk(app, 0, out, limit)
            json.dump(out, sys.stdout)
            return 0
    names = [desktop.getChildAtIndex(i).name for i in range(desktop.childCount) if desktop.getChildAtIndex(i)]
    json.dump({"error": f"no application named {wanted}", "applications": names}, sys.stdout)
    return 1


if __name__ == "__main__":
    sys.exit(main())
