// SPDX-License-Identifier: GPL-3.0-or-later
// The web link under the window: blue while the pointer is over it, and a click opens the web
// site's home page in the (stand-in) browser.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros (None, Bool…) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

#include "tests/support/browserstandin.h"
#include "tests/support/httpserver.h"
#include "tests/support/program.h"
#include "tests/support/xobserver.h"
#include "tests/support/xserver.h"

namespace glidewisp::test {
namespace {

using namespace std::chrono_literals;

const std::string kSite = GLIDEWISP_SITE;

// The label's place in the window: under the group box, as wide, to the bottom edge.
constexpr int kLabelX = 6, kLabelY = 333, kLabelWidth = 211, kLabelHeight = 27;

struct TextPixels {
  int blue = 0;  // clearly blue
  int dark = 0;  // dark grey to black, the default text colour
};

unsigned Channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = 0;
  while (!((mask >> shift) & 1)) ++shift;
  const unsigned long value = (pixel & mask) >> shift;
  const unsigned long max = mask >> shift;
  return static_cast<unsigned>(value * 255 / max);
}

// Counts the text-coloured pixels of the label as the X server has them now.
TextPixels SampleLabel(Display* display, unsigned long window) {
  XWindowAttributes attributes;
  XGetWindowAttributes(display, window, &attributes);
  XImage* image =
      XGetImage(display, window, kLabelX, kLabelY, kLabelWidth, kLabelHeight, AllPlanes, ZPixmap);
  TextPixels count;
  if (!image) return count;
  const Visual* visual = attributes.visual;
  for (int y = 0; y < kLabelHeight; ++y)
    for (int x = 0; x < kLabelWidth; ++x) {
      const unsigned long pixel = XGetPixel(image, x, y);
      const unsigned r = Channel(pixel, visual->red_mask), g = Channel(pixel, visual->green_mask),
                     b = Channel(pixel, visual->blue_mask);
      if (b >= 0xc0 && r < 0x50 && g < 0x50) ++count.blue;
      if (r < 0x60 && g < 0x60 && b < 0x60) ++count.dark;
    }
  XDestroyImage(image);
  return count;
}

TEST(WebLink, LightsUpUnderThePointerAndOpensTheHomePage) {
  XvfbServer server;
  XClient client(server.DisplayName());
  BrowserStandIn browser;
  // Were the build's site on this machine, it answers with nothing to offer; otherwise the check
  // fails on its own.
  std::optional<HttpServer> site;
  if (kSite.rfind("127.0.0.1:", 0) == 0) {
    auto options = HttpServer::Answering(404, "Not Found", {}, "");
    options.port = static_cast<std::uint16_t>(std::stoi(kSite.substr(10)));
    site.emplace(options);
  }
  Program::Options options;
  for (const auto& [name, value] : browser.Environment()) options.env[name] = value;
  Program program(server.DisplayName(), options);
  auto window = WaitForWindow(client.get(), "Glidewisp", 20s);
  ASSERT_TRUE(window) << program.Stderr();

  const auto moveTo = [&](int x, int y) {
    return RunCommand({"xdotool", "mousemove", std::to_string(window->x + x),
                       std::to_string(window->y + y)},
                      server.DisplayName())
               .status == 0;
  };
  const int overX = kLabelX + kLabelWidth / 2, overY = kLabelY + kLabelHeight / 2;
  ASSERT_TRUE(moveTo(113, 150));  // over the picture, away from the link

  TextPixels before;
  ASSERT_TRUE(WaitUntil(
      [&] {
        before = SampleLabel(client.get(), window->id);
        return before.dark > 20;
      },
      5s))
      << "no caption drawn";
  EXPECT_EQ(before.blue, 0);

  ASSERT_TRUE(moveTo(overX, overY));
  TextPixels over;
  EXPECT_TRUE(WaitUntil(
      [&] {
        over = SampleLabel(client.get(), window->id);
        return over.blue > 20;
      },
      5s))
      << "blue " << over.blue << ", dark " << over.dark;
  Screenshot(server.DisplayName(), window->id, "weblink_hover.png");

  ASSERT_TRUE(moveTo(113, 150));
  TextPixels after;
  EXPECT_TRUE(WaitUntil(
      [&] {
        after = SampleLabel(client.get(), window->id);
        return after.blue == 0 && after.dark > 20;
      },
      5s))
      << "blue " << after.blue << ", dark " << after.dark;

  ASSERT_TRUE(moveTo(overX, overY));
  ASSERT_EQ(RunCommand({"xdotool", "click", "1"}, server.DisplayName()).status, 0);
  EXPECT_EQ(browser.WaitForOpened(5s), "http://" + kSite + "/\n");
  EXPECT_TRUE(program.Running());
  EXPECT_EQ(program.Stderr(), "");
}

}  // namespace
}  // namespace glidewisp::test
