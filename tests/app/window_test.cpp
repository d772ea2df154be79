// SPDX-License-Identifier: GPL-3.0-or-later
// The program as a user starts it: the window, the listener, malformed and foreign datagrams.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros (None, Bool…) clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <string>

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

struct Size {
  int width = 0, height = 0;
};

// The extent of the dark drawing (the eye) on the close button, whose place in the design is
// x 6..217, y 290..330 at 96 dpi.
Size EyeSize(Display* display, const WindowInfo& window, int scale) {
  const int x0 = 6 * scale, y0 = 290 * scale, width = 211 * scale, height = 40 * scale;
  Size size;
  XImage* image = nullptr;
  // The button may still be drawing just after the window appeared.
  WaitUntil(
      [&] {
        if (image) XDestroyImage(image);
        image = XGetImage(display, window.id, x0, y0, width, height, AllPlanes, ZPixmap);
        int left = width, right = -1, top = height, bottom = -1;
        for (int y = 0; image && y < height; ++y)
          for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            if (((pixel >> 16) & 0xff) < 0x60 && ((pixel >> 8) & 0xff) < 0x60 &&
                (pixel & 0xff) < 0x60) {
              left = std::min(left, x), right = std::max(right, x);
              top = std::min(top, y), bottom = std::max(bottom, y);
            }
          }
        size = {right - left + 1, bottom - top + 1};
        return right >= 0;
      },
      5s);
  if (image) XDestroyImage(image);
  return size;
}

void AskForDpi(Display* display, int dpi) {
  const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
  XChangeProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                  static_cast<int>(resources.size()));
  XSync(display, False);
}

// A desktop that asks for 192 dpi (the Xft.dpi resource) gets the window at twice its size,
// the close button's eye too.
TEST_F(WindowTest, ScalesToTheDesktopResolution) {
  Size eyeAt96;
  {
    Program program(server.DisplayName());
    auto window = WaitForWindow(client.get(), "Glidewisp", 20s);
    ASSERT_TRUE(window) << program.Stderr();
    eyeAt96 = EyeSize(client.get(), *window, 1);
  }
  ASSERT_GT(eyeAt96.width, 15);
  ASSERT_GT(eyeAt96.height, 10);

  XvfbServer scaledServer;
  XClient scaledClient(scaledServer.DisplayName());
  AskForDpi(scaledClient.get(), 192);
  Program program(scaledServer.DisplayName());
  auto window = WaitForWindow(scaledClient.get(), "Glidewisp", 20s);
  ASSERT_TRUE(window) << program.Stderr();
  EXPECT_EQ(window->width, 452);
  EXPECT_EQ(window->height, 720);
  EXPECT_EQ(window->x, (1024 - 452) / 2);
  EXPECT_EQ(window->y, (768 - 720) / 2);
  const Size eye = EyeSize(scaledClient.get(), *window, 2);
  EXPECT_NEAR(eye.width, 2 * eyeAt96.width, 2) << "at 96 dpi " << eyeAt96.width;
  EXPECT_NEAR(eye.height, 2 * eyeAt96.height, 2) << "at 96 dpi " << eyeAt96.height;
  Screenshot(scaledServer.DisplayName(), window->id, "window_192dpi.png");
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
