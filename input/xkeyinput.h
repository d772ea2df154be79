// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 backend of the key input class: Shift and Control as XTest key events, each press or
// release on a connection of its own.
#pragma once

#include <cstdint>

#include "input/keyinputintf.h"

namespace glidewisp {

// What VirtualKeyToXKeySym returns for a key it has no symbol for.
inline constexpr unsigned long kNoXKeySym = 0xFFFFFF;

// VK_SHIFT -> Shift_L, VK_CONTROL -> Control_L, every other key (Alt included) -> kNoXKeySym.
unsigned long VirtualKeyToXKeySym(std::uint16_t Key);

class TXKeyInput : public TKeyInput {
 protected:
  // A key without a symbol, or whose symbol the keyboard map lacks, sends nothing.
  void DoDown(std::uint16_t Key) override;
  void DoUp(std::uint16_t Key) override;
};

// Returns a new TXKeyInput, owned by the caller. Opens no connection.
TKeyInput* InitializeKeyInput();

}  // namespace glidewisp
