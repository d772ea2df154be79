// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 backend of the mouse input facade: pointer motion, buttons and wheel notches as XTest
// requests, each operation on a connection of its own (no X resource outlives an operation).
#pragma once

#include <array>
#include <cstdint>

#include "input/mouseinputintf.h"

namespace glidewisp {

// X numbers the middle button 2 and the right one 3. Extra1/Extra2 share buttons 4/5 with the
// wheel.
inline constexpr std::array<std::int32_t, 5> MouseButtonToXButton = {1, 3, 2, 4, 5};

class TXMouseInput : public TMouseInput {
 protected:
  void DoDown(TMouseButton Button) override;
  // Absolute, on screen 0. The XTest request carries coordinates as 16-bit values: within
  // -32768..32767 they go to the server unchanged, beyond it they are clamped to that range
  // (a wrapped value would land on the opposite edge).
  void DoMove(std::int32_t ScreenX, std::int32_t ScreenY) override;
  void DoUp(TMouseButton Button) override;
  // One notch: a press and a release of button 4 (5) on one connection.
  void DoScrollUp() override;
  void DoScrollDown() override;
};

// Returns a new TXMouseInput, owned by the caller. Opens no connection.
TMouseInput* InitializeMouseInput();

}  // namespace glidewisp
