// SPDX-License-Identifier: GPL-3.0-or-later
// The GUI call queue's watch on the default GLib main context: the main loop, and every nested
// loop on that context, runs the queued calls when the wake-up pipe is readable.
#pragma once

#include <glib.h>

#include "toolkit/guicallqueue.h"

namespace glidewisp {

// Returns the source's id. The queue must outlive the source.
guint AttachGuiCallQueue(TGuiCallQueue& queue);

}  // namespace glidewisp
