// SPDX-License-Identifier: GPL-3.0-or-later
// The pictures and the window design embedded in the program.
#pragma once

namespace glidewisp {

// Makes the bundle available under /glidewisp/. Safe to call more than once.
void RegisterResourceBundle();

}  // namespace glidewisp
