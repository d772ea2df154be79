// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/keyinputintf.h"

namespace glidewisp {

// The event pass comes from MouseInputEnvironment(), so it does nothing until the toolkit installs
// its own environment; a DoDown that throws skips the pass.
void TKeyInput::Down(std::uint16_t Key) {
  DoDown(Key);
  MouseInputEnvironment().ProcessMessages();
}

void TKeyInput::Up(std::uint16_t Key) {
  DoUp(Key);
  MouseInputEnvironment().ProcessMessages();
}

void TKeyInput::Apply(TShiftState Shift) {
  // Each Down runs its own event pass, so with Ctrl and Shift held, Ctrl's press is served before
  // Shift goes down.
  if (Shift.Contains(ssCtrl)) Down(VK_CONTROL);
  if (Shift.Contains(ssAlt)) Down(VK_MENU);
  if (Shift.Contains(ssShift)) Down(VK_SHIFT);
}

void TKeyInput::Unapply(TShiftState Shift) {
  if (Shift.Contains(ssShift)) Up(VK_SHIFT);
  if (Shift.Contains(ssCtrl)) Up(VK_CONTROL);
  if (Shift.Contains(ssAlt)) Up(VK_MENU);
}

}  // namespace glidewisp
