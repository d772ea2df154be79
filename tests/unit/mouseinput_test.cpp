// SPDX-License-Identifier: GPL-3.0-or-later
// The sequencing of the mouse input facade, observed through a recording backend, a recording
// key backend and a scripted GUI environment with its own clock. Every backend call and every
// GUI event pass goes into one log; runs of passes are merged into "pass*N".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "input/keyinputintf.h"
#include "input/mouseandkeyinput.h"
#include "input/mouseinputintf.h"

namespace glidewisp {
namespace {

using Log = std::vector<std::string>;

// The table is indexed by the button's numeric value, so its order has to follow TMouseButton's
// for the logged names to match the expected logs.
const char* ButtonName(TMouseButton b) {
  static const char* const names[] = {"left", "right", "middle", "extra1", "extra2"};
  return names[b];
}

// Each pass takes one millisecond of the scripted clock, so a busy wait of N ms shows as N passes.
class ScriptedEnvironment final : public TMouseInputEnvironment {
 public:
  explicit ScriptedEnvironment(Log& log) : log_(log) {}
  // Reads are counted so tests can check how often the facade asks for the live position: once per
  // absolute Move, and never for a relative MoveBy.
  TPoint CursorPos() override {
    ++reads;
    return position;
  }
  // Consecutive passes collapse into one entry: "pass", then "pass*2", "pass*3", and so on, so any
  // other log entry starts a new run.
  void ProcessMessages() override {
    ++now;
    if (!log_.empty() && log_.back().starts_with("pass")) {
      const std::string& last = log_.back();
      // substr(5) skips the "pass*" prefix; a bare "pass" counts as one.
      const int count = last == "pass" ? 1 : std::stoi(last.substr(5));
      log_.back() = "pass*" + std::to_string(count + 1);
    } else {
      log_.push_back("pass");
    }
  }
  std::int64_t NowMs() override { return now; }

  TPoint position;
  int reads = 0;
  // Only ProcessMessages advances this clock, so scripted time moves only while the facade pumps
  // events and never on its own.
  std::int64_t now = 1000;

 private:
  Log& log_;
};

class RecordingMouseInput final : public TMouseInput {
 public:
  explicit RecordingMouseInput(Log& log) : log_(log) {}
  // Record throws before it logs, so a failing primitive never shows up in the log. Only the steps
  // before it and any cleanup do.
  std::string failOn;     // the primitive that throws, e.g. "down"
  bool relative = false;  // a backend without absolute positions

 protected:
  void DoDown(TMouseButton b) override { Record("down", std::string(" ") + ButtonName(b)); }
  void DoMove(std::int32_t x, std::int32_t y) override {
    Record("move", " " + std::to_string(x) + "," + std::to_string(y));
  }
  void DoUp(TMouseButton b) override { Record("up", std::string(" ") + ButtonName(b)); }
  void DoScrollUp() override { Record("scrollup", ""); }
  void DoScrollDown() override { Record("scrolldown", ""); }
  // When true, MoveBy is expected to go through DoMoveBy with offsets and never read the cursor
  // position.
  bool MovesRelatively() const override { return relative; }
  void DoMoveBy(std::int32_t dx, std::int32_t dy) override {
    Record("moveby", " " + std::to_string(dx) + "," + std::to_string(dy));
  }

 private:
  // Every primitive funnels through here, so failOn can make any one of them throw by its log name
  // ("down", "move", "moveby", ...).
  void Record(const std::string& primitive, const std::string& args) {
    if (primitive == failOn) throw std::runtime_error(primitive + " failed");
    log_.push_back(primitive + args);
  }
  Log& log_;
};

class RecordingKeyInput final : public TKeyInput {
 public:
  explicit RecordingKeyInput(Log& log) : log_(log) {}

 protected:
  void DoDown(std::uint16_t key) override { log_.push_back("key down " + std::to_string(key)); }
  void DoUp(std::uint16_t key) override { log_.push_back("key up " + std::to_string(key)); }

