// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/xmouseinput.h"

#include <X11/extensions/XTest.h>

#include <algorithm>
#include <limits>

#include "input/xconnection.h"

namespace glidewisp {
namespace {

// Delay 0 (CurrentTime): the server generates the event at once.
constexpr unsigned long kNoDelay = 0;

void SendButton(Display* display, std::int32_t xButton, bool pressed) {
  XTestFakeButtonEvent(display, static_cast<unsigned>(xButton), pressed ? True : False, kNoDelay);
}

int ToRequestRange(std::int32_t coordinate) {
  return std::clamp<std::int32_t>(coordinate, std::numeric_limits<std::int16_t>::min(),
                                  std::numeric_limits<std::int16_t>::max());
}

void SendWheelNotch(std::int32_t xButton) {
  WithFreshXConnection([&](Display* display) {
    SendButton(display, xButton, true);
    SendButton(display, xButton, false);
  });
}

}  // namespace

void TXMouseInput::DoDown(TMouseButton Button) {
  WithFreshXConnection(
      [&](Display* display) { SendButton(display, MouseButtonToXButton.at(Button), true); });
}

void TXMouseInput::DoMove(std::int32_t ScreenX, std::int32_t ScreenY) {
  WithFreshXConnection([&](Display* display) {
    XTestFakeMotionEvent(display, 0, ToRequestRange(ScreenX), ToRequestRange(ScreenY), kNoDelay);
  });
}

void TXMouseInput::DoUp(TMouseButton Button) {
  WithFreshXConnection(
      [&](Display* display) { SendButton(display, MouseButtonToXButton.at(Button), false); });
}

void TXMouseInput::DoScrollUp() {
  SendWheelNotch(4);
}

void TXMouseInput::DoScrollDown() {
  SendWheelNotch(5);
}

TMouseInput* InitializeMouseInput() {
  return new TXMouseInput;
}

}  // namespace glidewisp
