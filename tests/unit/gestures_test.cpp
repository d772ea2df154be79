// SPDX-License-Identifier: GPL-3.0-or-later
// Gesture rules: sequences of datagrams from the initial state, checked against what reaches the
// pointer backend, the indicators shown (all in one log, in order), the finger slots and the gate.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/mouseinputintf.h"
#include "unit1_datagram.h"
#include "unit1_gestures.h"

namespace glidewisp {

// Lets gtest print a TGestureState when EXPECT_EQ on two states fails: the five OLAY letters run
// together, then each slot as (x,y), then HAREKETET as True or False, so every field of both
// states shows in the failure message.
void PrintTo(const TGestureState& s, std::ostream* os) {
  *os << "{OLAY " << s.OLAY1 << s.OLAY2 << s.OLAY3 << s.OLAY4 << s.OLAY5 << ", slot1 ("
      << s.POZISYONX1 << "," << s.POZISYONY1 << "), slot2 (" << s.POZISYONX2 << "," << s.POZISYONY2
      << "), slot3 (" << s.POZISYONX3 << "," << s.POZISYONY3 << "), slot4 (" << s.POZISYONX4 << ","
      << s.POZISYONY4 << "), slot5 (" << s.POZISYONX5 << "," << s.POZISYONY5 << "), HAREKETET "
      << (s.HAREKETET ? "True" : "False") << "}";
}

namespace {

using Log = std::vector<std::string>;

// Every expected "move" entry is this point plus the finger's offset. For example, B1:100,200 then
// M1:110,205 is a move by (10,5), logged as "move 1010,505".
constexpr TPoint kPointer{1000, 500};

// The pointer stays where it is, so a relative move shows as a motion to kPointer + offset.
class FixedPointerEnvironment : public TMouseInputEnvironment {
 public:
  // The cursor never moves, so each relative move is measured from the same place, not from the
  // previous move.
  TPoint CursorPos() override { return kPointer; }
  void ProcessMessages() override {}
  // Returns 0, 1, 2 and so on, one more on each call, so time still advances between calls without
  // a real clock and runs repeat exactly.
  std::int64_t NowMs() override { return now_++; }

 private:
  // Keeps counting across the cases of one test, because the fixture resets only the state and the
  // log.
  std::int64_t now_ = 0;
};

// Records each primitive; throws std::runtime_error after recording `throwAt`, if set.
class RecordingMouse : public TMouseInput {
 public:
  // Holds a reference to the log, which must outlive the mouse; the fixture declares the log
  // before the mouse for this reason.
  explicit RecordingMouse(Log& log) : log_(log) {}
  // Full text of the entry to fail on, for example "down right"; every recorded entry is
  // non-empty, so a cleared value never matches.
  std::string throwAt;

 protected:
  void DoDown(TMouseButton Button) override { Record("down " + Name(Button)); }
  // Records the absolute screen point the backend is asked to move to, not the offset.
  void DoMove(std::int32_t ScreenX, std::int32_t ScreenY) override {
    Record("move " + std::to_string(ScreenX) + "," + std::to_string(ScreenY));
  }
  void DoUp(TMouseButton Button) override { Record("up " + Name(Button)); }
  void DoScrollUp() override { Record("scroll up"); }
  void DoScrollDown() override { Record("scroll down"); }

