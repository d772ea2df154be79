// SPDX-License-Identifier: GPL-3.0-or-later
// The activity indicators against a scripted clock: which pictures are visible at which time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "unit1_indicators.h"

namespace glidewisp {
namespace {

struct Picture {
  bool visible = false;
  bool Visible() const { return visible; }
  void SetVisible(bool v) { visible = v; }
};

struct Tray {
  bool visible = false;
  bool Visible() const { return visible; }
};

// A repeating 500 ms timer on a scripted clock: switching it on starts a fresh period.
struct Timer {
  bool enabled = true;
  long now = 0;
  long next_tick = 500;
  void SetEnabled(bool value) {
    if (value && !enabled) next_tick = now + 500;
    enabled = value;
  }
};

class Indicators : public ::testing::Test {
 protected:
  Tray tray;
  Timer timer;
  Picture idle{true}, touch, left, right;

  void Show(Picture& p) { IndicatorStep(tray, p, timer); }
  // Advances the clock to `t`, running every tick on the way.
  void RunUntil(long t) {
    while (timer.enabled && timer.next_tick <= t) {
      timer.now = timer.next_tick;
      timer.next_tick += 500;
      HideIndicators<Tray, Picture>(tray, {&touch, &left, &right});
    }
    timer.now = t;
  }
};

TEST_F(Indicators, APictureShowsForOnePeriodAndARepeatDoesNotExtendIt) {
  RunUntil(1000);  // ticks before anything was shown hide nothing
  Show(left);
  RunUntil(1300);
  Show(left);  // repeat while visible
  EXPECT_TRUE(left.visible);
  RunUntil(1499);
  EXPECT_TRUE(left.visible);
  RunUntil(1500);
  EXPECT_FALSE(left.visible);
  EXPECT_TRUE(idle.visible);
  EXPECT_TRUE(timer.enabled);
}

TEST_F(Indicators, TwoPicturesShownApartHideTogetherAfterTheSecond) {
  Show(left);
  RunUntil(300);
  Show(right);
  RunUntil(799);
  EXPECT_TRUE(left.visible);
  EXPECT_TRUE(right.visible);
  RunUntil(800);
  EXPECT_FALSE(left.visible);
  EXPECT_FALSE(right.visible);
}

TEST_F(Indicators, NothingShowsOrHidesWhileInTheTray) {
  touch.visible = true;  // left over from before the window went to the tray
  tray.visible = true;
  Show(left);
  EXPECT_FALSE(left.visible);
  HideIndicators<Tray, Picture>(tray, {&touch, &left, &right});
  EXPECT_TRUE(touch.visible);
}

}  // namespace
}  // namespace glidewisp
