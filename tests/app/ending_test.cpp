// SPDX-License-Identifier: GPL-3.0-or-later
// However the program is ended (SIGTERM, SIGINT, "Exit" in the tray icon's menu), it ends
// cleanly and leaves no button held: a three-finger tap presses the left button and nothing in
// the gestures releases it.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros (None, Bool…) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <signal.h>

#include <optional>
#include <string>

#include "tests/support/program.h"
#include "tests/support/tray.h"
#include "tests/support/xobserver.h"
#include "tests/support/xserver.h"

namespace glidewisp::test {
namespace {

using namespace std::chrono_literals;

struct EndingCase {
  const char* name;
  int signal;  // 0: "Exit" in the tray icon's menu
};

class EndingTest : public ::testing::TestWithParam<EndingCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WaitUntil([] { return !UdpPortInUse(kTouchPort); }, 120s, 100ms))
        << "another program holds UDP port 8228";
  }

  bool LeftHeld() { return client.QueryPointer().mask & Button1Mask; }

  XvfbServer server;
  XClient client{server.DisplayName()};
  Trayer tray{server.DisplayName()};
};

TEST_P(EndingTest, ReleasesTheButtonItHolds) {
  Program program(server.DisplayName());
  const auto window = WaitForWindow(client.get(), "Glidewisp", 20s);
  ASSERT_TRUE(window) << program.Stderr();

  std::optional<WindowInfo> icon;
  if (GetParam().signal == 0) {
    // To the tray first: the close button is clicked with the left button, which must not be
    // held yet.
    ASSERT_EQ(RunTool({"xdotool", "mousemove", "--window", std::to_string(window->id), "111", "312",
                       "click", "1"},
                      server.DisplayName()),
              "");
    ASSERT_TRUE(WaitUntil(
        [&] { return (icon = FindTrayIcon(client.get(), "Glidewisp")).has_value(); }, 10s))
        << "no icon in the tray";
  }

  RawInputObserver observer(server.DisplayName());
  SendDatagrams(
      {"B1:100,200", "B2:160,200", "B3:220,200", "E1:100,200", "E2:160,200", "E3:220,200"});
  ASSERT_TRUE(WaitUntil([&] { return LeftHeld(); }, 10s)) << "the tap did not press the button";
  EXPECT_EQ(observer.Take(), std::vector{RawInputEvent::Press(1)});

  if (GetParam().signal != 0) {
    ASSERT_EQ(::kill(program.Pid(), GetParam().signal), 0);
  } else {
    // The menu is opened with the right button and its item chosen from the keyboard, so that
    // the held left button is left alone on the way.
    const auto menu = OpenIconMenu(client.get(), server.DisplayName(), *icon, program.Pid());
    ASSERT_TRUE(menu) << "no menu on the right button";
    ASSERT_EQ(RunTool({"xdotool", "key", "Down", "Return"}, server.DisplayName()), "");
  }
  const auto status = program.WaitForExit(5s);
  ASSERT_TRUE(status) << "still running 5 s later";
  EXPECT_EQ(*status, 0) << program.Stderr();
  // The held state itself, not a release event: XInput2 raw events are not delivered while the
  // window's implicit grab of the press lasts.
  EXPECT_FALSE(LeftHeld()) << "the left button is still held";
  EXPECT_FALSE(UdpPortInUse(kTouchPort));
  EXPECT_EQ(program.Stderr(), "");
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingTest,
                         ::testing::Values(EndingCase{"sigterm", SIGTERM},
                                           EndingCase{"sigint", SIGINT},
                                           EndingCase{"exit_in_the_menu", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glidewisp::test
