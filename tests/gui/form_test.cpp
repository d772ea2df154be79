// SPDX-License-Identifier: GPL-3.0-or-later
// The main window built from its design on a private X server, inspected from inside: what
// FormCreate filled in, what a datagram does to the pictures, how the timer hides them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "input/mouseandkeyinput.h"
#include "input/xkeyinput.h"
#include "input/xmouseinput.h"
#include "resources/bundle.h"
#include "tests/support/program.h"
#include "tests/support/tray.h"
#include "tests/support/xserver.h"
#include "toolkit/application.h"
#include "toolkit/components.h"
#include "toolkit/resources.h"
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

// In a notification area the icon is the render made for the size the tray gives it, not the
// 32 px picture squeezed into it.
TEST_F(FormTest, TrayIconTakesTheSizeTheTrayGives) {
  test::Trayer tray(server_->DisplayName());
  GtkStatusIcon* icon =
      gw_tray_icon_get_status_icon(reinterpret_cast<GwTrayIcon*>(Form1->TrayIcon1.Handle()));
  Form1->Close();
  ASSERT_TRUE(PumpUntil(
      [&] { return gtk_status_icon_is_embedded(icon) && gtk_status_icon_get_size(icon) > 0; },
      10s));
  PumpUntil([] { return false; }, 300ms);  // the tray settles on its size
  const int size = gtk_status_icon_get_size(icon);
  GdkPixbuf* shown = gtk_status_icon_get_pixbuf(icon);
  ASSERT_TRUE(shown);
  EXPECT_EQ(gdk_pixbuf_get_width(shown), size);
  EXPECT_EQ(gdk_pixbuf_get_height(shown), size);
  GObjectPtr<GdkPixbuf> render =
      LoadPixbuf(("/glidewisp/icons/tray-" + std::to_string(size) + ".png").c_str());
  ASSERT_TRUE(render) << "no render for " << size << " px";
  EXPECT_EQ(0, std::memcmp(gdk_pixbuf_get_pixels(shown), gdk_pixbuf_get_pixels(render.get()),
                           gdk_pixbuf_get_rowstride(shown) * size));
  Form1->TrayIcon1DblClick(nullptr);
}

// The address list (with more addresses than fit) shows whole lines only, inside its box, and
// scrolling stops on whole lines whichever way it goes.
TEST_F(FormTest, AddressListShowsWholeLinesOnly) {
  const std::vector<std::string> addresses = Form1->Memo1.Lines();
  Form1->Memo1.SetLines(
      {"10.0.0.1", "10.0.0.2", "172.17.0.1", "192.168.1.20", "192.168.122.1", "100.64.0.7"});
  GtkTextView* view = GTK_TEXT_VIEW(Form1->Memo1.Widget());
  GtkWidget* scroller = gtk_widget_get_parent(GTK_WIDGET(view));
  GtkTextIter second;
  gtk_text_buffer_get_iter_at_line(gtk_text_view_get_buffer(view), &second, 1);
  int lineY = 0, line = 0;
  ASSERT_TRUE(PumpUntil(
      [&] {
        gtk_text_view_get_line_yrange(view, &second, &lineY, &line);
        return line > 0 && gtk_widget_get_realized(GTK_WIDGET(view));
      },
      5s));
  PumpUntil([] { return false; }, 300ms);  // let the list settle on its size

  GtkAllocation shown, outer, box;
  gtk_widget_get_allocation(GTK_WIDGET(view), &shown);
  gtk_widget_get_allocation(scroller, &outer);
  gtk_widget_get_allocation(Form1->GroupBox1.Widget(), &box);
  EXPECT_EQ(lineY, line);
  EXPECT_GE(shown.height, line);
  EXPECT_EQ(shown.height % line, 0) << shown.height << " px for lines of " << line << " px";
  const int border = gtk_widget_get_style(Form1->GroupBox1.Widget())->ythickness;
  EXPECT_LE(outer.y + outer.height, box.y + box.height - border) << "the list leaves its box";

  GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller));
  const struct { double to, settles; } steps[] = {{0.3, 1}, {1.2, 2}, {1.9, 1}, {0.1, 0}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.to);
    gtk_adjustment_set_value(scroll, step.to * line);
    EXPECT_EQ(gtk_adjustment_get_value(scroll), step.settles * line);
  }
  Form1->Memo1.SetLines(addresses);
}

}  // namespace
}  // namespace glidewisp
