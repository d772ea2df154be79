// SPDX-License-Identifier: GPL-3.0-or-later
// The connection frame of the X11 input backends: every operation opens its own connection to
// the display named by DISPLAY, sends its requests, flushes and closes. The close waits for the
// server, so when an operation returns the server has handled its requests.
#pragma once

#include <X11/Xlib.h>

#include <memory>

#include "toolkit/stagetrace.h"

namespace glidewisp {

struct XDisplayCloser {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using XDisplayPtr = std::unique_ptr<Display, XDisplayCloser>;

// Runs `send(display)` on a fresh connection. Without a display (DISPLAY unset, server
// unreachable or refusing connections) nothing is sent.
template <typename Send>
void WithFreshXConnection(Send&& send) {
  XDisplayPtr display(XOpenDisplay(nullptr));
  if (!display) return;
  stagetrace::Mark(stagetrace::XOpened);
  send(display.get());
  XFlush(display.get());
  stagetrace::Mark(stagetrace::XFlushed);
  display.reset();
  stagetrace::Mark(stagetrace::XClosed);
}

}  // namespace glidewisp
