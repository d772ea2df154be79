// SPDX-License-Identifier: GPL-3.0-or-later
// Closing to the notification area and coming back, against a real XEmbed tray (trayer): the
// close button and window-manager close requests hide the window and put the icon into the
// tray; a double-click brings the window back to the centre; the icon's menu ends the program.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros (None, Bool…) clash with GoogleTest's names.
#include <X11/Xlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <regex>
#include <set>

#include "tests/support/dbus.h"
#include "tests/support/program.h"
#include "tests/support/tray.h"
#include "tests/support/xobserver.h"
#include "tests/support/xserver.h"

namespace glidewisp::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Pixels = std::vector<std::uint32_t>;

constexpr int kScreenWidth = 1024, kScreenHeight = 768;
constexpr int kCentreX = (kScreenWidth - 226) / 2, kCentreY = (kScreenHeight - 360) / 2;

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another copy of the program (another test run) would share the port and the datagrams.
    ASSERT_TRUE(WaitUntil([] { return !UdpPortInUse(kTouchPort); }, 30s, 50ms))
        << "another program holds UDP port 8228";
  }

  // Starts the program and waits until its window is shown and painted.
  void Start() {
    program = std::make_unique<Program>(server.DisplayName(), options);
    auto shown = WaitForWindow(client.get(), "Glidewisp", 20s);
    ASSERT_TRUE(shown) << program->Stderr();
    window = shown->id;
    idle = StablePictureArea();
    ASSERT_FALSE(idle.empty()) << "the picture area was never painted";
  }

  std::optional<WindowInfo> Main() { return DescribeWindow(client.get(), window); }
  bool MainViewable() {
    const auto info = Main();
    return info && info->viewable;
  }
  bool MainAt(int x, int y) {
    const auto info = Main();
    return info && info->x == x && info->y == y;
  }
  std::string Where() {
    const auto info = Main();
    return info ? std::to_string(info->x) + "," + std::to_string(info->y) : "gone";
  }

  std::optional<WindowInfo> WaitForIcon() {
    std::optional<WindowInfo> icon;
    WaitUntil([&] { return (icon = FindTrayIcon(client.get(), "Glidewisp")).has_value(); }, 10s,
              10ms);
    return icon;
  }

  // The close button fills the bottom 38 pixels of the group box (x 6..217, y 0..333).
  std::string ClickCloseButton() {
    return RunTool(
        {"xdotool", "mousemove", "--window", std::to_string(window), "111", "312", "click", "1"},
        server.DisplayName());
  }

  // Two clicks 80 ms apart: well inside the toolkit's double-click time of 250 ms.
  std::string DoubleClick(const WindowInfo& icon) {
    return RunTool({"xdotool", "mousemove", "--window", std::to_string(icon.id),
                    std::to_string(icon.width / 2), std::to_string(icon.height / 2), "click",
                    "--repeat", "2", "--delay", "80", "1"},
                   server.DisplayName());
  }

  // Goes to the tray by the close button and checks the icon is embedded there.
  std::optional<WindowInfo> CloseToTray() {
    EXPECT_EQ(ClickCloseButton(), "");
    EXPECT_TRUE(WaitUntil([&] { return !MainViewable(); }, 10s)) << "still shown";
    auto icon = WaitForIcon();
    EXPECT_TRUE(icon) << "no icon in the tray";
    return icon;
  }

  // The middle of the picture area (the pictures fill x 8..215, y 87..293 of the window).
  Pixels PictureArea() { return Capture(client.get(), window, 30, 110, 160, 160); }

  // The picture area once painting has settled: two captures in a row agree and show a drawing.
  Pixels StablePictureArea(std::chrono::milliseconds timeout = 5s) {
    Pixels previous, stable;
    WaitUntil(
        [&] {
          Pixels now = PictureArea();
          const bool drawn =
              !now.empty() && std::set<std::uint32_t>(now.begin(), now.end()).size() > 2;
          if (drawn && now == previous) stable = now;
          previous = std::move(now);
          return !stable.empty();
        },
        timeout, 20ms);
    return stable;
  }

  // ICCCM WM_STATE, which the window manager keeps on the window: 3 is IconicState.
  bool MainIconic() {
    Display* display = client.get();
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, wmState, 0, 2, False, wmState, &type, &format, &count,
                           &after, &data) != Success)
      return false;
    const bool iconic =
        data && format == 32 && count >= 1 && reinterpret_cast<unsigned long*>(data)[0] == 3;
    if (data) XFree(data);
    return iconic;
  }

  // A private session bus with a StatusNotifierItem host on it, which the program is told of.
  void StartHost() {
    bus.emplace();
    host.emplace(*bus);
    options.env["DBUS_SESSION_BUS_ADDRESS"] = bus->Address();
  }

  // The bus name of the item registered last, once the host has one that is still there.
  std::string WaitForItem() {
    std::string service;
    WaitUntil(
        [&] {
          const auto records = host->Records();
          if (records.empty() || records.back().starts_with("gone ")) return false;
          service = records.back().substr(records.back().find(' ') + 1);
          return true;
        },
        10s, 20ms);
    return service;
  }

  CommandResult ItemCall(const std::string& service, const std::string& path,
                         const std::string& method, const std::vector<std::string>& args) {
    return BusCall(bus->Address(), service, path, method, args);
  }

  std::string ItemProperty(const std::string& service, const std::string& name) {
    return ItemCall(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties.Get",
                    {"org.kde.StatusNotifierItem", name})
        .output;
  }

  void PointerTo(int x, int y) {
    XWarpPointer(client.get(), 0, DefaultRootWindow(client.get()), 0, 0, 0, 0, x, y);
    XSync(client.get(), False);
  }

  XvfbServer server;
  XClient client{server.DisplayName()};
  Program::Options options;
  std::optional<PrivateSessionBus> bus;
  std::optional<StatusNotifierHost> host;
  std::optional<Openbox> windowManager;
  std::optional<Trayer> tray;
  std::unique_ptr<Program> program;
  unsigned long window = 0;
  Pixels idle;  // the picture area with only the idle picture
};

