// SPDX-License-Identifier: GPL-3.0-or-later
// The pointer on a Wayland desktop: the real program, told by its environment that the session
// is Wayland, asks the real xdg-desktop-portal frontend on a private session bus for a remote
// desktop session; the desktop's side is our test backend, which records what the frontend
// passes on. Granted, gestures arrive there as the portal's pointer calls, in order. Declined,
// unanswered or with no portal at all, the program falls back to XTest and says so once.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros (None, Bool…) clash with GoogleTest's names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/dbus.h"
#include "tests/support/program.h"
#include "tests/support/xobserver.h"
#include "tests/support/xserver.h"

namespace glidewisp::test {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

class PortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WaitUntil([] { return !UdpPortInUse(kTouchPort); }, 30s, 50ms))
        << "another program holds UDP port 8228";
  }

  // The program as a Wayland session starts it, with `onBus` as its session bus.
  void Start(const PrivateSessionBus& onBus) {
    Program::Options options;
    options.env = {{"XDG_SESSION_TYPE", "wayland"},
                   {"WAYLAND_DISPLAY", "wayland-glidewisp-test"},
                   {"DBUS_SESSION_BUS_ADDRESS", onBus.Address()}};
    program = std::make_unique<Program>(server.DisplayName(), options);
    ASSERT_TRUE(WaitForWindow(client.get(), "Glidewisp", 20s)) << program->Stderr();
  }

  // The calls recorded from the first one that starts with `from` on.
  Calls CallsFrom(const std::string& from) {
    Calls all = portal->Calls();
    for (auto it = all.begin(); it != all.end(); ++it)
      if (it->starts_with(from)) return Calls(it, all.end());
    return {};
  }

  // The backend only sends through the portal once the desktop has granted the session; before
  // that XTest stands in. A one-pixel drag, repeated until the portal passes it on, shows that
  // the session is in use.
  bool WaitUntilGranted() {
    return WaitUntil(
        [&] {
          SendDatagrams({"B1:0,0", "M1:1,0", "E1:1,0"});
          return !CallsFrom("Motion 1 0").empty();
        },
        20s, 100ms);
  }

  // The fallback's message: a dialog titled as warnings are, which says what failed.
  std::optional<WindowInfo> WaitForMessage(std::chrono::milliseconds timeout) {
    return WaitForWindow(client.get(), "Warning", timeout);
  }

  // XTest still reaches X programs: a drag moves the X pointer.
  bool XTestDrags() {
    XWarpPointer(client.get(), 0, DefaultRootWindow(client.get()), 0, 0, 0, 0, 500, 400);
    XSync(client.get(), False);
    SendDatagrams({"B1:100,100", "M1:130,90", "E1:130,90"});
    return WaitForPointer(client, 530, 390, 5s);
  }

  void SetDpi(int dpi) {
    const std::string resources = "Xft.dpi:\t" + std::to_string(dpi) + "\n";
    XChangeProperty(client.get(), DefaultRootWindow(client.get()), XA_RESOURCE_MANAGER, XA_STRING,
                    8, PropModeReplace, reinterpret_cast<const unsigned char*>(resources.data()),
                    static_cast<int>(resources.size()));
    XSync(client.get(), False);
  }

  XvfbServer server;
  XClient client{server.DisplayName()};
  PrivateSessionBus bus;
  std::optional<PortalDesktop> portal;
  std::unique_ptr<Program> program;
};

