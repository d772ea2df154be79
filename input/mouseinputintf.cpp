// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/mouseinputintf.h"

#include <chrono>

#include "input/mouseandkeyinput.h"
#include "toolkit/stagetrace.h"

namespace glidewisp {
namespace {

// Used until the program installs the toolkit's environment: no pointer to read, no GUI to
// serve, the monotonic clock of the process.
class TDefaultEnvironment final : public TMouseInputEnvironment {
 public:
  TPoint CursorPos() override { return {}; }
  void ProcessMessages() override {}
  std::int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }
};

TDefaultEnvironment defaultEnvironment;
TMouseInputEnvironment* installedEnvironment = nullptr;

// Without a KeyInput (before start-up or after exit) no modifier key can be pressed.
void ApplyModifiers(TShiftState Shift) {
  if (KeyInput) KeyInput->Apply(Shift);
}

void UnapplyModifiers(TShiftState Shift) {
  if (KeyInput) KeyInput->Unapply(Shift);
}

// Runs `action` with the modifier keys of `Shift` held. The keys are released also when the
// action throws; the exception then goes on to the caller.
template <typename Action>
void WithModifiers(TShiftState Shift, Action&& action) {
  ApplyModifiers(Shift);
  try {
    action();
  } catch (...) {
    UnapplyModifiers(Shift);
    throw;
  }
  UnapplyModifiers(Shift);
}

// The guarded action: modifiers around the primitive, then one GUI event pass, which a failed
// primitive skips.
template <typename Action>
void Guarded(TShiftState Shift, Action&& action) {
  WithModifiers(Shift, action);
  MouseInputEnvironment().ProcessMessages();
  stagetrace::Mark(stagetrace::EventPassDone);
}

// Offsets wrap around at 32 bits instead of overflowing.
std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Start + (Target - Start) * Step / Remaining in 64 bits, truncated toward zero. The result lies
// between Start and Target, so it always fits 32 bits.
std::int32_t StepToward(std::int32_t Start, std::int32_t Target, std::int32_t Step,
                        std::int32_t Remaining) {
  const std::int64_t distance = std::int64_t{Target} - Start;
  return static_cast<std::int32_t>(Start + distance * Step / Remaining);
}

// A stepped motion from Start to Target over Duration ms: each step waits first (running GUI
// event passes), then goes by the share TimeStep/Duration of what remains, measured from the last
// point sent. The last step lands on the target, which is then sent once more.
template <class Send>
void StepAlong(TMouseInputEnvironment& environment, std::int32_t Interval, TPoint Start,
               TPoint Target, std::int32_t Duration, Send send) {
  while (Duration > 0) {
    const std::int32_t TimeStep = Duration <= Interval ? Duration : Interval;
    const std::int64_t noted = environment.NowMs();
    while (environment.NowMs() - noted < TimeStep) environment.ProcessMessages();
    const TPoint next{StepToward(Start.X, Target.X, TimeStep, Duration),
                      StepToward(Start.Y, Target.Y, TimeStep, Duration)};
    send(next);
    Duration -= TimeStep;
    Start = next;
  }
  send(Target);
}

}  // namespace

void SetMouseInputEnvironment(TMouseInputEnvironment* environment) {
  installedEnvironment = environment;
}

TMouseInputEnvironment& MouseInputEnvironment() {
  return installedEnvironment ? *installedEnvironment : defaultEnvironment;
}

void TMouseInput::Press(TMouseButton Button) {
  DoDown(Button);
  held_ |= 1u << Button;
}

void TMouseInput::Release(TMouseButton Button) {
  DoUp(Button);
  held_ &= ~(1u << Button);
}

void TMouseInput::ReleaseHeldButtons() noexcept {
  for (const TMouseButton Button : {mbLeft, mbRight, mbMiddle, mbExtra1, mbExtra2}) {
    if (!(held_ & (1u << Button))) continue;
    try {
      Release(Button);
    } catch (...) {
      // The display may be gone already; the other buttons still get their chance.
    }
  }
}

void TMouseInput::Down(TMouseButton Button, TShiftState Shift) {
  Guarded(Shift, [&] { Press(Button); });
}

// Motion and press under one application of the modifiers, and no event pass in between, so
// nothing can run between arriving at the position and pressing there.
void TMouseInput::Down(TMouseButton Button, TShiftState Shift, std::int32_t ScreenX,
                       std::int32_t ScreenY) {
  WithModifiers(Shift, [&] {
    DoMove(ScreenX, ScreenY);
    Press(Button);
  });
}

void TMouseInput::Down(TMouseButton Button, TShiftState Shift, const TControl& Control,
                       std::int32_t X, std::int32_t Y) {
  const TPoint p = Control.ClientToScreen({X, Y});
  Down(Button, Shift, p.X, p.Y);
}

void TMouseInput::Up(TMouseButton Button, TShiftState Shift) {
  Guarded(Shift, [&] { Release(Button); });
}

