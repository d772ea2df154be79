// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the datagram handler: the input, cut at each '\n', is a sequence of datagrams handled
// from a fresh gesture state, each parsed and, when accepted, run through the gesture rules
// into a recording pointer backend. Besides the sanitizers, it traps when the rules break what
// they guarantee: the gate and slot updates, and one indicator right after each pointer action.
// The whole input also goes through the throwing parse that the program's handler uses, which
// must agree with the non-throwing one used for the lines (an exception per rejected line would
// cost far more than everything else here, above all under AddressSanitizer).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>

#include "input/mouseinputintf.h"
#include "unit1_datagram.h"
#include "unit1_gestures.h"

namespace glidewisp {
namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

enum class Primitive { down_left, down_right, up_left, up_right, move, scroll_up, scroll_down };

// Fixed-size records throughout: an allocation per datagram would cost more under the sanitizers
// than the code under test.
class RecordingMouse : public TMouseInput {
 public:
  // The primitives since the last indicator; no gesture sends more than two before its own.
  std::array<Primitive, 4> since_indicator{};
  std::size_t recorded = 0;

  std::span<const Primitive> Recorded() const { return {since_indicator.data(), recorded}; }

 protected:
  void DoDown(TMouseButton Button) override {
    Record(Button == mbLeft ? Primitive::down_left : Primitive::down_right);
  }
  void DoMove(std::int32_t, std::int32_t) override { Record(Primitive::move); }
  void DoUp(TMouseButton Button) override {
    Record(Button == mbLeft ? Primitive::up_left : Primitive::up_right);
  }
  void DoScrollUp() override { Record(Primitive::scroll_up); }
  void DoScrollDown() override { Record(Primitive::scroll_down); }

 private:
  void Record(Primitive primitive) {
    Check(recorded < since_indicator.size());
    since_indicator[recorded++] = primitive;
  }
};

std::span<const Primitive> ExpectedPrimitives(TIndicator indicator) {
  static constexpr Primitive move[] = {Primitive::move};
  static constexpr Primitive left_click[] = {Primitive::down_left, Primitive::up_left};
  static constexpr Primitive right_click[] = {Primitive::down_right, Primitive::up_right};
  static constexpr Primitive press[] = {Primitive::down_left};
  static constexpr Primitive scroll_up[] = {Primitive::scroll_up};
  static constexpr Primitive scroll_down[] = {Primitive::scroll_down};
  switch (indicator) {
    case TIndicator::touch:
      return move;
    case TIndicator::left_click:
      return left_click;
    case TIndicator::right_click:
      return right_click;
    case TIndicator::triple_click:
      return press;
    case TIndicator::scroll_up:
      return scroll_up;
    case TIndicator::scroll_down:
      return scroll_down;
  }
  __builtin_trap();
}

struct Slot {
  char letter;
  std::int32_t x, y;
  bool operator==(const Slot&) const = default;
};

std::array<Slot, 5> Slots(const TGestureState& s) {
  return {{{s.OLAY1, s.POZISYONX1, s.POZISYONY1},
           {s.OLAY2, s.POZISYONX2, s.POZISYONY2},
           {s.OLAY3, s.POZISYONX3, s.POZISYONY3},
           {s.OLAY4, s.POZISYONX4, s.POZISYONY4},
           {s.OLAY5, s.POZISYONX5, s.POZISYONY5}}};
}

// Only conversion errors leave the throwing parse, naming the field that the non-throwing one
// names, and both read the same event from an accepted datagram.
void CheckThrowingParse(std::span<const std::uint8_t> datagram) {
  std::string_view invalid;
  const std::optional<TTouchEvent> quiet = TryParseTouchDatagram(datagram, &invalid);
  try {
    const TTouchEvent event = ParseTouchDatagram(datagram);
    Check(quiet && *quiet == event);
  } catch (const EConvertError& error) {
    // what() stops at a NUL, so the comparison does too.
    const std::string expected = "\"" + std::string(invalid) + "\" is an invalid integer";
    Check(!quiet && std::strcmp(error.what(), expected.c_str()) == 0);
  }
}

void HandleDatagram(std::span<const std::uint8_t> datagram, TGestureState& state,
                    RecordingMouse& mouse) {
  const std::optional<TTouchEvent> parsed = TryParseTouchDatagram(datagram);
  if (!parsed) return;  // rejected: the handler's caller drops it
  const TTouchEvent& event = *parsed;
  Check(!datagram.empty() && event.OLAY == static_cast<char>(datagram[0]));

  const TGestureState before = state;
  int indicators = 0;
  mouse.recorded = 0;
  RunGestureRules(state, event, mouse, [&](TIndicator indicator) {
    const std::span<const Primitive> expected = ExpectedPrimitives(indicator);
    Check(std::ranges::equal(mouse.Recorded(), expected));
    mouse.recorded = 0;
    ++indicators;
  });
  Check(mouse.recorded == 0);  // no pointer action without its indicator
  Check(indicators <= 2);      // finger 1: rule 3 or 4, and 5a or 5b; other fingers: one rule

  const char L = event.OLAY;
  const int F = event.PARMAK;
  bool gate = before.HAREKETET;
  if (F != 1 && (L == 'B' || L == 'M')) gate = false;
  if (F != 1 && (L == 'E' || L == 'C')) gate = true;
  Check(state.HAREKETET == gate);

  std::array<Slot, 5> expected = Slots(before);
  if (F >= 1 && F <= 5) expected[F - 1] = {L, event.POZISYONX, event.POZISYONY};
  Check(Slots(state) == expected);
}

}  // namespace
}  // namespace glidewisp

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace glidewisp;
  const std::span<const std::uint8_t> input(data, size);

  // The whole input as one datagram, line ends and all.
  CheckThrowingParse(input);
  {
    TGestureState state;
    RecordingMouse mouse;
    HandleDatagram(input, state, mouse);
  }

  // The input as a sequence of datagrams. The line ends are found with memchr, which carries no
  // comparison tracing of its own: per byte, that would cost more than the parse.
  TGestureState state;
  RecordingMouse mouse;
  const std::uint8_t* start = data;
  const std::uint8_t* const end = data + size;
  for (;;) {
    // memchr wants a valid pointer even for no bytes.
    const void* found = start == end ? nullptr : std::memchr(start, '\n', std::size_t(end - start));
    const std::uint8_t* const line_end = found ? static_cast<const std::uint8_t*>(found) : end;
    HandleDatagram({start, line_end}, state, mouse);
    if (line_end == end) break;
    start = line_end + 1;
  }
  return 0;
}
