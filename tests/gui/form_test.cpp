// SPDX-License-Identifier: GPL-3.0-or-later
// The main window built from its design on a private X server, inspected from inside: what
// FormCreate filled in, what a datagram does to the pictures, how the timer hides them.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <sstream>

#include "input/mouseandkeyinput.h"
#include "input/xkeyinput.h"
#include "input/xmouseinput.h"
#include "resources/bundle.h"
#include "tests/support/program.h"
#include "tests/support/xserver.h"
#include "toolkit/application.h"
#include "unit1.h"

namespace glidewisp {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

// One window for the whole program: the application object and its form live once.
class FormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::XvfbServer();
    display_ = new test::ScopedEnv("DISPLAY", server_->DisplayName());
    RegisterResourceBundle();
    CreateInputObjects(InitializeMouseInput, InitializeKeyInput);
    Application.Title = "Glidewisp";
    Application.Scaled = true;
    ASSERT_TRUE(Application.Initialize());
    Application.CreateForm(Form1);
    Form1->Show();
  }
  static void TearDownTestSuite() {
    Application.DestroyForms();
    Form1 = nullptr;
    DestroyInputObjects();
    delete display_;
    delete server_;
  }

  // Sends datagrams to the window's listener over loopback and lets the GUI thread handle them
  // (the listener waits for each handler call, so the last one handled means all were).
  static void Deliver(const std::vector<std::string>& datagrams) { test::SendDatagrams(datagrams); }
  static bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return WaitUntil(
        [&] {
          Application.ProcessMessages();
          return condition();
        },
        timeout);
  }

  static test::XvfbServer* server_;
  static test::ScopedEnv* display_;
};
test::XvfbServer* FormTest::server_ = nullptr;
test::ScopedEnv* FormTest::display_ = nullptr;

// What `ip` reports: this machine's IPv4 addresses, loopback left out, in its order.
std::vector<std::string> IpAddresses() {
  const auto result = test::RunCommand({"ip", "-4", "-o", "addr", "show"}, "");
  std::vector<std::string> addresses;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index, name, family, cidr;
    fields >> index >> name >> family >> cidr;
    if (family != "inet") continue;
    const std::string address = cidr.substr(0, cidr.find('/'));
    in_addr parsed{};
    inet_pton(AF_INET, address.c_str(), &parsed);
    if ((ntohl(parsed.s_addr) >> 24) == 127) continue;  // the loopback interface
    addresses.push_back(address);
  }
  return addresses;
}

TEST_F(FormTest, CreatedFromTheDesign) {
  EXPECT_EQ(Form1->GroupBox2.Caption(), "Glidewisp - Ver:" GLIDEWISP_VERSION);
  EXPECT_EQ(Form1->GroupBox1.Caption(), "Target - IP List");
  EXPECT_EQ(Form1->MenuItem1.Caption(), "Exit");
  EXPECT_EQ(Form1->TrayIcon1.Hint(), "Glidewisp");
  EXPECT_EQ(Form1->StaticText1.Caption(), GLIDEWISP_SITE);
  EXPECT_EQ(Form1->Timer1.Interval(), 500u);
  EXPECT_TRUE(Form1->Timer1.Enabled());
  EXPECT_FALSE(Form1->TrayIcon1.Visible());
  EXPECT_TRUE(Form1->no_touch_image.Visible());
  for (TImage* p : {&Form1->touch_image, &Form1->left_click_image, &Form1->right_click_image,
                    &Form1->triple_click_image, &Form1->scroll_up_image, &Form1->scroll_down_image})
    EXPECT_FALSE(p->Visible()) << p->Name();
  ASSERT_TRUE(Form1->IdUDPServer1.Server());
  EXPECT_TRUE(Form1->IdUDPServer1.Server()->Active());
}

TEST_F(FormTest, ListsThisMachinesAddresses) {
  EXPECT_EQ(Form1->Memo1.Lines(), IpAddresses());
}

TEST_F(FormTest, ATapFlashesItsPictureForOnePeriod) {
  Deliver({"B1:10,10", "E1:10,10"});
  ASSERT_TRUE(PumpUntil([] { return Form1->left_click_image.Visible(); }, 5s));
  ASSERT_TRUE(PumpUntil([] { return !Form1->left_click_image.Visible(); }, 3s));
  EXPECT_TRUE(Form1->no_touch_image.Visible());
}

TEST_F(FormTest, MalformedDatagramsChangeNothing) {
  // A bad finger-1 datagram between touch-down and lift leaves the tap intact.
  Deliver({"E1:10", "B1:10,10", "E1:x,10", "M1:10,10\n", "E1:10,10"});
  ASSERT_TRUE(PumpUntil([] { return Form1->left_click_image.Visible(); }, 5s));
  EXPECT_FALSE(Form1->touch_image.Visible());
}

TEST_F(FormTest, InTheTrayNoPictureShows) {
  PumpUntil([] { return !Form1->left_click_image.Visible(); }, 3s);
  Form1->Close();
  EXPECT_FALSE(Form1->Visible());
  EXPECT_TRUE(Form1->TrayIcon1.Visible());
  EXPECT_FALSE(Form1->Timer1.Enabled());
  const TPoint before = MouseInputEnvironment().CursorPos();
  Deliver({"B1:10,10", "E1:10,10", "B1:10,10", "M1:20,10"});
  // The pointer moving shows that all four were handled; no picture came up on the way.
  ASSERT_TRUE(
      PumpUntil([&] { return MouseInputEnvironment().CursorPos().X == before.X + 10; }, 5s));
  EXPECT_FALSE(Form1->left_click_image.Visible());
  EXPECT_FALSE(Form1->touch_image.Visible());
  Form1->TrayIcon1DblClick(nullptr);
  EXPECT_TRUE(Form1->Visible());
  EXPECT_FALSE(Form1->TrayIcon1.Visible());
  EXPECT_TRUE(Form1->Timer1.Enabled());
}

}  // namespace
}  // namespace glidewisp
