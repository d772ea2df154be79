// SPDX-License-Identifier: GPL-3.0-or-later
// Owners for GLib objects, and access to the pictures embedded in the program.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-object.h>

#include <memory>

namespace glidewisp {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeDeleter {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// The embedded PNG at `path` (e.g. "/glidewisp/icons/tray.png"); null when it is missing.
GObjectPtr<GdkPixbuf> LoadPixbuf(const char* path);

}  // namespace glidewisp