 private:
  // mbLeft and mbRight get words; any other button is logged by its numeric value.
  static std::string Name(TMouseButton b) {
    return b == mbLeft ? "left" : b == mbRight ? "right" : "button " + std::to_string(b);
  }
  // Appends before it compares, so the primitive that throws still appears in the log; the
  // expected logs in kFailures, such as {"down right"}, depend on this order.
  void Record(const std::string& entry) {
    log_.push_back(entry);
    if (entry == throwAt) throw std::runtime_error("backend failed: " + entry);
  }
  Log& log_;
};

// Brackets keep indicator entries apart from pointer entries in the shared log; "[?]" covers a
// value outside the listed cases.
std::string IndicatorName(TIndicator i) {
  switch (i) {
    case TIndicator::touch:
      return "[touch]";
    case TIndicator::left_click:
      return "[left_click]";
    case TIndicator::right_click:
      return "[right_click]";
    case TIndicator::triple_click:
      return "[triple_click]";
    case TIndicator::scroll_up:
      return "[scroll_up]";
    case TIndicator::scroll_down:
      return "[scroll_down]";
  }
  return "[?]";
}

class GestureRules : public testing::Test {
 protected:
  // Installs the fixed-pointer environment for the mouse code before each test, and TearDown
  // clears it, so no later test is left with a pointer to this fixture's member.
  void SetUp() override { SetMouseInputEnvironment(&environment_); }
  void TearDown() override { SetMouseInputEnvironment(nullptr); }

  // What the datagram handler does with an accepted datagram.
  void Handle(const std::string& datagram) {
    // Turns the datagram text, for example "M1:110,205", into raw bytes for the parser, as a
    // received packet would arrive.
    const std::vector<std::uint8_t> bytes(datagram.begin(), datagram.end());
    const TTouchEvent event = ParseTouchDatagram(bytes);
    // The indicator callback writes into the same log as the mouse, so the order between pointer
    // primitives and indicators is checked. It appends first and then throws when the entry
    // matches indicatorThrowAt.
    RunGestureRules(state, event, mouse, [this](TIndicator i) {
      log.push_back(IndicatorName(i));
      if (log.back() == indicatorThrowAt) throw std::runtime_error("indicator failed");
    });
  }

