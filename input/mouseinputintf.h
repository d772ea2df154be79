// SPDX-License-Identifier: GPL-3.0-or-later
// The mouse input facade: every synthetic pointer action of the program passes through a
// TMouseInput. It owns the sequencing (modifier keys, the GUI event pass after each action,
// relative-to-absolute conversion, stepped motion); a display backend implements the five
// primitives (and, if it has no absolute position, a relative motion).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace glidewisp {

enum TMouseButton : std::uint8_t { mbLeft, mbRight, mbMiddle, mbExtra1, mbExtra2 };

// Bit n stands for member n. The mouse operations act on ssShift, ssAlt and ssCtrl only.
// clang-format off
enum TShiftStateMember : std::uint8_t {
  ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble, ssMeta, ssSuper, ssHyper,
  ssAltGr, ssCaps, ssNum, ssScroll, ssTriple, ssQuad, ssExtra1, ssExtra2
};
// clang-format on

class TShiftState {
 public:
  constexpr TShiftState() = default;
  constexpr TShiftState(std::initializer_list<TShiftStateMember> members) {
    for (auto m : members) bits_ |= 1u << m;
  }
  static constexpr TShiftState FromBits(std::uint32_t bits) {
    TShiftState s;
    s.bits_ = bits & 0x3FFFFu;
    return s;
  }
  constexpr bool Contains(TShiftStateMember m) const { return (bits_ >> m) & 1u; }
  constexpr std::uint32_t Bits() const { return bits_; }
  constexpr bool operator==(const TShiftState&) const = default;

 private:
  std::uint32_t bits_ = 0;
};

struct TPoint {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  constexpr bool operator==(const TPoint&) const = default;
};

// What the facade needs from the GUI side. The program installs the toolkit's implementation;
// tests install a scripted one with their own clock.
class TMouseInputEnvironment {
 public:
  virtual ~TMouseInputEnvironment() = default;
  // The live pointer position in root-window pixels; (0, 0) when it cannot be read.
  virtual TPoint CursorPos() = 0;
  // One non-blocking pass over all work pending for the GUI thread.
  virtual void ProcessMessages() = 0;
  // A monotonic clock in milliseconds.
  virtual std::int64_t NowMs() = 0;
  // Tells the user, in words, about something a backend could not do (shown without waiting).
  virtual void Notice(const std::string& text) { (void)text; }
};

// Installs the environment used by every TMouseInput (not owned). Null restores the default,
// which reads (0, 0), runs no pass and uses the steady clock.
void SetMouseInputEnvironment(TMouseInputEnvironment* environment);
TMouseInputEnvironment& MouseInputEnvironment();

// A GUI control as far as the control-relative forms need it.
class TControl {
 public:
  virtual ~TControl() = default;
  virtual TPoint ClientToScreen(TPoint client) const = 0;
};

class TMouseInput {
 public:
  virtual ~TMouseInput() = default;

  void Down(TMouseButton Button, TShiftState Shift);
  void Down(TMouseButton Button, TShiftState Shift, std::int32_t ScreenX, std::int32_t ScreenY);
  void Down(TMouseButton Button, TShiftState Shift, const TControl& Control, std::int32_t X,
            std::int32_t Y);
  void Up(TMouseButton Button, TShiftState Shift);
  void Up(TMouseButton Button, TShiftState Shift, std::int32_t ScreenX, std::int32_t ScreenY);
  void Up(TMouseButton Button, TShiftState Shift, const TControl& Control, std::int32_t X,
          std::int32_t Y);
  void Click(TMouseButton Button, TShiftState Shift);
  void Click(TMouseButton Button, TShiftState Shift, std::int32_t ScreenX, std::int32_t ScreenY);
  void Click(TMouseButton Button, TShiftState Shift, const TControl& Control, std::int32_t X,
             std::int32_t Y);
  void DblClick(TMouseButton Button, TShiftState Shift);
  void DblClick(TMouseButton Button, TShiftState Shift, std::int32_t ScreenX, std::int32_t ScreenY);
  void DblClick(TMouseButton Button, TShiftState Shift, const TControl& Control, std::int32_t X,
                std::int32_t Y);
  void Move(TShiftState Shift, std::int32_t ScreenX, std::int32_t ScreenY);
  void Move(TShiftState Shift, std::int32_t ScreenX, std::int32_t ScreenY, std::int32_t Duration);
  void Move(TShiftState Shift, const TControl& Control, std::int32_t X, std::int32_t Y,
            std::int32_t Duration);
  void MoveBy(TShiftState Shift, std::int32_t DX, std::int32_t DY, std::int32_t Duration);
  void ScrollUp(TShiftState Shift);
  void ScrollUp(TShiftState Shift, std::int32_t ScreenX, std::int32_t ScreenY);
  void ScrollUp(TShiftState Shift, const TControl& Control, std::int32_t X, std::int32_t Y);
  void ScrollDown(TShiftState Shift);
  void ScrollDown(TShiftState Shift, std::int32_t ScreenX, std::int32_t ScreenY);
  void ScrollDown(TShiftState Shift, const TControl& Control, std::int32_t X, std::int32_t Y);

  static constexpr std::int32_t Interval = 20;  // ms per step of a stepped motion

  // Releases every button this object pressed and has not released, so that nothing stays held
  // on the desktop when the program ends. Primitives only: no modifier keys, no event pass. A
  // release that fails is skipped; the others still run.
  void ReleaseHeldButtons() noexcept;

 protected:
  virtual void DoDown(TMouseButton Button) = 0;
  virtual void DoMove(std::int32_t ScreenX, std::int32_t ScreenY) = 0;
  virtual void DoUp(TMouseButton Button) = 0;
  virtual void DoScrollUp() = 0;
  virtual void DoScrollDown() = 0;

  // A backend that knows no absolute pointer position moves by offsets instead: it answers true
  // here and implements DoMoveBy, and MoveBy then steps through that without reading the
  // position. The answer may change over a backend's life.
  virtual bool MovesRelatively() const { return false; }
  virtual void DoMoveBy(std::int32_t DX, std::int32_t DY) {
    (void)DX;
    (void)DY;
  }

 private:
  // The primitives as the operations call them, keeping track of the held buttons.
  void Press(TMouseButton Button);
  void Release(TMouseButton Button);

  std::uint8_t held_ = 0;  // bit n: button n pressed and not released
};

}  // namespace glidewisp
