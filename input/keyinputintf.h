// SPDX-License-Identifier: GPL-3.0-or-later
// The key input class, as far as the mouse operations need it: pressing and releasing the
// modifier keys of a shift state around a pointer action. A display backend implements the two
// primitives.
#pragma once

#include <cstdint>

#include "input/mouseinputintf.h"

namespace glidewisp {

// Virtual key codes of the modifier keys.
inline constexpr std::uint16_t VK_SHIFT = 16;
inline constexpr std::uint16_t VK_CONTROL = 17;
inline constexpr std::uint16_t VK_MENU = 18;  // Alt

class TKeyInput {
 public:
  virtual ~TKeyInput() = default;

  // The backend's press (release) of the key, then one GUI event pass.
  void Down(std::uint16_t Key);
  void Up(std::uint16_t Key);

  // Presses Ctrl, Alt, Shift in this order, each only if the shift state holds it.
  void Apply(TShiftState Shift);
  // Releases Shift, Ctrl, Alt in this order (not the reverse of Apply), each only if held.
  void Unapply(TShiftState Shift);

 protected:
  virtual void DoDown(std::uint16_t Key) = 0;
  virtual void DoUp(std::uint16_t Key) = 0;
};

}  // namespace glidewisp
