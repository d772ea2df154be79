// SPDX-License-Identifier: GPL-3.0-or-later
// What the program's users of the D-Bus session bus (the pointer portal, the StatusNotifierItem)
// share.
#pragma once

#include <glib.h>

#include <memory>

namespace glidewisp {

// Whether the desktop session has a session bus that GLib can reach without starting one: with no
// address named and no socket in the runtime folder, GLib would launch a bus of its own through
// X, which outlives the program.
inline bool SessionBusKnown() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address && *address) return true;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  gchar* socket = g_build_filename(runtime, "bus", nullptr);
  const bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
  g_free(socket);
  return exists;
}

// A base for objects that live on the GUI thread's main loop and talk on the bus: calls, signal
// subscriptions and timers carry a weak reference as their data, so that an answer that comes
// after the object is gone finds nothing to act on.
template <class T>
class TBusObject : public std::enable_shared_from_this<T> {
 protected:
  using TWeak = std::weak_ptr<T>;
  gpointer Weak() { return new TWeak(this->weak_from_this()); }
  static void FreeWeak(gpointer data) { delete static_cast<TWeak*>(data); }
  static std::shared_ptr<T> Lock(gpointer data) { return static_cast<TWeak*>(data)->lock(); }
};

}  // namespace glidewisp