  FixedPointerEnvironment environment_;
  Log log;
  // Members are built in declaration order, so log already exists when mouse binds its reference
  // to it.
  RecordingMouse mouse{log};
  std::string indicatorThrowAt;
  // Starts value-initialised, and each case resets it to TGestureState{} before feeding its
  // datagrams.
  TGestureState state;
};

// One case: the datagrams are handled in order from the initial state, then the combined log and
// the final state are compared.
struct Sequence {
  std::string name;
  std::vector<std::string> datagrams;
  Log expectedLog;
  TGestureState expectedState;
};

// The expected states use designated initialisers, so fields not named keep their TGestureState
// defaults; an expected {} therefore means the gate is open, as in "E6 opens the gate again". In
// the wrap-around case, dx = 2147483647 - (-2147483648) wraps to -1 and dy = -2147483648 -
// 2147483647 wraps to 1, so the pointer goes to (999,501).
const std::vector<Sequence> kSequences = {
    {"one-finger drag",
     {"B1:100,200", "M1:110,205", "M1:130,215", "E1:130,215"},
     {"move 1010,505", "[touch]", "move 1020,510", "[touch]"},
     {.OLAY1 = 'E', .POZISYONX1 = 130, .POZISYONY1 = 215}},
    {"one-finger tap",
     {"B1:100,200", "E1:100,200"},
     {"down left", "up left", "[left_click]"},
     {.OLAY1 = 'E', .POZISYONX1 = 100, .POZISYONY1 = 200}},
    {"two-finger tap, finger 1 lifted first",
     {"B1:100,200", "B2:160,200", "E1:100,200", "E2:160,200"},
     {"down right", "up right", "[right_click]"},
     {.OLAY1 = 'E',
      .OLAY2 = 'E',
      .POZISYONX1 = 100,
      .POZISYONX2 = 160,
      .POZISYONY1 = 200,
      .POZISYONY2 = 200}},
    {"two-finger tap, finger 2 lifted first: right click, then left click",
     {"B1:100,200", "B2:160,200", "E2:160,200", "E1:100,200"},
     {"down right", "up right", "[right_click]", "down left", "up left", "[left_click]"},
     {.OLAY1 = 'E',
      .OLAY2 = 'E',
      .POZISYONX1 = 100,
      .POZISYONX2 = 160,
      .POZISYONY1 = 200,
      .POZISYONY2 = 200}},
    {"two-finger vertical drag upwards",
     {"B1:100,300", "B2:160,300", "M1:100,290", "M2:160,290", "M1:100,280", "M2:160,280",
      "E1:100,280", "E2:160,280"},
     {"scroll up", "[scroll_up]", "scroll up", "[scroll_up]"},
     {.OLAY1 = 'E',
      .OLAY2 = 'E',
      .POZISYONX1 = 100,
      .POZISYONX2 = 160,
      .POZISYONY1 = 280,
      .POZISYONY2 = 280}},
    {"two-finger vertical drag downwards",
     {"B1:100,300", "B2:160,300", "M1:100,310", "M2:160,310", "M1:100,320", "M2:160,320",
      "E1:100,320", "E2:160,320"},
     {"scroll down", "[scroll_down]", "scroll down", "[scroll_down]"},
     {.OLAY1 = 'E',
      .OLAY2 = 'E',
      .POZISYONX1 = 100,
      .POZISYONX2 = 160,
      .POZISYONY1 = 320,
      .POZISYONY2 = 320}},
    {"three-finger tap, lifted 1, 2, 3: left button pressed",
     {"B1:100,200", "B2:150,200", "B3:200,200", "E1:100,200", "E2:150,200", "E3:200,200"},
     {"down left", "[triple_click]"},
     {.OLAY1 = 'E',
      .OLAY2 = 'E',
      .OLAY3 = 'E',
      .POZISYONX1 = 100,
      .POZISYONX2 = 150,
      .POZISYONX3 = 200,
      .POZISYONY1 = 200,
      .POZISYONY2 = 200,
      .POZISYONY3 = 200}},
    {"three-finger tap, lifted 3, 2, 1: left press, right click, left click",
     {"B1:100,200", "B2:150,200", "B3:200,200", "E3:200,200", "E2:150,200", "E1:100,200"},
     {"down left", "[triple_click]", "down right", "up right", "[right_click]", "down left",
      "up left", "[left_click]"},
     {.OLAY1 = 'E',
      .OLAY2 = 'E',
      .OLAY3 = 'E',
      .POZISYONX1 = 100,
      .POZISYONX2 = 150,
      .POZISYONX3 = 200,
      .POZISYONY1 = 200,
      .POZISYONY2 = 200,
      .POZISYONY3 = 200}},
    {"three-finger tap with finger 3 moved still presses",
     {"B3:0,0", "M3:5,5", "E3:5,5"},
     {"down left", "[triple_click]"},
     {.OLAY3 = 'E', .POZISYONX3 = 5, .POZISYONY3 = 5}},

    {"first M after start only stores M; the next one moves",
     {"M1:50,50", "M1:60,50"},
     {"move 1010,500", "[touch]"},
     {.OLAY1 = 'M', .POZISYONX1 = 60, .POZISYONY1 = 50}},
    {"first E after start gives no click", {"E1:0,0"}, {}, {.OLAY1 = 'E'}},
    {"C between moves: the next M only stores, the one after moves from it",
     {"B1:0,0", "M1:10,0", "C1:10,0", "M1:20,5", "M1:25,5"},
     {"move 1010,500", "[touch]", "move 1005,500", "[touch]"},
     {.OLAY1 = 'M', .POZISYONX1 = 25, .POZISYONY1 = 5}},
    {"foreign letters fire nothing and are stored",
     {"B1:0,0", "X1:5,5", "M1:10,10", "m1:20,20"},
     {},
     {.OLAY1 = 'm', .POZISYONX1 = 20, .POZISYONY1 = 20}},
    {"foreign letter of finger 1 still scrolls while the gate is closed",
     {"B2:0,0", "Z1:0,5"},
     {"scroll down", "[scroll_down]"},
     {.OLAY1 = 'Z', .OLAY2 = 'B', .POZISYONY1 = 5, .HAREKETET = false}},
    {"finger 6 closes the gate and changes no slot", {"B6:7,8"}, {}, {.HAREKETET = false}},
    {"finger 0 closes the gate and changes no slot", {"B0:7,8"}, {}, {.HAREKETET = false}},
    {"finger -3 closes the gate and changes no slot", {"M-3:7,8"}, {}, {.HAREKETET = false}},
    {"E6 opens the gate again", {"B6:0,0", "E6:0,0"}, {}, {}},
    {"fingers 4 and 5 are stored, and close the gate",
     {"B4:1,2", "M5:3,4"},
     {},
     {.OLAY4 = 'B',
      .OLAY5 = 'M',
      .POZISYONX4 = 1,
      .POZISYONX5 = 3,
      .POZISYONY4 = 2,
      .POZISYONY5 = 4,
      .HAREKETET = false}},
    {"E1 fires the left click and then a scroll step down",
     {"B2:0,0", "M2:0,0", "B1:10,0", "E1:10,20"},
     {"down left", "up left", "[left_click]", "scroll down", "[scroll_down]"},
     {.OLAY1 = 'E', .OLAY2 = 'M', .POZISYONX1 = 10, .POZISYONY1 = 20, .HAREKETET = false}},
    {"a resting finger 2 blocks the tap",
     {"B2:0,0", "B1:10,10", "E1:10,10"},
     {"scroll down", "[scroll_down]"},  // B1 itself: gate closed, y 10 > 0
     {.OLAY1 = 'E', .OLAY2 = 'B', .POZISYONX1 = 10, .POZISYONY1 = 10, .HAREKETET = false}},
    {"B and E of finger 1 scroll while the gate is closed",
     {"B2:0,0", "B1:0,50", "E1:0,10"},
     {"scroll down", "[scroll_down]", "scroll up", "[scroll_up]"},
     {.OLAY1 = 'E', .OLAY2 = 'B', .POZISYONY1 = 10, .HAREKETET = false}},
    {"finger 3 on the surface blocks scrolling",
     {"B1:0,100", "B2:0,0", "B3:0,0", "M1:0,90"},
     {},
     {.OLAY1 = 'M', .OLAY2 = 'B', .OLAY3 = 'B', .POZISYONY1 = 90, .HAREKETET = false}},
    {"finger 3 lifted lets scrolling through",
     {"E3:0,0", "B2:0,0", "M1:0,-1"},
     {"scroll up", "[scroll_up]"},
     {.OLAY1 = 'M', .OLAY2 = 'B', .OLAY3 = 'E', .POZISYONY1 = -1, .HAREKETET = false}},
    {"one scroll step however far y moved; x is ignored",
     {"B1:0,0", "B2:0,0", "M1:999999,-100000"},
     {"scroll up", "[scroll_up]"},
     {.OLAY1 = 'M', .OLAY2 = 'B', .POZISYONX1 = 999999, .POZISYONY1 = -100000, .HAREKETET = false}},
    {"a move to the remembered position still moves by (0, 0)",
     {"B1:5,5", "M1:5,5"},
     {"move 1000,500", "[touch]"},
     {.OLAY1 = 'M', .POZISYONX1 = 5, .POZISYONY1 = 5}},
    {"differences wrap around at 32 bits",
     {"B1:-2147483648,2147483647", "M1:2147483647,-2147483648"},
     {"move 999,501", "[touch]"},
     {.OLAY1 = 'M', .POZISYONX1 = 2147483647, .POZISYONY1 = -2147483647 - 1}},
    {"after B1 B2 E2 the gate is open and M1 moves from the B1 position",
     {"B1:100,200", "B2:0,0", "E2:0,0", "M1:103,196"},
     {"down right", "up right", "[right_click]", "move 1003,496", "[touch]"},
     {.OLAY1 = 'M', .OLAY2 = 'E', .POZISYONX1 = 103, .POZISYONY1 = 196}},
    {"finger 257 is finger 1",
     {"B257:0,0", "M257:4,4"},
     {"move 1004,504", "[touch]"},
     {.OLAY1 = 'M', .POZISYONX1 = 4, .POZISYONY1 = 4}},
};

// All cases share one mouse and one environment. SCOPED_TRACE adds the case name to any failure,
// so a broken entry in the table can be found.
TEST_F(GestureRules, SequencesFromTheInitialState) {
  for (const auto& sequence : kSequences) {
    SCOPED_TRACE(sequence.name);
    // Resets the state and the log for every case, so no case depends on the case before it.
    state = TGestureState{};
    log.clear();
    // Feeds the datagrams one at a time, exactly as the datagram handler would receive them.
    for (const auto& datagram : sequence.datagrams) Handle(datagram);
    EXPECT_EQ(log, sequence.expectedLog);
    EXPECT_EQ(state, sequence.expectedState);
  }
}

// A failing pointer action or indicator leaves the handler at that point: the rules after it and
// the slot update do not run, and the error reaches the caller.
struct Failure {
  std::string name;
  std::vector<std::string> before;
  std::string datagram;
  // Pointer log entry at which the mouse throws; empty when the pointer should not fail.
  std::string pointerThrowsAt;
  // Indicator entry, such as "[left_click]", at which the callback throws; empty when the
  // indicators should not fail.
  std::string indicatorThrowsAt;
  Log expectedLog;  // of the failing datagram
  // State right after the failing datagram; it shows that the slot of the failing finger was not
  // updated.
  TGestureState expectedState;
};

// For example, in the first case the setup leaves finger 2 at 'M' and finger 1 at 'B' (10,0).
// E1:10,20 logs the left click, and the indicator throws at "[left_click]", so the scroll step
// never runs and slot 1 keeps 'B' with y 0.
const std::vector<Failure> kFailures = {
    {"indicator after the left click: no scroll step, no slot update",
     {"B2:0,0", "M2:0,0", "B1:10,0"},
     "E1:10,20",
     "",
     "[left_click]",
     {"down left", "up left", "[left_click]"},
     {.OLAY1 = 'B', .OLAY2 = 'M', .POZISYONX1 = 10, .HAREKETET = false}},
    {"press of the right click: no release, no indicator; the gate rule before it stays",
     {"B1:100,200", "B2:160,200"},
     "E2:160,200",
     "down right",
     "",
     {"down right"},
     {.OLAY1 = 'B',
      .OLAY2 = 'B',
      .POZISYONX1 = 100,
      .POZISYONX2 = 160,
      .POZISYONY1 = 200,
      .POZISYONY2 = 200,
      .HAREKETET = true}},
    {"pointer motion: no indicator, finger 1 keeps its old position",
     {"B1:0,0"},
     "M1:5,5",
     "move 1005,505",
     "",
     {"move 1005,505"},
     {.OLAY1 = 'B'}},
};

// Both throw targets are cleared while the setup datagrams run, so the setup cannot fail.
TEST_F(GestureRules, AFailureStopsTheRemainingRulesAndTheSlotUpdate) {
  for (const auto& f : kFailures) {
    SCOPED_TRACE(f.name);
    state = TGestureState{};
    mouse.throwAt.clear();
    indicatorThrowAt.clear();
    for (const auto& datagram : f.before) Handle(datagram);
    // Cleared after the setup, so expectedLog covers only the failing datagram.
    log.clear();
    // The throw targets are set only now, just before the datagram that should fail.
    mouse.throwAt = f.pointerThrowsAt;
    indicatorThrowAt = f.indicatorThrowsAt;
    // The error has to leave Handle as std::runtime_error; RunGestureRules must not catch it.
    EXPECT_THROW(Handle(f.datagram), std::runtime_error);
    EXPECT_EQ(log, f.expectedLog);
    EXPECT_EQ(state, f.expectedState);
  }
}

}  // namespace
}  // namespace glidewisp
