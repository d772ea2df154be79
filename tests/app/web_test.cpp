// SPDX-License-Identifier: GPL-3.0-or-later
// The web touchpad end to end: the real program on Xvfb, its pairing link read from the QR codes
// of its "Connect a phone's browser" window, and a real browser (headless Chromium, touch
// emulation, a phone's metrics) on the page. A second X client watches the pointer and the raw
// button events. Then the pairing and the limits, each refused or dropped while the program lives
// and the connected page keeps working.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros (None, Bool…) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/chromium.h"
#include "tests/support/program.h"
#include "tests/support/websocketclient.h"
#include "tests/support/xobserver.h"
#include "tests/support/xserver.h"

namespace glidewisp::test {
namespace {

using namespace std::chrono_literals;
using Event = RawInputEvent;

constexpr std::uint16_t kWebPort = 8229;
constexpr double kRatio = 3;  // the emulated phone's devicePixelRatio
// Off the program's window and its pairing window, so that clicks land on the root window.
constexpr int kStartX = 120, kStartY = 100;

// One step of a gesture: a touch event type and its points (CSS pixels): for touchStart and
// touchMove the points down after it, for touchEnd the points it lifts (none: all).
struct Step {
  std::string type;
  std::vector<TouchPoint> points;
};

struct GestureCase {
  std::string name;
  std::vector<Step> steps;
  std::vector<std::string> datagrams;  // what the phone app sends for it
  int dx = 0, dy = 0;
  std::vector<Event> buttons;
  bool button1Held = false;
};

const std::vector<GestureCase> kGestures = {
    {"drag",
     {{"touchStart", {{1, 100, 200}}},
      {"touchMove", {{1, 110, 205}}},
      {"touchMove", {{1, 130, 215}}},
      {"touchEnd", {}}},
     {"B1:300,600", "M1:330,615", "M1:390,645", "E1:390,645"},
     90,
     45,
     {}},
    {"tap",
     {{"touchStart", {{1, 100, 200}}}, {"touchEnd", {}}},
     {"B1:300,600", "E1:300,600"},
     0,
     0,
     {Event::Press(1), Event::Release(1)}},
    {"two_finger_tap",
     {{"touchStart", {{1, 100, 200}}},
      {"touchStart", {{1, 100, 200}, {2, 160, 200}}},
      {"touchEnd", {{1, 100, 200}}},
      {"touchEnd", {}}},
     {"B1:300,600", "B2:480,600", "E1:300,600", "E2:480,600"},
     0,
     0,
     {Event::Press(3), Event::Release(3)}},
    {"scroll_up",
     {{"touchStart", {{1, 100, 300}}},
      {"touchStart", {{1, 100, 300}, {2, 160, 300}}},
      {"touchMove", {{1, 100, 290}, {2, 160, 290}}},
      {"touchMove", {{1, 100, 280}, {2, 160, 280}}},
      {"touchEnd", {{1, 100, 280}}},
      {"touchEnd", {}}},
     {"B1:300,900", "B2:480,900", "M1:300,870", "M2:480,870", "M1:300,840", "M2:480,840",
      "E1:300,840", "E2:480,840"},
     0,
     0,
     {Event::Press(4), Event::Release(4), Event::Press(4), Event::Release(4)}},
    {"scroll_down",
     {{"touchStart", {{1, 100, 300}}},
      {"touchStart", {{1, 100, 300}, {2, 160, 300}}},
      {"touchMove", {{1, 100, 310}, {2, 160, 310}}},
      {"touchMove", {{1, 100, 320}, {2, 160, 320}}},
      {"touchEnd", {{1, 100, 320}}},
      {"touchEnd", {}}},
     {"B1:300,900", "B2:480,900", "M1:300,930", "M2:480,930", "M1:300,960", "M2:480,960",
      "E1:300,960", "E2:480,960"},
     0,
     0,
     {Event::Press(5), Event::Release(5), Event::Press(5), Event::Release(5)}},
    {"three_finger_tap",
     {{"touchStart", {{1, 100, 200}}},
      {"touchStart", {{1, 100, 200}, {2, 160, 200}}},
      {"touchStart", {{1, 100, 200}, {2, 160, 200}, {3, 220, 200}}},
      {"touchEnd", {{1, 100, 200}}},
      {"touchEnd", {{2, 160, 200}}},
      {"touchEnd", {}}},
     {"B1:300,600", "B2:480,600", "B3:660,600", "E1:300,600", "E2:480,600", "E3:660,600"},
     0,
     0,
     {Event::Press(1)},
     true},
};

// A one-finger move by (0, 3) device pixels after a gesture: once the pointer shows it, the
// program has handled every event before it.
const Step kSentinelSteps[] = {
    {"touchStart", {{9, 0, 0}}}, {"touchMove", {{9, 0, 1}}}, {"touchEnd", {}}};
const std::vector<std::string> kSentinel = {"B1:0,0", "M1:0,3", "E1:0,3"};

// The points down after a step, and how many touch events it makes: the points that came,
// moved or went.
std::size_t Apply(std::vector<TouchPoint>& down, const Step& step) {
  std::size_t changed = 0;
  if (step.type == "touchEnd") {
    if (step.points.empty()) {
      changed = down.size();
      down.clear();
    }
    for (const auto& lifted : step.points)
      changed += std::erase_if(down, [&](const TouchPoint& p) { return p.id == lifted.id; });
    return changed;
  }
  for (const auto& p : step.points) {
    bool found = false;
    for (const auto& q : down)
      if (q.id == p.id) {
        found = true;
        if (q.x != p.x || q.y != p.y) ++changed;
      }
    if (!found) ++changed;
  }
  down = step.points;
  return changed;
}

struct Outcome {
  int dx = 0, dy = 0;
  std::vector<Event> buttons;
  bool button1Held = false;
  bool operator==(const Outcome&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  os << "moved " << o.dx << "," << o.dy << (o.button1Held ? ", button 1 held" : "") << ", buttons:";
  for (const auto& e : o.buttons) os << " " << e;
  return os;
}

class WebTouchpadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(WaitUntil([] { return !UdpPortInUse(kTouchPort); }, 120s, 100ms))
        << "another program holds UDP port 8228";
    server_ = std::make_unique<XvfbServer>();
    client_ = std::make_unique<XClient>(server_->DisplayName());
    observer_ = std::make_unique<RawInputObserver>(server_->DisplayName());
    StartProgram();
    browser_ = std::make_unique<Chromium>();
  }
  static void TearDownTestSuite() {
    browser_.reset();
    program_.reset();
    observer_.reset();
    client_.reset();
    server_.reset();
  }
  static void StartProgram() {
    program_.reset();
    program_ = std::make_unique<Program>(server_->DisplayName());
    ASSERT_TRUE(WaitForWindow(client_->get(), "Glidewisp", 30s)) << program_->Stderr();
    links_ = ReadPairingLinks(server_->DisplayName());
    // No code without an address to put in it: the machine needs a network interface.
    token_ = links_.empty() ? "" : links_.front().substr(links_.front().find('#') + 1);
  }
  void SetUp() override {
    if (!program_) GTEST_SKIP() << "the program did not start";
    if (token_.empty())
      GTEST_SKIP() << "no QR code: this machine lists no address besides loopback";
    ASSERT_TRUE(program_->Running()) << program_->Stderr();
  }

