// SPDX-License-Identifier: GPL-3.0-or-later
// The pointer on a Wayland desktop: the desktop portal's remote-desktop session (on the session
// bus) carries relative motion, buttons and wheel notches to every window, Wayland's own
// included. XTest stands in until the desktop has granted the session, and for good when the
// portal is missing, refuses, the user declines or no answer comes; the user is told once.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "input/xmouseinput.h"

namespace glidewisp {

// Linux input event codes of the buttons (BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA),
// which the portal expects.
inline constexpr std::array<std::int32_t, 5> MouseButtonToEvdevButton = {0x110, 0x111, 0x112, 0x113,
                                                                         0x114};

// Whether the desktop session is a Wayland one, from XDG_SESSION_TYPE and WAYLAND_DISPLAY (either
// may be null).
bool IsWaylandSession(const char* sessionType, const char* waylandDisplay);

enum class TPortalFailure { Missing, Refused, Declined, NoAnswer, Ended };

// What the user is told when the pointer falls back to XTest: what failed, what still works and
// how to get full control.
std::string PortalFallbackMessage(TPortalFailure failure);

class TPortalMouseInput : public TXMouseInput {
 public:
  // Starts asking for the session at once; the answers arrive through the GLib main loop of the
  // thread that runs the GUI.
  TPortalMouseInput();
  ~TPortalMouseInput() override;

  struct TSession;

 protected:
  void DoDown(TMouseButton Button) override;
  void DoMove(std::int32_t ScreenX, std::int32_t ScreenY) override;
  void DoUp(TMouseButton Button) override;
  void DoScrollUp() override;
  void DoScrollDown() override;
  bool MovesRelatively() const override;
  void DoMoveBy(std::int32_t DX, std::int32_t DY) override;

 private:
  std::shared_ptr<TSession> session_;
};

// The pointer backend for this desktop session: the portal one on Wayland, XTest otherwise.
// Owned by the caller.
TMouseInput* InitializeSessionMouseInput();

}  // namespace glidewisp
