#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# A StatusNotifierItem watcher with a host, for tests: it owns org.kde.StatusNotifierWatcher and
# appends "SENDER SERVICE" to the record file for each item that registers, and "gone SERVICE"
# when a registered item's name leaves the bus.
#
#   sni_watcher.py RECORD_FILE
import sys

from gi.repository import Gio, GLib

WATCHER = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""

record_path = sys.argv[1]
items = {}


def record(line):
    with open(record_path, "a") as f:
        f.write(line + "\n")


def on_call(connection, sender, path, interface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        record("%s %s" % (sender, service))
        if service not in items:
            items[service] = Gio.bus_watch_name_on_connection(
                connection, service, Gio.BusNameWatcherFlags.NONE, None,
                lambda c, name: record("gone " + name))
    invocation.return_value(None)


def on_get_property(connection, sender, path, interface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", list(items))
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(WATCHER).interfaces[0]
    connection.register_object("/StatusNotifierWatcher", info, on_call, on_get_property, None)


Gio.bus_own_name(Gio.BusType.SESSION, "org.kde.StatusNotifierWatcher",
                 Gio.BusNameOwnerFlags.NONE, on_bus, None, lambda c, n: sys.exit(1))
GLib.MainLoop().run()