TEST_F(TrayTest, CloseButtonHidesToTheTrayAndDoubleClickBringsItBackCentred) {
  tray.emplace(server.DisplayName());
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_FALSE(FindTrayIcon(client.get(), "Glidewisp")) << "an icon while the window is shown";

  // Moved away from the centre before it goes to the tray.
  ASSERT_EQ(
      RunTool({"xdotool", "windowmove", std::to_string(window), "50", "60"}, server.DisplayName()),
      "");
  ASSERT_TRUE(WaitUntil([&] { return MainAt(50, 60); }, 5s));

  const auto icon = CloseToTray();
  ASSERT_TRUE(icon) << program->Stderr();
  EXPECT_GE(icon->width, 16);
  EXPECT_LE(icon->width, 32);
  EXPECT_EQ(icon->width, icon->height);
  Screenshot(server.DisplayName(), 0, "tray_icon.png");

  // Hovering shows the hint as the icon's tooltip: one word of nine letters.
  ASSERT_EQ(RunTool({"xdotool", "mousemove", "--window", std::to_string(icon->id),
                     std::to_string(icon->width / 2), std::to_string(icon->height / 2)},
                    server.DisplayName()),
            "");
  std::optional<WindowInfo> tooltip;
  ASSERT_TRUE(WaitUntil(
      [&] { return (tooltip = FindPopup(client.get(), program->Pid(), "TOOLTIP")).has_value(); },
      10s, 20ms));
  // Mapped comes before painted: wait for the drawing.
  int letters = 0;
  EXPECT_TRUE(
      WaitUntil([&] { return (letters = CountGlyphs(client.get(), tooltip->id)) == 9; }, 5s, 20ms))
      << letters << " letters; \"Glidewisp\" has nine";
  EXPECT_LT(std::abs(tooltip->x + tooltip->width / 2 - (icon->x + icon->width / 2)), 100);
  Screenshot(server.DisplayName(), tooltip->id, "tray_tooltip.png");

  ASSERT_EQ(DoubleClick(*icon), "");
  ASSERT_TRUE(WaitUntil([&] { return MainViewable(); }, 10s)) << "not restored";
  EXPECT_TRUE(MainAt(kCentreX, kCentreY)) << Where();
  EXPECT_TRUE(WaitUntil([&] { return !FindTrayIcon(client.get(), "Glidewisp"); }, 10s))
      << "the icon stayed in the tray";
  EXPECT_TRUE(program->Running());

  // And a second round trip works the same.
  const auto again = CloseToTray();
  ASSERT_TRUE(again);
  ASSERT_EQ(DoubleClick(*again), "");
  EXPECT_TRUE(WaitUntil([&] { return MainViewable(); }, 10s)) << "not restored the second time";
}

