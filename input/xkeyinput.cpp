// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/xkeyinput.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "input/xconnection.h"

namespace glidewisp {
namespace {

void SendKey(std::uint16_t Key, bool pressed) {
  const unsigned long symbol = VirtualKeyToXKeySym(Key);
  if (symbol == kNoXKeySym) return;
  WithFreshXConnection([&](Display* display) {
    const KeyCode code = XKeysymToKeycode(display, symbol);
    // Keycode 0 means the keyboard map has no such key; the server would answer the request
    // with an error, which ends the program under Xlib's default handler.
    if (code == 0) return;
    XTestFakeKeyEvent(display, code, pressed ? True : False, 0);
  });
}

}  // namespace

unsigned long VirtualKeyToXKeySym(std::uint16_t Key) {
  switch (Key) {
    case VK_SHIFT:
      return XK_Shift_L;
    case VK_CONTROL:
      return XK_Control_L;
    default:
      return kNoXKeySym;
  }
}

void TXKeyInput::DoDown(std::uint16_t Key) {
  SendKey(Key, true);
}

void TXKeyInput::DoUp(std::uint16_t Key) {
  SendKey(Key, false);
}

TKeyInput* InitializeKeyInput() {
  return new TXKeyInput;
}

}  // namespace glidewisp
