// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the datagram handler: the input, cut at each '\n', is a sequence of datagrams handled
// from a fresh gesture state, each parsed and, when accepted, run through the gesture rules
// into a recording pointer backend. Besides the sanitizers, it traps when the rules break what
// they guarantee: the gate and slot updates, and one indicator right after each pointer action.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "input/mouseinputintf.h"
#include "unit1_datagram.h"
#include "unit1_gestures.h"

namespace glidewisp {
namespace {

enum class Primitive { down_left, down_right, up_left, up_right, move, scroll_up, scroll_down };

class RecordingMouse : public TMouseInput {
 public:
  std::vector<Primitive> since_indicator;

 protected:
  void DoDown(TMouseButton Button) override {
    since_indicator.push_back(Button == mbLeft ? Primitive::down_left : Primitive::down_right);
  }
  void DoMove(std::int32_t, std::int32_t) override { since_indicator.push_back(Primitive::move); }
  void DoUp(TMouseButton Button) override {
    since_indicator.push_back(Button == mbLeft ? Primitive::up_left : Primitive::up_right);
  }
  void DoScrollUp() override { since_indicator.push_back(Primitive::scroll_up); }
  void DoScrollDown() override { since_indicator.push_back(Primitive::scroll_down); }
};

std::vector<Primitive> ExpectedPrimitives(TIndicator indicator) {
  switch (indicator) {
    case TIndicator::touch:
      return {Primitive::move};
    case TIndicator::left_click:
      return {Primitive::down_left, Primitive::up_left};
    case TIndicator::right_click:
      return {Primitive::down_right, Primitive::up_right};
    case TIndicator::triple_click:
      return {Primitive::down_left};
    case TIndicator::scroll_up:
      return {Primitive::scroll_up};
    case TIndicator::scroll_down:
      return {Primitive::scroll_down};
  }
  __builtin_trap();
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

struct Slot {
  char letter;
  std::int32_t x, y;
  bool operator==(const Slot&) const = default;
};

std::vector<Slot> Slots(const TGestureState& s) {
  return {{s.OLAY1, s.POZISYONX1, s.POZISYONY1},
          {s.OLAY2, s.POZISYONX2, s.POZISYONY2},
          {s.OLAY3, s.POZISYONX3, s.POZISYONY3},
          {s.OLAY4, s.POZISYONX4, s.POZISYONY4},
          {s.OLAY5, s.POZISYONX5, s.POZISYONY5}};
}

void HandleDatagram(std::span<const std::uint8_t> datagram, TGestureState& state,
                    RecordingMouse& mouse) {
  TTouchEvent event;
  try {
    event = ParseTouchDatagram(datagram);
  } catch (const EConvertError&) {
    return;  // rejected: the handler's caller drops it
  }
  Check(!datagram.empty() && event.OLAY == static_cast<char>(datagram[0]));

  const TGestureState before = state;
  int indicators = 0;
  mouse.since_indicator.clear();
  RunGestureRules(state, event, mouse, [&](TIndicator indicator) {
    Check(mouse.since_indicator == ExpectedPrimitives(indicator));
    mouse.since_indicator.clear();
    ++indicators;
  });
  Check(mouse.since_indicator.empty());  // no pointer action without its indicator
  Check(indicators <= 2);  // finger 1: rule 3 or 4, and 5a or 5b; other fingers: one rule

  const char L = event.OLAY;
  const int F = event.PARMAK;
  bool gate = before.HAREKETET;
  if (F != 1 && (L == 'B' || L == 'M')) gate = false;
  if (F != 1 && (L == 'E' || L == 'C')) gate = true;
  Check(state.HAREKETET == gate);

  std::vector<Slot> expected = Slots(before);
  if (F >= 1 && F <= 5) expected[F - 1] = {L, event.POZISYONX, event.POZISYONY};
  Check(Slots(state) == expected);
}

}  // namespace
}  // namespace glidewisp

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace glidewisp;
  const std::span<const std::uint8_t> input(data, size);

  // The whole input as one datagram, line ends and all.
  {
    TGestureState state;
    RecordingMouse mouse;
    HandleDatagram(input, state, mouse);
  }

  // The input as a sequence of datagrams.
  TGestureState state;
  RecordingMouse mouse;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\n') {
      HandleDatagram(input.subspan(start, i - start), state, mouse);
      start = i + 1;
    }
  }
  return 0;
}