// A window manager's close request takes the same path as the close button. A picture shown at
// that moment stays flagged while in the tray and is seen again on restore, until the fresh
// timer period that the restore starts has run out.
TEST_F(TrayTest, DeleteRequestHidesToTheTrayAndAStalePictureGoesAfterRestore) {
  tray.emplace(server.DisplayName());
  ASSERT_NO_FATAL_FAILURE(Start());
  PointerTo(5, 5);  // the tap clicks here, on the bare root window

  SendDatagrams({"B1:10,10", "E1:10,10"});
  ASSERT_TRUE(WaitUntil([&] { return PictureArea() != idle; }, 5s)) << "no picture for a tap";
  SendDeleteRequest(client.get(), window);
  ASSERT_TRUE(WaitUntil([&] { return !MainViewable(); }, 5s)) << "the close request was ignored";
  const auto icon = WaitForIcon();
  ASSERT_TRUE(icon) << "no icon in the tray";
  EXPECT_TRUE(program->Running());

  const auto clicked = Clock::now();
  ASSERT_EQ(DoubleClick(*icon), "");
  ASSERT_TRUE(WaitUntil([&] { return MainViewable(); }, 10s));
  const auto shown = Clock::now();
  const Pixels first = StablePictureArea();
  EXPECT_NE(first, idle) << "the picture left from before the close is not seen again";
  ASSERT_TRUE(WaitUntil([&] { return PictureArea() == idle; }, 5s)) << "the picture stayed";
  const auto hidden = Clock::now();
  // Not before a whole period after the restore (a fresh period), and not long after it.
  EXPECT_GE(hidden - clicked, 500ms);
  EXPECT_LT(hidden - shown, 2000ms)
      << "took " << std::chrono::duration_cast<std::chrono::milliseconds>(hidden - shown).count()
      << " ms";
}

TEST_F(TrayTest, DatagramsAreHandledInTheTrayWithoutPictures) {
  tray.emplace(server.DisplayName());
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto icon = CloseToTray();
  ASSERT_TRUE(icon);

  PointerTo(500, 400);
  SendDatagrams({"B1:100,100", "M1:130,90"});
  EXPECT_TRUE(WaitForPointer(client, 530, 390, 5s)) << "the drag did not move the pointer";

  ASSERT_EQ(DoubleClick(*icon), "");
  ASSERT_TRUE(WaitUntil([&] { return MainViewable(); }, 10s));
  // A picture shown in the tray would still be up for 500 ms after the restore.
  EXPECT_EQ(StablePictureArea(), idle) << "a picture was drawn while in the tray";

  // Shown, the same finger moving again does draw its picture.
  SendDatagram("M1:150,100");
  EXPECT_TRUE(WaitUntil([&] { return PictureArea() != idle; }, 5s));
}

TEST_F(TrayTest, ExitInTheIconsMenuEndsTheProgram) {
  tray.emplace(server.DisplayName());
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto icon = CloseToTray();
  ASSERT_TRUE(icon);

  const auto menu = OpenIconMenu(client.get(), server.DisplayName(), *icon, program->Pid());
  ASSERT_TRUE(menu) << "no menu on the right button";
  int letters = 0;
  EXPECT_TRUE(
      WaitUntil([&] { return (letters = CountGlyphs(client.get(), menu->id)) == 4; }, 5s, 20ms))
      << letters << " letters; the one item is \"Exit\"";
  EXPECT_LT(menu->height, 40) << "more than one item";
  // At the pointer: the pointer lies on the menu's edge (it opens downwards, or upwards when
  // there is no room below).
  const PointerState pointer = client.QueryPointer();
  const int dx = std::max({menu->x - pointer.x, 0, pointer.x - (menu->x + menu->width)});
  const int dy = std::max({menu->y - pointer.y, 0, pointer.y - (menu->y + menu->height)});
  EXPECT_LE(dx, 2) << "menu at x " << menu->x << ", pointer at " << pointer.x;
  EXPECT_LE(dy, 2) << "menu at y " << menu->y << ", pointer at " << pointer.y;
  Screenshot(server.DisplayName(), 0, "tray_menu.png");

  ASSERT_EQ(
      RunTool({"xdotool", "mousemove", "--window", std::to_string(menu->id),
               std::to_string(menu->width / 2), std::to_string(menu->height / 2), "click", "1"},
              server.DisplayName()),
      "");
  // The window is not closed (nor shown) on the way out.
  std::optional<int> status;
  bool shownOnTheWay = false;
  WaitUntil(
      [&] {
        shownOnTheWay = shownOnTheWay || MainViewable();
        return (status = program->WaitForExit(0ms)).has_value();
      },
      2s, 5ms);
  ASSERT_TRUE(status) << "still running 2 s after Exit";
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(shownOnTheWay);
  EXPECT_FALSE(UdpPortInUse(kTouchPort)) << "the port is still held after the program ended";
  EXPECT_FALSE(FindTrayIcon(client.get(), "Glidewisp"));
  EXPECT_EQ(program->Stderr(), "");
}

