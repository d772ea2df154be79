// SPDX-License-Identifier: GPL-3.0-or-later
// The embedded artwork: every resource the window design and the program look up is in the bundle,
// at its size and with an alpha channel, and the indicator pictures only add to the idle phone.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "resources/bundle.h"

namespace glidewisp {
namespace {

struct PixbufUnref {
  void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufUnref>;

Pixbuf Load(const std::string& path) {
  RegisterResourceBundle();
  GError* error = nullptr;
  Pixbuf pixbuf(gdk_pixbuf_new_from_resource(path.c_str(), &error));
  if (error) {
    ADD_FAILURE() << path << ": " << error->message;
    g_error_free(error);
  }
  return pixbuf;
}

guchar AlphaAt(GdkPixbuf* p, int x, int y) {
  return gdk_pixbuf_get_pixels(p)[y * gdk_pixbuf_get_rowstride(p) + x * 4 + 3];
}

TEST(Resources, EveryPictureIsThereAtItsSizeWithAlpha) {
  struct Case {
    std::string path;
    int size;
  };
  std::vector<Case> cases = {
      {"/glidewisp/pictures/no_touch_image.png", 256},
      {"/glidewisp/pictures/touch_image.png", 256},
      {"/glidewisp/pictures/left_click_image.png", 256},
      {"/glidewisp/pictures/right_click_image.png", 256},
      {"/glidewisp/pictures/triple_click_image.png", 256},
      {"/glidewisp/pictures/scroll_up_image.png", 256},
      {"/glidewisp/pictures/scroll_down_image.png", 256},
      {"/glidewisp/icons/glidewisp-16.png", 16},
      {"/glidewisp/icons/glidewisp-24.png", 24},
      {"/glidewisp/icons/glidewisp-32.png", 32},
      {"/glidewisp/icons/glidewisp-48.png", 48},
      {"/glidewisp/icons/glidewisp-256.png", 256},
      {"/glidewisp/icons/tray.png", 32},
      {"/glidewisp/icons/close.png", 48},
      {"/glidewisp/icons/close@2x.png", 96},
  };
  // The renders for scaled screens, and the tray icon at the sizes trays ask for.
  for (const char* name : {"no_touch_image", "touch_image", "left_click_image", "right_click_image",
                           "triple_click_image", "scroll_up_image", "scroll_down_image"})
    cases.push_back({std::string("/glidewisp/pictures/") + name + "@2x.png", 512});
  for (int size : {16, 20, 22, 24, 28, 30, 32, 36, 40, 44, 48, 56, 60, 64})
    cases.push_back({"/glidewisp/icons/tray-" + std::to_string(size) + ".png", size});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Pixbuf p = Load(c.path);
    ASSERT_TRUE(p);
    EXPECT_EQ(gdk_pixbuf_get_width(p.get()), c.size);
    EXPECT_EQ(gdk_pixbuf_get_height(p.get()), c.size);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(p.get()));
    // Rounded or empty corners: the ground around every drawing is transparent.
    const int last = c.size - 1;
    EXPECT_EQ(AlphaAt(p.get(), 0, 0), 0);
    EXPECT_EQ(AlphaAt(p.get(), last, 0), 0);
  }
}

TEST(Resources, IndicatorsAddToTheIdlePhoneWithoutRedrawingIt) {
  // Points on the phone's outline that no hand, ring or arrow covers: the top and left edges of
  // the body and the top edge of the screen.
  const struct { int x, y; } phone[] = {{128, 30}, {12, 92}, {60, 44}, {200, 44}};
  Pixbuf idle = Load("/glidewisp/pictures/no_touch_image.png");
  ASSERT_TRUE(idle);
  for (const auto& pt : phone) EXPECT_EQ(AlphaAt(idle.get(), pt.x, pt.y), 255);
  for (const char* name : {"touch_image", "left_click_image", "right_click_image",
                           "triple_click_image", "scroll_up_image", "scroll_down_image"}) {
    SCOPED_TRACE(name);
    Pixbuf p = Load(std::string("/glidewisp/pictures/") + name + ".png");
    ASSERT_TRUE(p);
    for (const auto& pt : phone) EXPECT_EQ(AlphaAt(p.get(), pt.x, pt.y), 0) << pt.x << "," << pt.y;
    // ...and each one does draw something over the screen.
    int drawn = 0;
    for (int y = 46; y < 140; ++y)
      for (int x = 46; x < 210; ++x) drawn += AlphaAt(p.get(), x, y) == 255;
    EXPECT_GT(drawn, 500);
  }
}

TEST(Resources, WindowDesignAndScalableIconAreEmbedded) {
  RegisterResourceBundle();
  for (const char* path : {"/glidewisp/unit1.ui", "/glidewisp/icons/glidewisp.svg"}) {
    gsize size = 0;
    EXPECT_TRUE(g_resources_get_info(path, G_RESOURCE_LOOKUP_FLAGS_NONE, &size, nullptr, nullptr))
        << path;
    EXPECT_GT(size, 0u) << path;
  }
}

}  // namespace
}  // namespace glidewisp
