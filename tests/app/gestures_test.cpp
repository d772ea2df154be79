// SPDX-License-Identifier: GPL-3.0-or-later
// Gestures end to end: real UDP datagrams to 127.0.0.1:8228 drive the real program on Xvfb, and
// a second X client watches the pointer and the raw button events. Each gesture runs once as
// datagrams written out here and once through glidewisp-send.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros (None, Bool…) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/xobserver.h"
#include "tests/support/xserver.h"

#ifndef GLIDEWISP_SEND_BINARY
#error "GLIDEWISP_SEND_BINARY (the path of the built glidewisp-send) must be defined"
#endif

namespace glidewisp::test {
namespace {

using namespace std::chrono_literals;
using Event = RawInputEvent;

struct GestureCase {
  std::string name;
  std::vector<std::string> datagrams;
  std::vector<std::string> sendArgs;  // the same gesture through glidewisp-send
  int dx = 0, dy = 0;                 // pointer displacement
  std::vector<Event> buttons;         // raw button events, in order
  bool button1Held = false;           // pressed and not released afterwards
};

void PrintTo(const GestureCase& c, std::ostream* os) {
  *os << c.name;
}

const std::vector<GestureCase> kCases = {
    {"drag",
     {"B1:100,200", "M1:110,205", "M1:130,215", "E1:130,215"},
     {"drag", "30,15"},
     30,
     15,
     {}},
    {"tap", {"B1:100,200", "E1:100,200"}, {"tap"}, 0, 0, {Event::Press(1), Event::Release(1)}},
    {"two_finger_tap",
     {"B1:100,200", "B2:160,200", "E1:100,200", "E2:160,200"},
     {"right-tap"},
     0,
     0,
     {Event::Press(3), Event::Release(3)}},
    {"scroll_up",
     {"B1:100,300", "B2:160,300", "M1:100,290", "M2:160,290", "M1:100,280", "M2:160,280",
      "E1:100,280", "E2:160,280"},
     {"scroll", "up", "2"},
     0,
     0,
     {Event::Press(4), Event::Release(4), Event::Press(4), Event::Release(4)}},
    {"scroll_down",
     {"B1:100,300", "B2:160,300", "M1:100,310", "M2:160,310", "M1:100,320", "M2:160,320",
      "E1:100,320", "E2:160,320"},
     {"scroll", "down", "2"},
     0,
     0,
     {Event::Press(5), Event::Release(5), Event::Press(5), Event::Release(5)}},
    {"three_finger_tap",
     {"B1:100,200", "B2:160,200", "B3:220,200", "E1:100,200", "E2:160,200", "E3:220,200"},
     {"three-finger-tap"},
     0,
     0,
     {Event::Press(1)},
     true},
};

// Off the program's window (399,204 226×360 on the 1024×768 screen), so that clicks land on the
// root window and not on the program itself.
constexpr int kStartX = 120, kStartY = 100;

// A one-finger move by (0, 1) after the gesture: once the pointer shows it, the program has
// handled every datagram before it, so whatever the gesture did has reached the server.
const std::vector<std::string> kSentinel = {"B1:0,0", "M1:0,1", "E1:0,1"};

enum class Via { datagrams, glidewisp_send };
void PrintTo(Via via, std::ostream* os) {
  *os << (via == Via::datagrams ? "datagrams" : "glidewisp-send");
}

class GestureTest : public ::testing::TestWithParam<std::tuple<GestureCase, Via>> {
 protected:
  // One program for the whole suite: every gesture ends with all fingers lifted.
  static void SetUpTestSuite() {
    ASSERT_TRUE(WaitUntil([] { return !UdpPortInUse(kTouchPort); }, 120s, 100ms))
        << "another program holds UDP port 8228";
    server_ = std::make_unique<XvfbServer>();
    client_ = std::make_unique<XClient>(server_->DisplayName());
    observer_ = std::make_unique<RawInputObserver>(server_->DisplayName());
    program_ = std::make_unique<Program>(server_->DisplayName());
    ASSERT_TRUE(WaitForWindow(client_->get(), "Glidewisp", 30s)) << program_->Stderr();
  }
  static void TearDownTestSuite() {
    program_.reset();  // the program only ends through its tray menu: kill it
    observer_.reset();
    client_.reset();
    server_.reset();
  }
  void SetUp() override {
    if (!program_) GTEST_SKIP() << "the program did not start";
    ASSERT_TRUE(program_->Running()) << program_->Stderr();
  }

  static inline std::unique_ptr<XvfbServer> server_;
  static inline std::unique_ptr<XClient> client_;
  static inline std::unique_ptr<RawInputObserver> observer_;
  static inline std::unique_ptr<Program> program_;
};

TEST_P(GestureTest, DrivesThePointer) {
  const auto& [gesture, via] = GetParam();
  Display* display = client_->get();
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, kStartX, kStartY);
  XSync(display, False);
  observer_->Take();

  if (via == Via::datagrams) {
    SendDatagrams(gesture.datagrams);
  } else {
    std::vector<std::string> argv = {GLIDEWISP_SEND_BINARY};
    argv.insert(argv.end(), gesture.sendArgs.begin(), gesture.sendArgs.end());
    const CommandResult sent = RunCommand(argv, server_->DisplayName());
    ASSERT_EQ(sent.status, 0) << sent.output;
    EXPECT_EQ(sent.output, "");
  }
  SendDatagrams(kSentinel);

  ASSERT_TRUE(WaitForPointer(*client_, kStartX + gesture.dx, kStartY + gesture.dy + 1, 10s))
      << "pointer at " << client_->QueryPointer().x << "," << client_->QueryPointer().y << "\n"
      << program_->Stderr();
  EXPECT_EQ(observer_->Take(), gesture.buttons);
  EXPECT_EQ((client_->QueryPointer().mask & Button1Mask) != 0, gesture.button1Held);

  if (client_->QueryPointer().mask & Button1Mask) {
    // Let go of the button for the gestures that follow.
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
    observer_->Take();
  }
}

INSTANTIATE_TEST_SUITE_P(Gestures, GestureTest,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values(Via::datagrams, Via::glidewisp_send)),
                         [](const ::testing::TestParamInfo<GestureTest::ParamType>& info) {
                           return std::get<0>(info.param).name +
                                  (std::get<1>(info.param) == Via::datagrams ? "_datagrams"
                                                                             : "_glidewisp_send");
                         });

}  // namespace
}  // namespace glidewisp::test
