#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# The desktop's side of the remote desktop portal, for tests: the real xdg-desktop-portal
# frontend forwards a program's requests here. Each call is appended as one line to the record
# file ("CreateSession", "SelectDevices types=2", "Start", "Motion 30 -10", "Button 272 1",
# "Axis 0 -1", "Close").
#
#   portal_backend.py BUS_NAME RECORD_FILE MODE
#     MODE allow    grants the pointer
#          decline  the user cancels the consent dialog at Start
#          silent   never answers CreateSession
#
# It prints "ready" on standard output once it owns BUS_NAME.
import sys

from gi.repository import Gio, GLib

IMPL = """
<node>
  <interface name="org.freedesktop.impl.portal.RemoteDesktop">
    <method name="CreateSession">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="SelectDevices">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="Start">
      <arg type="o" name="handle" direction="in"/>
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="s" name="app_id" direction="in"/>
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="response" direction="out"/>
      <arg type="a{sv}" name="results" direction="out"/>
    </method>
    <method name="NotifyPointerMotion">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="d" name="dx" direction="in"/>
      <arg type="d" name="dy" direction="in"/>
    </method>
    <method name="NotifyPointerButton">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="i" name="button" direction="in"/>
      <arg type="u" name="state" direction="in"/>
    </method>
    <method name="NotifyPointerAxisDiscrete">
      <arg type="o" name="session_handle" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="u" name="axis" direction="in"/>
      <arg type="i" name="steps" direction="in"/>
    </method>
    <property name="AvailableDeviceTypes" type="u" access="read"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

# The frontend closes requests and sessions through these objects of ours.
CLOSABLE = """
<node>
  <interface name="org.freedesktop.impl.portal.Request"><method name="Close"/></interface>
  <interface name="org.freedesktop.impl.portal.Session">
    <method name="Close"/>
    <signal name="Closed"/>
    <property name="version" type="u" access="read"/>
  </interface>
</node>
"""

bus_name, record_path, mode = sys.argv[1:4]
impl_info = Gio.DBusNodeInfo.new_for_xml(IMPL).interfaces[0]
closable = Gio.DBusNodeInfo.new_for_xml(CLOSABLE).interfaces
exported = []


def record(line):
    with open(record_path, "a") as f:
        f.write(line + "\n")


def on_closable_call(connection, sender, path, interface, method, params, invocation):
    record("Close")
    invocation.return_value(None)


def export_closable(connection, path, interface):
    exported.append(connection.register_object(path, interface, on_closable_call, None, None))


def on_call(connection, sender, path, interface, method, params, invocation):
    args = params.unpack()
    if method == "CreateSession":
        record("CreateSession")
        if mode == "silent":
            exported.append(invocation)  # kept, never answered
            return
        export_closable(connection, args[0], closable[0])
        export_closable(connection, args[1], closable[1])
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))
    elif method == "SelectDevices":
        record("SelectDevices types=%d" % args[3].get("types", 0))
        invocation.return_value(GLib.Variant("(ua{sv})", (0, {})))
    elif method == "Start":
        record("Start")
        if mode == "decline":
            invocation.return_value(GLib.Variant("(ua{sv})", (1, {})))
        else:
            results = {"devices": GLib.Variant("u", 2)}
            invocation.return_value(GLib.Variant("(ua{sv})", (0, results)))
    elif method == "NotifyPointerMotion":
        record("Motion %g %g" % (args[2], args[3]))
        invocation.return_value(None)
    elif method == "NotifyPointerButton":
        record("Button %d %d" % (args[2], args[3]))
        invocation.return_value(None)
    elif method == "NotifyPointerAxisDiscrete":
        record("Axis %d %d" % (args[2], args[3]))
        invocation.return_value(None)


def on_get_property(connection, sender, path, interface, name):
    if name == "AvailableDeviceTypes":
        return GLib.Variant("u", 7)
    return GLib.Variant("u", 1)


def on_bus(connection, name):
    connection.register_object("/org/freedesktop/portal/desktop", impl_info, on_call,
                               on_get_property, None)


def on_name(connection, name):
    print("ready", flush=True)


def on_lost(connection, name):
    sys.exit(1)


Gio.bus_own_name(Gio.BusType.SESSION, bus_name, Gio.BusNameOwnerFlags.NONE, on_bus, on_name,
                 on_lost)
GLib.MainLoop().run()