TEST_F(PortalTest, GesturesArriveAsThePortalsPointerCallsInOrder) {
  portal.emplace(bus, PortalDesktop::Mode::Allow);
  ASSERT_NO_FATAL_FAILURE(Start(bus));
  ASSERT_TRUE(WaitUntilGranted()) << program->Stderr();
  const Calls setUp = portal->Calls();
  EXPECT_EQ(Calls(setUp.begin(), setUp.begin() + std::min<std::size_t>(setUp.size(), 4)),
            (Calls{"CreateSession", "SelectDevices types=2", "Start", "Motion 1 0"}))
      << "the session asks for the pointer only, and is started once";

  struct Gesture {
    const char* name;
    std::vector<std::string> datagrams;
    Calls expected;
  };
  const Gesture gestures[] = {
      {"drag",
       {"B1:100,200", "M1:130,190", "M1:125,195", "E1:125,195"},
       {"Motion 30 -10", "Motion -5 5"}},
      {"tap", {"B1:100,200", "E1:100,200"}, {"Button 272 1", "Button 272 0"}},
      {"two-finger tap",
       {"B1:100,200", "B2:160,200", "E1:100,200", "E2:160,200"},
       {"Button 273 1", "Button 273 0"}},
      {"scroll up",
       {"B1:100,300", "B2:160,300", "M1:100,290", "M2:160,290", "M1:100,280", "M2:160,280",
        "E1:100,280", "E2:160,280"},
       {"Axis 0 -1", "Axis 0 -1"}},
      {"scroll down",
       {"B1:100,300", "B2:160,300", "M1:100,310", "M2:160,310", "E1:100,310", "E2:160,310"},
       {"Axis 0 1"}},
      {"three-finger tap",
       {"B1:100,200", "B2:160,200", "B3:220,200", "E1:100,200", "E2:160,200", "E3:220,200"},
       {"Button 272 1"}},
  };
  // One run of all the gestures, then a marker drag: everything between is what they did.
  std::vector<std::string> datagrams = {"B1:0,0", "M1:0,7", "E1:0,7"};
  Calls expected = {"Motion 0 7"};
  for (const Gesture& g : gestures) {
    datagrams.insert(datagrams.end(), g.datagrams.begin(), g.datagrams.end());
    expected.insert(expected.end(), g.expected.begin(), g.expected.end());
  }
  datagrams.insert(datagrams.end(), {"B1:0,0", "M1:0,9", "E1:0,9"});
  expected.push_back("Motion 0 9");
  SendDatagrams(datagrams);
  Calls seen;
  EXPECT_TRUE(WaitUntil(
      [&] {
        seen = CallsFrom("Motion 0 7");
        return !seen.empty() && seen.back() == "Motion 0 9";
      },
      10s, 20ms));
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(WaitForMessage(0ms)) << "a message although the portal granted the session";
  EXPECT_TRUE(program->Running());

  // The three-finger tap left the left button pressed: ending the program releases it, through
  // the portal too.
  program->Kill(SIGTERM);
  const auto status = program->WaitForExit(10s);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, 0);
  EXPECT_TRUE(WaitUntil([&] { return CallsFrom("Motion 0 9").size() >= 2; }, 5s));
  const Calls after = CallsFrom("Motion 0 9");
  ASSERT_GE(after.size(), 2u);
  EXPECT_EQ(after[1], "Button 272 0");
  EXPECT_EQ(program->Stderr(), "");
}

// Declined, unanswered, a portal without remote desktop (as on wlroots compositors), or no portal
// at all: XTest drives the X pointer, a message says so, and the program runs on.
TEST_F(PortalTest, WithoutAGrantedSessionItFallsBackToXTestAndSaysSo) {
  struct Case {
    const char* name;
    std::optional<PortalDesktop::Mode> mode;  // none: no portal on the bus
    int dpi;
    std::chrono::milliseconds wait;
  };
  const Case cases[] = {
      {"declined", PortalDesktop::Mode::Decline, 96, 20s},
      {"unanswered", PortalDesktop::Mode::Silent, 96, 40s},
      {"no_remote_desktop", PortalDesktop::Mode::NoRemoteDesktop, 96, 20s},
      {"missing", std::nullopt, 96, 20s},
      {"missing", std::nullopt, 192, 20s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.dpi) + " dpi");
    portal.reset();
    program.reset();
    PrivateSessionBus caseBus;
    if (c.mode) portal.emplace(caseBus, *c.mode);
    SetDpi(c.dpi);
    ASSERT_NO_FATAL_FAILURE(Start(caseBus));

    const auto message = WaitForMessage(c.wait);
    ASSERT_TRUE(message) << "no message";
    EXPECT_TRUE(program->Running());
    EXPECT_TRUE(XTestDrags()) << "the X pointer does not follow after the fallback";
    if (c.mode) {
      EXPECT_TRUE(CallsFrom("Motion").empty()) << "motion went through a refused portal";
    }
    const std::string name =
        std::string("portal_fallback_") + c.name + "_" + std::to_string(c.dpi) + ".png";
    RunTool({"xdotool", "windowraise", std::to_string(message->id)}, server.DisplayName());
    Screenshot(server.DisplayName(), message->id, name);
    portal.reset();
    program.reset();
    // The X server may still show the ended program's message for a moment.
    ASSERT_TRUE(WaitUntil([&] { return !WaitForMessage(0ms); }, 5s));
  }
}

}  // namespace
}  // namespace glidewisp::test
