#!/usr/bin/python3
"""A stand-in for the desktop portal's global shortcuts, for tests: no real GlobalShortcuts portal
runs on the test machines (Debian 12's xdg-desktop-portal has none).

On the session bus in DBUS_SESSION_BUS_ADDRESS it owns org.freedesktop.portal.Desktop and answers
org.freedesktop.portal.GlobalShortcuts as the portal documents it: every call answers with a request
object's path at once and its outcome later, in that request's Response signal; sessions are objects
with Close. It records every call, and a control interface of its own lets the test read them and
play the user pressing a bound shortcut (Activated, then Deactivated).

--answer says how BindShortcuts ends: "bind" binds every shortcut to its preferred trigger, "unbound"
succeeds without binding any (the user left them without keys), "cancel" is the user cancelling the
dialog; "absent" owns the name without the interface, as xdg-desktop-portal before 1.17 does. Prints
"ready" once the name is owned.
"""
import argparse
import json
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

PORTAL_NAME = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
CONTROL_PATH = "/org/quarn/kinlet/StandInPortal"

INTERFACES = Gio.DBusNodeInfo.new_for_xml("""
<node>
  <interface name="org.freedesktop.portal.GlobalShortcuts">
    <method name="CreateSession">
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="BindShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a(sa{sv})" name="shortcuts" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <method name="ListShortcuts">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
    <signal name="Activated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="Deactivated">
      <arg type="o" name="session_handle"/>
      <arg type="s" name="shortcut_id"/>
      <arg type="t" name="timestamp"/>
      <arg type="a{sv}" name="options"/>
    </signal>
    <signal name="ShortcutsChanged">
      <arg type="o" name="session_handle"/>
      <arg type="a(sa{sv})" name="shortcuts"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.freedesktop.portal.Request">
    <method name="Close"/>
    <signal name="Response">
      <arg type="u" name="response"/>
      <arg type="a{sv}" name="results"/>
    </signal>
  </interface>
  <interface name="org.freedesktop.portal.Session">
    <method name="Close"/>
    <signal name="Closed">
      <arg type="a{sv}" name="details"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
  <interface name="org.quarn.kinlet.StandInPortal">
    <method name="Calls">
      <arg type="s" name="json" direction="out"/>
    </method>
    <method name="Press">
      <arg type="s" name="shortcut_id" direction="in"/>
      <arg type="u" name="sessions" direction="out"/>
    </method>
  </interface>
</node>
""")


def interface(name):
    return INTERFACES.lookup_interface(name)


class StandInPortal:
    def __init__(self, bus, answer):
        self.bus = bus
        self.answer = answer
        self.calls = []
        # session path -> {"sender": unique name, "bound": {id: trigger}, "object": registration id}
        self.sessions = {}
        if answer != "absent":
            bus.register_object(PORTAL_PATH, interface("org.freedesktop.portal.GlobalShortcuts"),
                                self.on_portal_call, self.on_property, None)
        bus.register_object(CONTROL_PATH, interface("org.quarn.kinlet.StandInPortal"), self.on_control_call,
                            None, None)

    # --- the portal ---------------------------------------------------------------------------

    def on_property(self, connection, sender, path, interface_name, name):
        return GLib.Variant("u", 1)

    def on_portal_call(self, connection, sender, path, interface_name, method, parameters, invocation):
        args = parameters.unpack()
        self.calls.append({"method": method, "sender": sender, "args": args})
        if method == "CreateSession":
            options = args[0]
            session = self.object_path("session", sender, options.get("session_handle_token", "s"))
            self.sessions[session] = {"sender": sender, "bound": {}, "object": self.export_session(session)}
            self.reply_then_respond(invocation, sender, options, 0, {"session_handle": GLib.Variant("s", session)})
        elif method == "BindShortcuts":
            session, shortcuts, _parent, options = args
            if session not in self.sessions or self.sessions[session]["sender"] != sender:
                invocation.return_dbus_error("org.freedesktop.portal.Error.InvalidArgument", "no such session")
                return
            if self.answer == "cancel":
                self.reply_then_respond(invocation, sender, options, 1, {})
                return
            bound = {} if self.answer == "unbound" else {
                shortcut_id: properties.get("preferred_trigger", "") for shortcut_id, properties in shortcuts}
            self.sessions[session]["bound"] = bound
            self.reply_then_respond(invocation, sender, options, 0, {"shortcuts": self.described(shortcuts, bound)})
        elif method == "ListShortcuts":
            session, options = args
            bound = self.sessions.get(session, {}).get("bound", {})
            listed = [(shortcut_id, {}) for shortcut_id in bound]
            self.reply_then_respond(invocation, sender, options, 0, {"shortcuts": self.described(listed, bound)})

    @staticmethod
    def described(shortcuts, bound):
        return GLib.Variant("a(sa{sv})", [
            (shortcut_id, {"description": GLib.Variant("s", properties.get("description", "")),
                           "trigger_description": GLib.Variant("s", bound[shortcut_id])})
            for shortcut_id, properties in shortcuts if shortcut_id in bound])

    @staticmethod
    def object_path(kind, sender, token):
        return f"{PORTAL_PATH}/{kind}/{sender.lstrip(':').replace('.', '_')}/{token}"

    def reply_then_respond(self, invocation, sender, options, response, results):
        """Answers the call with its request's path, and the outcome in that request's Response after it."""
        request = self.object_path("request", sender, options.get("handle_token", f"t{len(self.calls)}"))
        registration = self.bus.register_object(request, interface("org.freedesktop.portal.Request"),
                                                lambda *call: call[-1].return_value(None), None, None)
        invocation.return_value(GLib.Variant("(o)", (request,)))

        def respond():
            self.bus.emit_signal(sender, request, "org.freedesktop.portal.Request", "Response",
                                 GLib.Variant("(ua{sv})", (response, results)))
            self.bus.unregister_object(registration)
            return GLib.SOURCE_REMOVE

        GLib.idle_add(respond)

    def export_session(self, session):
        def on_call(connection, sender, path, interface_name, method, parameters, invocation):
            self.calls.append({"method": "Session.Close", "sender": sender, "args": [path]})
            closed = self.sessions.pop(path, None)
            invocation.return_value(None)
            if closed:
                self.bus.unregister_object(closed["object"])

        return self.bus.register_object(session, interface("org.freedesktop.portal.Session"), on_call,
                                        self.on_property, None)

    # --- the test's controls ------------------------------------------------------------------

    def on_control_call(self, connection, sender, path, interface_name, method, parameters, invocation):
        if method == "Calls":
            invocation.return_value(GLib.Variant("(s)", (json.dumps(self.calls),)))
        elif method == "Press":
            (shortcut_id,) = parameters.unpack()
            pressed = [(path, session) for path, session in self.sessions.items() if shortcut_id in session["bound"]]
            for signal in ("Activated", "Deactivated"):
                for path, session in pressed:
                    self.bus.emit_signal(session["sender"], PORTAL_PATH, "org.freedesktop.portal.GlobalShortcuts",
                                         signal, GLib.Variant("(osta{sv})",
                                                              (path, shortcut_id, int(time.time() * 1000), {})))
            invocation.return_value(GLib.Variant("(u)", (len(pressed),)))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--answer", choices=["bind", "unbound", "cancel", "absent"], default="bind")
    answer = parser.parse_args().answer
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    portal = StandInPortal(bus, answer)  # noqa: F841  (lives as long as the loop)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(bus, PORTAL_NAME, Gio.BusNameOwnerFlags.DO_NOT_QUEUE, acquired,
                                   lambda *_: loop.quit())
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, 15, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