// Without a notification area the window still hides; the icon is embedded once a tray comes up,
// and it brings the window back.
TEST_F(TrayTest, ATrayThatComesLaterTakesTheIcon) {
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_EQ(ClickCloseButton(), "");
  ASSERT_TRUE(WaitUntil([&] { return !MainViewable(); }, 10s)) << "not hidden without a tray";
  EXPECT_TRUE(program->Running());

  tray.emplace(server.DisplayName());
  const auto icon = WaitForIcon();
  ASSERT_TRUE(icon) << "the icon did not go into the tray that came later";
  ASSERT_EQ(DoubleClick(*icon), "");
  EXPECT_TRUE(WaitUntil([&] { return MainViewable(); }, 10s)) << "not restored";
}

// Under a window manager: `wmctrl -c` asks it to close the window, which it passes on as a
// WM_DELETE_WINDOW request; the window also comes back to the centre after the manager moved it.
TEST_F(TrayTest, UnderAWindowManagerItsCloseHidesToTheTray) {
  windowManager.emplace(server.DisplayName());
  tray.emplace(server.DisplayName());
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_TRUE(WaitUntil([&] { return MainAt(kCentreX, kCentreY); }, 5s)) << Where();

  ASSERT_EQ(
      RunTool({"xdotool", "windowmove", std::to_string(window), "40", "30"}, server.DisplayName()),
      "");
  ASSERT_TRUE(WaitUntil([&] { return MainAt(40, 30); }, 5s));
  ASSERT_EQ(RunTool({"wmctrl", "-i", "-c", std::to_string(window)}, server.DisplayName()), "");
  ASSERT_TRUE(WaitUntil([&] { return !MainViewable(); }, 5s)) << "the close was ignored";
  const auto icon = WaitForIcon();
  ASSERT_TRUE(icon) << "no icon in the tray";
  EXPECT_TRUE(program->Running());

  ASSERT_EQ(DoubleClick(*icon), "");
  ASSERT_TRUE(WaitUntil([&] { return MainViewable(); }, 10s)) << "not restored";
  // In the centre as soon as it is seen, not moved there afterwards.
  EXPECT_TRUE(MainAt(kCentreX, kCentreY)) << Where();
}

// With no notification area at all, a close minimises the window instead, so the window list
// gives it back; minimised it shows no pictures, and brought back it shows them again.
TEST_F(TrayTest, WithNoTrayAtAllCloseMinimisesAndTheWindowListBringsItBack) {
  windowManager.emplace(server.DisplayName());
  ASSERT_NO_FATAL_FAILURE(Start());
  for (const bool byButton : {true, false}) {
    SCOPED_TRACE(byButton ? "close button" : "window manager's close");
    if (byButton)
      ASSERT_EQ(ClickCloseButton(), "");
    else
      ASSERT_EQ(RunTool({"wmctrl", "-i", "-c", std::to_string(window)}, server.DisplayName()), "");
    ASSERT_TRUE(WaitUntil([&] { return MainIconic(); }, 10s)) << "not minimised";
    EXPECT_FALSE(MainViewable());
    EXPECT_TRUE(program->Running());

    PointerTo(500, 400);
    SendDatagrams({"B1:100,100", "M1:130,90"});
    EXPECT_TRUE(WaitForPointer(client, 530, 390, 5s)) << "the drag did not move the pointer";

    ASSERT_EQ(RunTool({"wmctrl", "-i", "-a", std::to_string(window)}, server.DisplayName()), "");
    ASSERT_TRUE(WaitUntil([&] { return MainViewable(); }, 10s)) << "not brought back";
    EXPECT_FALSE(MainIconic());
    EXPECT_EQ(StablePictureArea(), idle) << "a picture was drawn while minimised";
    SendDatagram("M1:150,100");
    EXPECT_TRUE(WaitUntil([&] { return PictureArea() != idle; }, 5s))
        << "no picture once brought back";
    SendDatagram("E1:150,100");
    ASSERT_TRUE(WaitUntil([&] { return PictureArea() == idle; }, 5s));
  }
  Screenshot(server.DisplayName(), 0, "notray_restored.png");
}