  static std::string LocalLink() { return "http://127.0.0.1:8229/#" + token_; }
  static std::string SocketUrl() { return "ws://127.0.0.1:8229/ws"; }

  // Opens the page with the link and waits until it says it is connected.
  static void OpenPage(const std::string& link) {
    browser_->Open(link, 390, 844, kRatio);
    ASSERT_TRUE(browser_->WaitForValue("document.body.dataset.state", "\"connected\"", 20s))
        << browser_->Eval("document.body.innerText");
  }

  static void Warp() {
    Display* display = client_->get();
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, kStartX, kStartY);
    XSync(display, False);
    observer_->Take();
  }

  // The effect of a gesture, once the sentinel after it has moved the pointer by (0, 3).
  static Outcome Observe(int dx, int dy) {
    Outcome outcome;
    EXPECT_TRUE(WaitForPointer(*client_, kStartX + dx, kStartY + dy + 3, 10s))
        << "pointer at " << client_->QueryPointer().x << "," << client_->QueryPointer().y;
    const PointerState state = client_->QueryPointer();
    outcome.dx = state.x - kStartX;
    outcome.dy = state.y - 3 - kStartY;
    outcome.buttons = observer_->Take();
    outcome.button1Held = state.mask & Button1Mask;
    if (outcome.button1Held) {
      Display* display = client_->get();
      XTestFakeButtonEvent(display, 1, False, CurrentTime);  // for the gestures that follow
      XSync(display, False);
      observer_->Take();
    }
    return outcome;
  }

  // Plays the steps on the page, one event at a time: each step waits until the page has sent
  // its messages, so that the browser cannot merge two moves into one.
  static void Play(const std::vector<Step>& steps) {
    std::vector<TouchPoint> down;
    for (const Step& step : steps) {
      const std::size_t before = std::stoul(browser_->Eval("sentMessages.length"));
      browser_->Touch(step.type, step.points);
      const std::size_t expected = before + Apply(down, step);
      ASSERT_TRUE(WaitUntil(
          [&] { return std::stoul(browser_->Eval("sentMessages.length")) >= expected; }, 10s, 10ms))
          << "after " << step.type;
    }
  }

