// SPDX-License-Identifier: GPL-3.0-or-later
// The X11 input backends against a private Xvfb: what arrives at the server is read back by a
// second client (pointer query, keymap, XInput2 raw events).
#include <dirent.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "input/mouseandkeyinput.h"
#include "input/xkeyinput.h"
#include "input/xmouseinput.h"
#include "tests/support/xobserver.h"
#include "tests/support/xserver.h"

// After GoogleTest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace glidewisp {
namespace {

using test::RawInputEvent;
using Events = std::vector<RawInputEvent>;

// Opens the primitives to the test.
class ExposedXMouseInput final : public TXMouseInput {
 public:
  using TXMouseInput::DoDown;
  using TXMouseInput::DoMove;
  using TXMouseInput::DoScrollDown;
  using TXMouseInput::DoScrollUp;
  using TXMouseInput::DoUp;
};

// The live pointer through Xlib, for the facade's relative and stepped motions.
class XlibEnvironment final : public TMouseInputEnvironment {
 public:
  explicit XlibEnvironment(const test::XClient& client) : client_(client) {}
  TPoint CursorPos() override {
    const test::PointerState p = client_.QueryPointer();
    return {p.x, p.y};
  }
  void ProcessMessages() override {}
  std::int64_t NowMs() override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  }

 private:
  const test::XClient& client_;
};

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

class XInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = std::make_unique<test::XvfbServer>(); }
  static void TearDownTestSuite() { server.reset(); }

  static inline std::unique_ptr<test::XvfbServer> server;
  test::ScopedEnv display{"DISPLAY", server->DisplayName()};
  test::XClient client{server->DisplayName()};
  ExposedXMouseInput mouse;
};

TEST_F(XInputTest, MotionHasLandedWhenTheCallReturns) {
  const std::pair<int, int> points[] = {{123, 456}, {0, 0}, {1023, 767}, {512, 1}};
  for (auto [x, y] : points) {
    mouse.DoMove(x, y);
    const test::PointerState p = client.QueryPointer();
    EXPECT_EQ(p.x, x);
    EXPECT_EQ(p.y, y);
  }
}

// Inside the request's 16-bit range coordinates reach the server unchanged; beyond it they are
// clamped to the range's ends, so a move far off one edge never wraps to the opposite one.
TEST_F(XInputTest, CoordinatesReachTheServerUnchangedWithinTheRequestRange) {
  test::RawInputObserver observer(server->DisplayName(), /*withMotion=*/true);
  struct Case {
    int x, y;
    int sentX, sentY;    // what the motion request carries
    int landsX, landsY;  // where the server itself clamps the pointer to
  };
  const Case cases[] = {
      {-50, -7, -50, -7, 0, 0},
      {5000, 300, 5000, 300, 1023, 300},
      {-1, 32767, -1, 32767, 0, 767},
      {-32768, 9, -32768, 9, 0, 9},
      {-40000, 0, -32768, 0, 0, 0},
      {40000, 5, 32767, 5, 1023, 5},
      {32768, -32769, 32767, -32768, 1023, 0},
      {INT32_MIN, INT32_MAX, -32768, 32767, 0, 767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
    mouse.DoMove(c.x, c.y);
    EXPECT_EQ(observer.Take(), Events{RawInputEvent::Motion(c.sentX, c.sentY)});
    const test::PointerState p = client.QueryPointer();
    EXPECT_EQ(p.x, c.landsX);
    EXPECT_EQ(p.y, c.landsY);
  }
}

TEST_F(XInputTest, ButtonsArriveAsXButtonsAndStayHeldUntilReleased) {
  test::RawInputObserver observer(server->DisplayName());
  struct Case {
    TMouseButton button;
    int xButton;
    unsigned heldMask;
  };
  const Case cases[] = {{mbLeft, 1, Button1Mask},
                        {mbRight, 3, Button3Mask},
                        {mbMiddle, 2, Button2Mask},
                        {mbExtra1, 4, Button4Mask},
                        {mbExtra2, 5, Button5Mask}};
  const unsigned allButtons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xButton);
    mouse.DoDown(c.button);
    EXPECT_EQ(observer.Take(), Events{RawInputEvent::Press(c.xButton)});
    EXPECT_EQ(client.QueryPointer().mask & allButtons, c.heldMask);
    mouse.DoUp(c.button);
    EXPECT_EQ(observer.Take(), Events{RawInputEvent::Release(c.xButton)});
    EXPECT_EQ(client.QueryPointer().mask & allButtons, 0u);
  }
}

