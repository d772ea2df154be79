// SPDX-License-Identifier: GPL-3.0-or-later
// The program as a user starts it: the window, the listener, malformed and foreign datagrams.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros (None, Bool…) clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "tests/support/program.h"
#include "tests/support/xobserver.h"
#include "tests/support/xserver.h"

namespace glidewisp::test {
namespace {

using namespace std::chrono_literals;

class WindowTest : public ::testing::Test {
 protected:
  XvfbServer server;
  XClient client{server.DisplayName()};
};

std::vector<long> MotifHints(Display* display, Window window) {
  Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  std::vector<long> values;
  if (XGetWindowProperty(display, window, hints, 0, 5, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    const long* longs = reinterpret_cast<const long*>(data);
    values.assign(longs, longs + count);
    XFree(data);
  }
  return values;
}

TEST_F(WindowTest, ShowsTheUndecoratedWindowCentredAndListens) {
  ASSERT_FALSE(UdpPortInUse(kTouchPort)) << "another program holds UDP port 8228";
  Program program(server.DisplayName());
  auto window = WaitForWindow(client.get(), "Glidewisp", 20s);
  ASSERT_TRUE(window) << program.Stderr();

  EXPECT_EQ(window->width, 226);
  EXPECT_EQ(window->height, 360);
  EXPECT_EQ(window->x, (1024 - 226) / 2);
  EXPECT_EQ(window->y, (768 - 360) / 2);
  // Motif hints: flags say "decorations given", and the decorations are none.
  const auto hints = MotifHints(client.get(), window->id);
  ASSERT_GE(hints.size(), 3u);
  EXPECT_TRUE(hints[0] & 0x2);
  EXPECT_EQ(hints[2], 0);
  EXPECT_TRUE(UdpPortInUse(kTouchPort));

  Screenshot(server.DisplayName(), window->id, "window_test.png");
}

// A desktop that asks for 192 dpi (the Xft.dpi resource) gets the window at twice its size.
TEST_F(WindowTest, ScalesToTheDesktopResolution) {
  const std::string resources = "Xft.dpi:\t192\n";
  XChangeProperty(client.get(), DefaultRootWindow(client.get()), XA_RESOURCE_MANAGER, XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                  static_cast<int>(resources.size()));
  XSync(client.get(), False);
  Program program(server.DisplayName());
  auto window = WaitForWindow(client.get(), "Glidewisp", 20s);
  ASSERT_TRUE(window) << program.Stderr();
  EXPECT_EQ(window->width, 452);
  EXPECT_EQ(window->height, 720);
  EXPECT_EQ(window->x, (1024 - 452) / 2);
  EXPECT_EQ(window->y, (768 - 720) / 2);
}

TEST_F(WindowTest, MalformedDatagramsLeaveItRunning) {
  Program program(server.DisplayName());
  ASSERT_TRUE(WaitForWindow(client.get(), "Glidewisp", 20s)) << program.Stderr();
  SendDatagrams({"", "B1", "B1:10", "B1:1,2,3", std::string(9000, 'M'), "\xff\xfe:1,2",
                 "B1:10,20\n", "B300000000000000000000:1,2"});
  // A valid move afterwards still lands: the pointer moves by the finger's displacement.
  XWarpPointer(client.get(), None, DefaultRootWindow(client.get()), 0, 0, 0, 0, 500, 400);
  XSync(client.get(), False);
  SendDatagrams({"B1:100,100", "M1:130,90"});
  EXPECT_TRUE(WaitForPointer(client, 530, 390, 5s)) << program.Stderr();
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(program.Stderr(), "");
}

TEST(NoDisplay, EndsWithAMessageNamingDisplay) {
  Program::Options options;
  options.env["DISPLAY"] = std::nullopt;
  Program program("", options);
  const auto status = program.WaitForExit(20s);
  ASSERT_TRUE(status);
  EXPECT_NE(*status, 0);
  EXPECT_LT(*status, 128) << "killed by a signal";
  EXPECT_NE(program.Stderr().find("DISPLAY"), std::string::npos) << program.Stderr();
}

}  // namespace
}  // namespace glidewisp::test