// GNOME and KDE show StatusNotifierItems, not XEmbed icons. With only such a host the close
// hides the window and the item registers with the tooltip and picture; activating it brings
// the window back to the centre and takes the item away; "Exit" in its D-Bus menu ends the
// program.
TEST_F(TrayTest, WithAStatusNotifierHostTheIconIsAnItemThere) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(host->Records().empty()) << "an item while the window is shown";
  ASSERT_EQ(
      RunTool({"xdotool", "windowmove", std::to_string(window), "50", "60"}, server.DisplayName()),
      "");
  ASSERT_TRUE(WaitUntil([&] { return MainAt(50, 60); }, 5s));

  ASSERT_EQ(ClickCloseButton(), "");
  ASSERT_TRUE(WaitUntil([&] { return !MainViewable(); }, 10s)) << "still shown";
  EXPECT_FALSE(MainIconic()) << "minimised although the host shows the item";
  std::string item = WaitForItem();
  ASSERT_FALSE(item.empty()) << "no item registered" << program->Stderr();
  EXPECT_EQ(ItemProperty(item, "Title"), "(<'Glidewisp'>,)\n");
  EXPECT_NE(ItemProperty(item, "ToolTip").find("'Glidewisp'"), std::string::npos);
  EXPECT_TRUE(
      std::regex_search(ItemProperty(item, "IconPixmap"), std::regex(R"(\[\((\d+), \1, \[byte)")))
      << "no square picture";

  ASSERT_EQ(ItemCall(item, "/StatusNotifierItem", "org.kde.StatusNotifierItem.Activate", {"0", "0"})
                .status,
            0);
  ASSERT_TRUE(WaitUntil([&] { return MainViewable(); }, 10s)) << "not restored";
  EXPECT_TRUE(MainAt(kCentreX, kCentreY)) << Where();
  EXPECT_TRUE(WaitUntil([&] { return host->Records().back() == "gone " + item; }, 10s))
      << "the item stayed";

  // Again to the tray; the menu holds "Exit", which ends the program.
  ASSERT_EQ(ClickCloseButton(), "");
  ASSERT_TRUE(WaitUntil([&] { return !MainViewable(); }, 10s));
  item = WaitForItem();
  ASSERT_FALSE(item.empty());
  const std::string menuPath = ItemProperty(item, "Menu");
  std::smatch path;
  ASSERT_TRUE(std::regex_search(menuPath, path, std::regex("objectpath '([^']+)'"))) << menuPath;
  const CommandResult layout =
      ItemCall(item, path[1], "com.canonical.dbusmenu.GetLayout", {"0", "-1", "[]"});
  ASSERT_EQ(layout.status, 0) << layout.output;
  const std::regex entry(R"(<\((\d+), \{[^}]*'label': <'([^']*)'>)");
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::sregex_iterator it(layout.output.begin(), layout.output.end(), entry), end; it != end;
       ++it)
    entries.emplace_back((*it)[1], (*it)[2]);
  ASSERT_EQ(entries.size(), 1u) << layout.output;
  EXPECT_EQ(entries[0].second, "Exit");
  ASSERT_EQ(ItemCall(item, path[1], "com.canonical.dbusmenu.Event",
                     {entries[0].first, "clicked", "<0>", "0"})
                .status,
            0);
  const auto status = program->WaitForExit(5s);
  ASSERT_TRUE(status) << "still running after Exit";
  EXPECT_EQ(*status, 0);
  EXPECT_FALSE(UdpPortInUse(kTouchPort));
  EXPECT_EQ(program->Stderr(), "");
}

// Where an XEmbed tray is, the classic icon is used even when a StatusNotifierItem host is
// there too.
TEST_F(TrayTest, AnXEmbedTrayTakesTheIconBeforeAStatusNotifierHost) {
  ASSERT_NO_FATAL_FAILURE(StartHost());
  tray.emplace(server.DisplayName());
  ASSERT_NO_FATAL_FAILURE(Start());
  const auto icon = CloseToTray();
  ASSERT_TRUE(icon);
  ASSERT_EQ(DoubleClick(*icon), "");
  ASSERT_TRUE(WaitUntil([&] { return MainViewable(); }, 10s)) << "not restored";
  EXPECT_TRUE(host->Records().empty()) << "an item registered beside the XEmbed icon";
}

}  // namespace
}  // namespace glidewisp::test