TEST_F(XInputTest, WheelNotchIsExactlyOnePressAndOneRelease) {
  test::RawInputObserver observer(server->DisplayName());
  mouse.DoScrollUp();
  EXPECT_EQ(observer.Take(), (Events{RawInputEvent::Press(4), RawInputEvent::Release(4)}));
  mouse.DoScrollDown();
  EXPECT_EQ(observer.Take(), (Events{RawInputEvent::Press(5), RawInputEvent::Release(5)}));
}

TEST_F(XInputTest, NoConnectionOutlivesAnOperation) {
  std::unique_ptr<TKeyInput> keys(InitializeKeyInput());
  const int before = OpenDescriptors();
  mouse.DoMove(1, 2);
  mouse.DoDown(mbLeft);
  mouse.DoUp(mbLeft);
  mouse.DoScrollUp();
  mouse.DoScrollDown();
  keys->Down(VK_SHIFT);
  keys->Up(VK_SHIFT);
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(XInputTest, ModifierKeysReachTheKeymap) {
  EXPECT_EQ(VirtualKeyToXKeySym(VK_SHIFT), static_cast<unsigned long>(XK_Shift_L));
  EXPECT_EQ(VirtualKeyToXKeySym(VK_CONTROL), static_cast<unsigned long>(XK_Control_L));
  EXPECT_EQ(VirtualKeyToXKeySym(VK_MENU), kNoXKeySym);
  EXPECT_EQ(VirtualKeyToXKeySym(65), kNoXKeySym);

  std::unique_ptr<TKeyInput> keys(InitializeKeyInput());
  ASSERT_NE(dynamic_cast<TXKeyInput*>(keys.get()), nullptr);
  const std::pair<std::uint16_t, KeySym> mapped[] = {{VK_SHIFT, XK_Shift_L},
                                                     {VK_CONTROL, XK_Control_L}};
  for (auto [key, symbol] : mapped) {
    SCOPED_TRACE(key);
    keys->Down(key);
    EXPECT_TRUE(client.IsKeyDown(symbol));
    keys->Up(key);
    EXPECT_FALSE(client.IsKeyDown(symbol));
  }

  // Alt has no symbol: nothing at all changes in the keymap.
  const std::array<char, 32> before = client.QueryKeymap();
  keys->Down(VK_MENU);
  EXPECT_EQ(client.QueryKeymap(), before);
  keys->Up(VK_MENU);
}

TEST_F(XInputTest, FacadeDrivesTheRealPointer) {
  XlibEnvironment environment(client);
  SetMouseInputEnvironment(&environment);
  TInputObjectsScope objects(InitializeMouseInput, InitializeKeyInput);
  ASSERT_NE(dynamic_cast<TXMouseInput*>(MouseInput), nullptr);
  test::RawInputObserver observer(server->DisplayName(), /*withMotion=*/true);

  MouseInput->Move({}, 100, 100);
  MouseInput->MoveBy({}, 10, -20, 0);
  EXPECT_TRUE(test::WaitForPointer(client, 110, 80, std::chrono::seconds(0)));

  // From (110, 80) to (200, 170) over 45 ms: 150, 190, 200, then 200 again.
  MouseInput->Move({}, 200, 170, 45);
  EXPECT_TRUE(test::WaitForPointer(client, 200, 170, std::chrono::seconds(0)));
  EXPECT_EQ(observer.Take(),
            (Events{RawInputEvent::Motion(100, 100), RawInputEvent::Motion(110, 80),
                    RawInputEvent::Motion(150, 120), RawInputEvent::Motion(190, 160),
                    RawInputEvent::Motion(200, 170), RawInputEvent::Motion(200, 170)}));

  MouseInput->Click(mbRight, {ssShift});
  EXPECT_EQ(observer.WaitFor(2, std::chrono::seconds(5)),
            (Events{RawInputEvent::Press(3), RawInputEvent::Release(3)}));
  EXPECT_FALSE(client.IsKeyDown(XK_Shift_L));
  SetMouseInputEnvironment(nullptr);
}

TEST_F(XInputTest, WithoutADisplayNothingIsSentAndNothingCrashes) {
  test::RawInputObserver observer(server->DisplayName(), /*withMotion=*/true);
  std::unique_ptr<TKeyInput> keys(InitializeKeyInput());
  const std::optional<std::string> unreachable[] = {std::nullopt, ":4711"};
  for (const auto& name : unreachable) {
    SCOPED_TRACE(name.value_or("DISPLAY unset"));
    test::ScopedEnv noDisplay("DISPLAY", name);
    mouse.DoMove(5, 5);
    mouse.DoDown(mbLeft);
    mouse.DoUp(mbLeft);
    mouse.DoScrollUp();
    mouse.DoScrollDown();
    keys->Down(VK_SHIFT);
    keys->Up(VK_SHIFT);
  }
  EXPECT_EQ(observer.Take(), Events{});
}

}  // namespace
}  // namespace glidewisp