  // A drag of (0, 10) CSS pixels on the page moves the pointer by (0, 30).
  static bool PageStillDrives() {
    const int y = client_->QueryPointer().y;
    const int x = client_->QueryPointer().x;
    Play({{"touchStart", {{1, 50, 50}}}, {"touchMove", {{1, 50, 60}}}, {"touchEnd", {}}});
    return WaitForPointer(*client_, x, y + 30, 10s);
  }

  static inline std::unique_ptr<XvfbServer> server_;
  static inline std::unique_ptr<XClient> client_;
  static inline std::unique_ptr<RawInputObserver> observer_;
  static inline std::unique_ptr<Program> program_;
  static inline std::unique_ptr<Chromium> browser_;
  static inline std::vector<std::string> links_;
  static inline std::string token_;
};

// The decoded link as the phone would open it, then every gesture through the page next to the
// same gesture as the app's datagrams.
TEST_F(WebTouchpadTest, QrLinkGivesATouchpadThatDrivesThePointerAsDatagramsDo) {
  // The phone opens a link for one of the listed addresses; the test runs on this machine, where
  // every listed address reaches the program.
  OpenPage(links_.front());
  browser_->Screenshot(std::string(::testing::TempDir()) + "glidewisp-web-page.png");

  // Each door keeps its events in order, but the two doors are not ordered against each other:
  // the datagrams come first, all of them, then the page.
  std::vector<Outcome> byDatagram;
  for (const GestureCase& gesture : kGestures) {
    SCOPED_TRACE(gesture.name);
    Warp();
    SendDatagrams(gesture.datagrams);
    SendDatagrams(kSentinel);
    byDatagram.push_back(Observe(gesture.dx, gesture.dy));
    EXPECT_EQ(byDatagram.back(),
              (Outcome{gesture.dx, gesture.dy, gesture.buttons, gesture.button1Held}));
  }
  // The last sentinel's lift has been handled once one more move shows.
  Warp();
  SendDatagrams({"B1:0,0", "M1:0,3"});
  ASSERT_TRUE(WaitForPointer(*client_, kStartX, kStartY + 3, 10s));

  for (std::size_t i = 0; i < kGestures.size(); ++i) {
    const GestureCase& gesture = kGestures[i];
    SCOPED_TRACE(gesture.name);
    Warp();
    browser_->Eval("sentMessages.length = 0");
    Play(gesture.steps);
    Play({std::begin(kSentinelSteps), std::end(kSentinelSteps)});
    EXPECT_EQ(Observe(gesture.dx, gesture.dy), byDatagram[i]);

    std::string expected = "[";
    for (const auto& text : gesture.datagrams) expected += "\"" + text + "\",";
    for (const auto& text : kSentinel) expected += "\"" + text + "\",";
    expected.back() = ']';
    EXPECT_EQ(browser_->Eval("sentMessages"), expected);
  }
  EXPECT_TRUE(program_->Running()) << program_->Stderr();
}

