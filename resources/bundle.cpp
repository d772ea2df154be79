// SPDX-License-Identifier: GPL-3.0-or-later
#include "resources/bundle.h"

#include <gio/gio.h>

extern "C" void glidewisp_register_resource(void);

namespace glidewisp {

void RegisterResourceBundle() {
  // The static's initializer runs only on the first call, so later calls never register the bundle
  // again.
  static const bool registered = (glidewisp_register_resource(), true);
  (void)registered;
}

}  // namespace glidewisp