 private:
  Log& log_;
};

// Maps client (x, y) to screen (x+100, y-50), so client (7, 8) becomes screen (107, -42).
class OffsetControl final : public TControl {
 public:
  TPoint ClientToScreen(TPoint client) const override { return {client.X + 100, client.Y - 50}; }
};

class MouseInputTest : public ::testing::Test {
 protected:
  // The facade reaches the environment and key input through globals, so these must be set before
  // any call on mouse.
  void SetUp() override {
    SetMouseInputEnvironment(&environment);
    KeyInput = &keys;
  }
  void TearDown() override {
    // Reset to null because the fixture members they point to are destroyed after the test.
    KeyInput = nullptr;
    SetMouseInputEnvironment(nullptr);
  }

  // Declared before the three objects that hold a reference to it; members are built in
  // declaration order, so the log exists when they take it.
  Log log;
  ScriptedEnvironment environment{log};
  RecordingMouseInput mouse{log};
  RecordingKeyInput keys{log};
};

// Each case starts at (10, 10) and aims at (-7, 3), a distance of (-17, -7). With 45 ms, after 20
// passes the share is -17*20/45 = -7 and -7*20/45 = -3, giving "move 3,7". After 41 passes it is
// -15 and -6, giving "move -5,4". A zero or negative duration sends the target at once with a
// single pass, and a positive one ends with the target logged twice.
TEST_F(MouseInputTest, SteppedMotionWaitsThenMovesByShareOfWhatRemains) {
  struct Case {
    std::int32_t duration;
    Log expected;
  };
  // From (10, 10) to (-7, 3): the shares truncate toward zero (-340/45 is -7, not -8).
  const Case cases[] = {
      {0, {"move -7,3", "pass"}},
      {-5, {"move -7,3", "pass"}},
      {15, {"pass*15", "move -7,3", "pass", "move -7,3", "pass"}},
      {45,
       {"pass*20", "move 3,7", "pass*21", "move -5,4", "pass*6", "move -7,3", "pass", "move -7,3",
        "pass"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Duration " + std::to_string(c.duration));
    log.clear();
    environment.reads = 0;
    environment.position = {10, 10};
    // An empty shift state, so no key events mix into the log.
    mouse.Move({}, -7, 3, c.duration);
    EXPECT_EQ(log, c.expected);
    // Also holds for durations of zero or less, where no stepping happens.
    EXPECT_EQ(environment.reads, 1) << "Start is read once per call, also without steps";
  }
}

TEST_F(MouseInputTest, SteppedMotionFormsProductsIn64Bits) {
  // 2^31-1 + 2^31 is far beyond 32 bits; times 20 it would overflow a 32-bit product.
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  const std::int32_t min = std::numeric_limits<std::int32_t>::min();
  environment.position = {min, max};
  // The step at 20 of 40 ms takes half of a distance of 2^32-1 per axis; the two final moves carry
  // the exact extremes, so no step may wrap.
  mouse.Move({}, max, min, 40);
  // min + (2^32-1)*20/40 = min + 2147483647 = -1; max - (2^32-1)*20/40 = 0.
  EXPECT_EQ(log, (Log{"pass*20", "move -1,0", "pass*21",
                      "move " + std::to_string(max) + "," + std::to_string(min), "pass",
                      "move " + std::to_string(max) + "," + std::to_string(min), "pass"}));
}

TEST_F(MouseInputTest, MoveByIsAbsoluteMoveToLivePositionPlusOffset) {
  const std::int32_t max = std::numeric_limits<std::int32_t>::max();
  const std::int32_t min = std::numeric_limits<std::int32_t>::min();
  struct Case {
    TPoint position;
    std::int32_t dx, dy;
    std::string expected;
  };
  // The target is the live position plus the offset in 32-bit arithmetic: max+1 comes out as min
  // and min-1 as max.
  const Case cases[] = {
      {{30, 40}, 0, 0, "move 30,40"},
      {{30, 40}, -35, 7, "move -5,47"},
      {{max, min}, 1, -1, "move " + std::to_string(min) + "," + std::to_string(max)},  // wraps
  };
  for (const Case& c : cases) {
    log.clear();
    environment.position = c.position;
    // With duration 0 each case yields one absolute move and one pass.
    mouse.MoveBy({}, c.dx, c.dy, 0);
    EXPECT_EQ(log, (Log{c.expected, "pass"}));
  }
}

// A relative backend gets offsets that add up to the whole, in the same steps as an absolute
// motion, and the live position is never read.
TEST_F(MouseInputTest, MoveByOnARelativeBackendStepsOffsets) {
  struct Case {
    std::int32_t dx, dy, duration;
    Log expected;
  };
  // For 45 ms the offsets are the differences between cumulative shares. At 20 ms the share is
  // (-7,-3). At 41 ms it is (-15,-6), so the step is (-8,-3). The rest is (-2,-1), and a final
  // (0,0) follows. Together they add up to (-17,-7).
  const Case cases[] = {
      {-17, -7, 0, {"moveby -17,-7", "pass"}},
      {0, 0, 0, {"moveby 0,0", "pass"}},
      {-17,
       -7,
       45,
       {"pass*20", "moveby -7,-3", "pass*21", "moveby -8,-3", "pass*6", "moveby -2,-1", "pass",
        "moveby 0,0", "pass"}},
  };
  mouse.relative = true;
  for (const Case& c : cases) {
    SCOPED_TRACE("Duration " + std::to_string(c.duration));
    log.clear();
    environment.reads = 0;
    mouse.MoveBy({}, c.dx, c.dy, c.duration);
    EXPECT_EQ(log, c.expected);
    // A relative backend needs no start point, so the position is never read.
    EXPECT_EQ(environment.reads, 0);
  }
  log.clear();
  mouse.MoveBy({ssShift}, 3, 4, 0);
  // Shift is logged as key 16. The pass after the key release merges with the action's closing
  // pass into "pass*2".
  EXPECT_EQ(log, (Log{"key down 16", "pass", "moveby 3,4", "key up 16", "pass*2"}));
}

TEST_F(MouseInputTest, ButtonAndWheelActionsEachEndWithOnePass) {
  struct Case {
    const char* name;
    std::function<void(TMouseInput&)> call;
    Log expected;
  };
  const Case cases[] = {
      {"Click",
       [](TMouseInput& m) { m.Click(mbLeft, {}); },
       {"down left", "pass", "up left", "pass"}},
      {"DblClick",
       [](TMouseInput& m) { m.DblClick(mbRight, {}); },
       {"down right", "pass", "up right", "pass", "down right", "pass", "up right", "pass"}},
      {"Down", [](TMouseInput& m) { m.Down(mbLeft, {}); }, {"down left", "pass"}},
      {"Up", [](TMouseInput& m) { m.Up(mbMiddle, {}); }, {"up middle", "pass"}},
      {"ScrollUp", [](TMouseInput& m) { m.ScrollUp({}); }, {"scrollup", "pass"}},
      {"ScrollDown", [](TMouseInput& m) { m.ScrollDown({}); }, {"scrolldown", "pass"}},
      {"positioned Down has no pass",
       [](TMouseInput& m) { m.Down(mbRight, {}, 5, 6); },
       {"move 5,6", "down right"}},
      {"positioned Up",
       [](TMouseInput& m) { m.Up(mbRight, {}, 5, 6); },
       {"move 5,6", "pass", "up right", "pass"}},
      {"positioned Click",
       [](TMouseInput& m) { m.Click(mbExtra1, {}, 5, 6); },
       {"move 5,6", "pass", "down extra1", "pass", "up extra1", "pass"}},
      {"positioned ScrollDown",
       [](TMouseInput& m) { m.ScrollDown({}, -5, 6); },
       {"move -5,6", "pass", "scrolldown", "pass"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // The log is cleared per case; the mouse and environment keep their state across cases.
    c.call(mouse);
    EXPECT_EQ(log, c.expected);
  }
}

TEST_F(MouseInputTest, ModifierKeysArePressedAroundEachPrimitive) {
  struct Case {
    const char* name;
    std::function<void(TMouseInput&)> call;
    Log expected;
  };
  const Case cases[] = {
      {"Shift around both halves of a click",
       [](TMouseInput& m) { m.Click(mbLeft, {ssShift}); },
       {"key down 16", "pass", "down left", "key up 16", "pass*2",  //
        "key down 16", "pass", "up left", "key up 16", "pass*2"}},
      {"press Ctrl, Alt, Shift; release Shift, Ctrl, Alt",
       [](TMouseInput& m) {
         // The set lists Shift, Alt, Ctrl, yet the keys go down in a fixed order (Ctrl, Alt,
         // Shift), independent of how the set was written.
         m.ScrollUp({ssShift, ssAlt, ssCtrl});
       },
       {"key down 17", "pass", "key down 18", "pass", "key down 16", "pass", "scrollup",
        "key up 16", "pass", "key up 17", "pass", "key up 18", "pass*2"}},
      {"other members are ignored",
       [](TMouseInput& m) { m.Move(TShiftState::FromBits(~0u & ~7u), 1, 2); },
       {"move 1,2", "pass"}},
      {"positioned Down applies the keys once",
       [](TMouseInput& m) { m.Down(mbLeft, {ssCtrl}, 5, 6); },
       {"key down 17", "pass", "move 5,6", "down left", "key up 17", "pass"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    c.call(mouse);
    EXPECT_EQ(log, c.expected);
  }
}

TEST_F(MouseInputTest, FailingPrimitiveReleasesKeysSkipsPassAndPropagates) {
  struct Case {
    const char* name;
    const char* failOn;
    std::function<void(TMouseInput&)> call;
    Log expected;
  };
  const Case cases[] = {
      {"guarded press",
       "down",
       [](TMouseInput& m) { m.Down(mbLeft, {ssShift}); },
       {"key down 16", "pass", "key up 16", "pass"}},
      {"click sends no release",
       "down",
       [](TMouseInput& m) { m.Click(mbLeft, {ssShift}); },
       {"key down 16", "pass", "key up 16", "pass"}},
      {"positioned press, motion fails",
       "move",
       [](TMouseInput& m) { m.Down(mbLeft, {ssCtrl}, 1, 2); },
       {"key down 17", "pass", "key up 17", "pass"}},
      {"stepped motion stops at the failing step",
       "move",
       [](TMouseInput& m) { m.Move({}, 9, 9, 30); },
       {"pass*20"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    // failOn stays set from one case to the next, so each case names its own failing primitive.
    mouse.failOn = c.failOn;
    EXPECT_THROW(c.call(mouse), std::runtime_error);
    // The expected logs show the modifier release and its pass still happen, while the action's
    // closing pass and any remaining primitives are skipped.
    EXPECT_EQ(log, c.expected);
  }
}

TEST_F(MouseInputTest, ControlRelativeFormsEqualScreenFormsAtConvertedPosition) {
  const OffsetControl control;
  // Client (7, 8) of the control is screen (107, -42).
  struct Case {
    const char* name;
    std::function<void(TMouseInput&)> controlForm, screenForm;
  };
  const TShiftState shift{ssShift};
  const Case cases[] = {
      {"Down", [&](TMouseInput& m) { m.Down(mbLeft, shift, control, 7, 8); },
       [&](TMouseInput& m) { m.Down(mbLeft, shift, 107, -42); }},
      {"Up", [&](TMouseInput& m) { m.Up(mbRight, shift, control, 7, 8); },
       [&](TMouseInput& m) { m.Up(mbRight, shift, 107, -42); }},
      {"Click", [&](TMouseInput& m) { m.Click(mbMiddle, shift, control, 7, 8); },
       [&](TMouseInput& m) { m.Click(mbMiddle, shift, 107, -42); }},
      {"DblClick", [&](TMouseInput& m) { m.DblClick(mbLeft, shift, control, 7, 8); },
       [&](TMouseInput& m) { m.DblClick(mbLeft, shift, 107, -42); }},
      {"Move", [&](TMouseInput& m) { m.Move(shift, control, 7, 8, 25); },
       [&](TMouseInput& m) { m.Move(shift, 107, -42, 25); }},
      {"ScrollUp", [&](TMouseInput& m) { m.ScrollUp(shift, control, 7, 8); },
       [&](TMouseInput& m) { m.ScrollUp(shift, 107, -42); }},
      {"ScrollDown", [&](TMouseInput& m) { m.ScrollDown(shift, control, 7, 8); },
       [&](TMouseInput& m) { m.ScrollDown(shift, 107, -42); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recording backend never updates this position, so both forms of a stepped Move start
    // from (1, 1) and can produce identical logs.
    environment.position = {1, 1};
    log.clear();
    c.controlForm(mouse);
    const Log viaControl = log;
    log.clear();
    c.screenForm(mouse);
    EXPECT_EQ(viaControl, log);
    // Confirms the converted screen point actually reached the backend, not just that both runs
    // logged the same thing.
    EXPECT_NE(std::find(log.begin(), log.end(), "move 107,-42"), log.end());
  }
}

// The global objects: created mouse first, destroyed mouse first, and null outside their life.
Log lifecycle;
// Writes to the global lifecycle log rather than a fixture log, so its construction, destruction
// and releases can be ordered against the scope's own steps.
class LoggedMouse final : public TMouseInput {
 public:
  LoggedMouse() { lifecycle.push_back("mouse created"); }
  ~LoggedMouse() override { lifecycle.push_back("mouse destroyed"); }
  // Defaults to a value none of the buttons used here equals, so no release fails until a test
  // sets it.
  TMouseButton failingUp = TMouseButton(0xFF);

 protected:
  void DoDown(TMouseButton b) override {
    lifecycle.push_back(std::string("down ") + ButtonName(b));
  }
  void DoMove(std::int32_t, std::int32_t) override {}
  void DoUp(TMouseButton b) override {
    if (b == failingUp) throw std::runtime_error("up failed");
    lifecycle.push_back(std::string("up ") + ButtonName(b));
  }
  void DoScrollUp() override {}
  void DoScrollDown() override {}
};
class LoggedKeys final : public TKeyInput {
 public:
  LoggedKeys() { lifecycle.push_back("keys created"); }
  ~LoggedKeys() override { lifecycle.push_back("keys destroyed"); }

 protected:
  void DoDown(std::uint16_t) override {}
  void DoUp(std::uint16_t) override {}
};

TEST(InputObjectsTest, LiveForTheScopeInOrder) {
  lifecycle.clear();
  {
    // The mouse factory runs before the keys factory, and on leaving the scope the mouse is
    // destroyed first.
    TInputObjectsScope scope([]() -> TMouseInput* { return new LoggedMouse; },
                             []() -> TKeyInput* { return new LoggedKeys; });
    ASSERT_NE(MouseInput, nullptr);
    ASSERT_NE(KeyInput, nullptr);
    // The global holds the very object the factory returned, not a wrapper.
    EXPECT_NE(dynamic_cast<LoggedMouse*>(MouseInput), nullptr);
  }
  EXPECT_EQ(MouseInput, nullptr);
  EXPECT_EQ(KeyInput, nullptr);
  EXPECT_EQ(lifecycle, (Log{"mouse created", "keys created", "mouse destroyed", "keys destroyed"}));
}

// Whatever backend drives the pointer, the program leaves no button held when it ends: the
// buttons pressed and not released are released before the mouse object goes.
TEST(InputObjectsTest, ButtonsStillHeldAreReleasedAtTheEnd) {
  // Clears the log shared with the previous test.
  lifecycle.clear();
  {
    TInputObjectsScope scope([]() -> TMouseInput* { return new LoggedMouse; },
                             []() -> TKeyInput* { return new LoggedKeys; });
    MouseInput->Down(mbLeft, {});
    MouseInput->Down(mbRight, {}, 5, 5);
    MouseInput->Click(mbMiddle, {});
    MouseInput->Down(mbExtra2, {});
    MouseInput->Up(mbRight, {});
    // Left is now held after two presses and no release; the expected log shows it gets one
    // release at the end, together with extra2. Right and middle were already released and get
    // none.
    MouseInput->Down(mbLeft, {});  // pressed twice, released once
    lifecycle.push_back("end");
  }
  EXPECT_EQ(lifecycle, (Log{"mouse created", "keys created", "down left", "down right",
                            "down middle", "up middle", "down extra2", "up right", "down left",
                            "end", "up left", "up extra2", "mouse destroyed", "keys destroyed"}));

  // A release that fails leaves the others to run, and nothing escapes.
  lifecycle.clear();
  {
    auto mouse = std::make_unique<LoggedMouse>();
    mouse->Down(mbLeft, {});
    mouse->Down(mbMiddle, {});
    mouse->failingUp = mbLeft;
    // The failing release of left is swallowed, middle is still released, and left stays held.
    mouse->ReleaseHeldButtons();
    mouse->failingUp = TMouseButton(0xFF);
    // With the failure cleared, only left is released; middle is not released twice.
    mouse->ReleaseHeldButtons();
  }
  EXPECT_EQ(lifecycle, (Log{"mouse created", "down left", "down middle", "up middle", "up left",
                            "mouse destroyed"}));
}

}  // namespace
}  // namespace glidewisp