// What the server refuses or drops, each while the page stays connected and working.
TEST_F(WebTouchpadTest, RefusesAndDropsWhatIsNotThePairedPage) {
  OpenPage(LocalLink());
  Warp();

  // Silent clients, opened first and checked last: one that never sends its request, one that
  // completes its handshake and then answers nothing (not even the server's pings).
  ScopedFd silentRequest = ConnectTcp(kWebPort);
  ScopedFd silentPage = ConnectTcp(kWebPort);
  ASSERT_TRUE(SendRaw(silentPage.get(),
                      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8229\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: glidewisp, " +
                          token_ + "\r\n\r\n"));
  const auto silentSince = std::chrono::steady_clock::now();

  struct Refusal {
    const char* name;
    std::vector<std::string> protocols;
    unsigned status;
  };
  const std::string otherToken(token_.size(), token_.front() == '0' ? '1' : '0');
  const Refusal refusals[] = {
      {"no token", {"glidewisp"}, 403},
      {"no protocol at all", {}, 403},
      {"wrong token", {"glidewisp", otherToken}, 403},
      {"token cut short", {"glidewisp", token_.substr(0, token_.size() - 1)}, 403},
      {"token in other case", {"glidewisp", "A" + token_.substr(1)}, 403},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(WebSocketClient::Connect(SocketUrl(), r.protocols).status, r.status);
    EXPECT_TRUE(PageStillDrives());
  }

  // Messages a paired client may not send: each closes that client with its code.
  struct Drop {
    const char* name;
    std::vector<std::string> messages;
    bool binary;
    std::vector<unsigned> codes;
  };
  const Drop drops[] = {
      // The server cuts the connection at once: the close frame may not be read first.
      {"oversize message", {std::string(300, '1')}, false, {1009, 1006}},
      {"binary message", {"B1:0,0"}, true, {1003}},
      // Text the parser rejects, so that whatever gets through changes no gesture state.
      {"flood over the rate cap", std::vector<std::string>(6000, "flood"), false, {1008}},
  };
  for (const Drop& d : drops) {
    SCOPED_TRACE(d.name);
    auto client = WebSocketClient::Connect(SocketUrl(), {"glidewisp", token_});
    ASSERT_EQ(client.status, 101u);
    for (const auto& message : d.messages) {
      if (!client.socket->Open()) break;
      d.binary ? client.socket->SendBinary(message) : client.socket->Send(message);
    }
    const auto code = client.socket->WaitClosed(10s);
    ASSERT_TRUE(code) << "still open";
    EXPECT_TRUE(std::find(d.codes.begin(), d.codes.end(), *code) != d.codes.end()) << *code;
    EXPECT_TRUE(PageStillDrives());
  }

  // A malformed frame (unmasked, from a client) closes that connection only.
  {
    ScopedFd raw = ConnectTcp(kWebPort);
    ASSERT_TRUE(SendRaw(raw.get(),
                        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:8229\r\nUpgrade: websocket\r\n"
                        "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Protocol: glidewisp, " +
                            token_ + "\r\n\r\n"));
    ASSERT_TRUE(SendRaw(raw.get(), std::string("\x81\x06M1:0,0", 8)));
    EXPECT_TRUE(WaitPeerClosed(raw.get(), 10s));
    EXPECT_TRUE(PageStillDrives());
  }

  // Many connections: the page and the silent one are paired; two more fit, the next is refused.
  {
    auto third = WebSocketClient::Connect(SocketUrl(), {"glidewisp", token_});
    auto fourth = WebSocketClient::Connect(SocketUrl(), {"glidewisp", token_});
    EXPECT_EQ(third.status, 101u);
    EXPECT_EQ(fourth.status, 101u);
    EXPECT_EQ(WebSocketClient::Connect(SocketUrl(), {"glidewisp", token_}).status, 503u);
    EXPECT_TRUE(PageStillDrives());
  }

  // Requests for anything but the page and the WebSocket.
  for (const char* request : {"GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n",
                              "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nabcd",
                              "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n"}) {
    SCOPED_TRACE(request);
    ScopedFd raw = ConnectTcp(kWebPort);
    ASSERT_TRUE(SendRaw(raw.get(), request));
    // An error status, or the connection closed without an answer.
    char answer[13] = {};
    ::recv(raw.get(), answer, 12, MSG_WAITALL);
    EXPECT_NE(std::string(answer), "HTTP/1.1 200");
  }

  // The silent ones are gone after their time-outs (10 s for the request, 30 s of silence).
  EXPECT_TRUE(WaitPeerClosed(silentRequest.get(), 15s));
  EXPECT_TRUE(WaitPeerClosed(silentPage.get(), 45s));
  EXPECT_GE(std::chrono::steady_clock::now() - silentSince, 25s);
  EXPECT_TRUE(PageStillDrives());
  EXPECT_TRUE(program_->Running()) << program_->Stderr();
}

// A burst of moves, as fast as a client can send them, moves the pointer by exactly their sum:
// every message is handled, once, in order, the connection staying open.
TEST_F(WebTouchpadTest, BurstOfMovesMovesThePointerByTheirSum) {
  auto client = WebSocketClient::Connect(SocketUrl(), {"glidewisp", token_});
  ASSERT_EQ(client.status, 101u);
  Warp();
  client.socket->Send("B1:0,0");
  for (int x = 1; x <= 300; ++x) client.socket->Send("M1:" + std::to_string(x) + ",0");
  client.socket->Send("M1:300,3");
  client.socket->Send("E1:300,3");
  EXPECT_TRUE(WaitForPointer(*client_, kStartX + 300, kStartY + 3, 10s))
      << "pointer at " << client_->QueryPointer().x << "," << client_->QueryPointer().y;
  EXPECT_TRUE(client.socket->Open());
}

// A restart makes the old link useless: the open page says so, and the new link works.
TEST_F(WebTouchpadTest, OldLinkIsRefusedAfterARestart) {
  OpenPage(LocalLink());
  const std::string oldToken = token_;
  StartProgram();
  ASSERT_NE(token_, oldToken);
  EXPECT_EQ(WebSocketClient::Connect(SocketUrl(), {"glidewisp", oldToken}).status, 403u);
  EXPECT_TRUE(browser_->WaitForValue("document.body.dataset.state", "\"refused\"", 30s))
      << browser_->Eval("document.body.innerText");
  OpenPage(LocalLink());
  Warp();
  EXPECT_TRUE(PageStillDrives());
}

}  // namespace
}  // namespace glidewisp::test