void TMouseInput::Up(TMouseButton Button, TShiftState Shift, std::int32_t ScreenX,
                     std::int32_t ScreenY) {
  Move(Shift, ScreenX, ScreenY);
  Up(Button, Shift);
}

void TMouseInput::Up(TMouseButton Button, TShiftState Shift, const TControl& Control,
                     std::int32_t X, std::int32_t Y) {
  const TPoint p = Control.ClientToScreen({X, Y});
  Up(Button, Shift, p.X, p.Y);
}

void TMouseInput::Click(TMouseButton Button, TShiftState Shift) {
  Down(Button, Shift);
  Up(Button, Shift);
}

void TMouseInput::Click(TMouseButton Button, TShiftState Shift, std::int32_t ScreenX,
                        std::int32_t ScreenY) {
  Move(Shift, ScreenX, ScreenY);
  Click(Button, Shift);
}

void TMouseInput::Click(TMouseButton Button, TShiftState Shift, const TControl& Control,
                        std::int32_t X, std::int32_t Y) {
  const TPoint p = Control.ClientToScreen({X, Y});
  Click(Button, Shift, p.X, p.Y);
}

void TMouseInput::DblClick(TMouseButton Button, TShiftState Shift) {
  Click(Button, Shift);
  Click(Button, Shift);
}

void TMouseInput::DblClick(TMouseButton Button, TShiftState Shift, std::int32_t ScreenX,
                           std::int32_t ScreenY) {
  Move(Shift, ScreenX, ScreenY);
  DblClick(Button, Shift);
}

void TMouseInput::DblClick(TMouseButton Button, TShiftState Shift, const TControl& Control,
                           std::int32_t X, std::int32_t Y) {
  const TPoint p = Control.ClientToScreen({X, Y});
  DblClick(Button, Shift, p.X, p.Y);
}

void TMouseInput::Move(TShiftState Shift, std::int32_t ScreenX, std::int32_t ScreenY) {
  Guarded(Shift, [&] { DoMove(ScreenX, ScreenY); });
}

void TMouseInput::Move(TShiftState Shift, std::int32_t ScreenX, std::int32_t ScreenY,
                       std::int32_t Duration) {
  TMouseInputEnvironment& environment = MouseInputEnvironment();
  StepAlong(environment, Interval, environment.CursorPos(), {ScreenX, ScreenY}, Duration,
            [&](TPoint p) { Move(Shift, p.X, p.Y); });
}

void TMouseInput::Move(TShiftState Shift, const TControl& Control, std::int32_t X, std::int32_t Y,
                       std::int32_t Duration) {
  const TPoint p = Control.ClientToScreen({X, Y});
  Move(Shift, p.X, p.Y, Duration);
}

// An absolute move to the live position plus the offset: a pointer that the real mouse has moved
// meanwhile moves on from where it now is. A relative backend steps the same way as Move, by the
// share of the offset that remains, and sends what is left at the end.
void TMouseInput::MoveBy(TShiftState Shift, std::int32_t DX, std::int32_t DY,
                         std::int32_t Duration) {
  TMouseInputEnvironment& environment = MouseInputEnvironment();
  if (!MovesRelatively()) {
    const TPoint p = environment.CursorPos();
    Move(Shift, WrappingAdd(p.X, DX), WrappingAdd(p.Y, DY), Duration);
    return;
  }
  TPoint sent;
  StepAlong(environment, Interval, {}, {DX, DY}, Duration, [&](TPoint p) {
    Guarded(Shift, [&] { DoMoveBy(p.X - sent.X, p.Y - sent.Y); });
    sent = p;
  });
}

void TMouseInput::ScrollUp(TShiftState Shift) {
  Guarded(Shift, [&] { DoScrollUp(); });
}

void TMouseInput::ScrollUp(TShiftState Shift, std::int32_t ScreenX, std::int32_t ScreenY) {
  Move(Shift, ScreenX, ScreenY);
  ScrollUp(Shift);
}

void TMouseInput::ScrollUp(TShiftState Shift, const TControl& Control, std::int32_t X,
                           std::int32_t Y) {
  const TPoint p = Control.ClientToScreen({X, Y});
  ScrollUp(Shift, p.X, p.Y);
}

void TMouseInput::ScrollDown(TShiftState Shift) {
  Guarded(Shift, [&] { DoScrollDown(); });
}

void TMouseInput::ScrollDown(TShiftState Shift, std::int32_t ScreenX, std::int32_t ScreenY) {
  Move(Shift, ScreenX, ScreenY);
  ScrollDown(Shift);
}

void TMouseInput::ScrollDown(TShiftState Shift, const TControl& Control, std::int32_t X,
                             std::int32_t Y) {
  const TPoint p = Control.ClientToScreen({X, Y});
  ScrollDown(Shift, p.X, p.Y);
}

}  // namespace glidewisp
