// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/resources.h"

#include <gio/gio.h>

namespace glidewisp {

GObjectPtr<GdkPixbuf> LoadPixbuf(const char* path) {
  if (!path || !*path) return nullptr;
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(path, &error);
  if (error) g_error_free(error);
  return GObjectPtr<GdkPixbuf>(pixbuf);
}

}  // namespace glidewisp
