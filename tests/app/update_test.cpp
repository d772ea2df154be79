// SPDX-License-Identifier: GPL-3.0-or-later
// The update check at start-up, against a real HTTP server at the build's web site address
// (127.0.0.1:18080 in the test build) and a stand-in default browser.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros (None, Bool…) clash with GoogleTest's names.
#include <X11/Xlib.h>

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
const std::string kLocalPrefix = "127.0.0.1:";

class UpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kSite.rfind(kLocalPrefix, 0) != 0)
      GTEST_SKIP() << "the build's web site " << kSite << " is not on 127.0.0.1";
    sitePort = static_cast<std::uint16_t>(std::stoi(kSite.substr(kLocalPrefix.size())));
  }

  HttpServer::Options AtSite(HttpServer::Options options) const {
    options.port = sitePort;
    return options;
  }

  Program::Options WithBrowser() const {
    Program::Options options;
    for (const auto& [name, value] : browser.Environment()) options.env[name] = value;
    return options;
  }

  std::uint16_t sitePort = 0;
  XvfbServer server;
  XClient client{server.DisplayName()};
  BrowserStandIn browser;
};

TEST_F(UpdateTest, NewerVersionIsOfferedBeforeTheWindowAndYesOpensTheDownloadPage) {
  HttpServer site(AtSite(HttpServer::Serving("1.1")));
  Program program(server.DisplayName(), WithBrowser());

  auto dialog = WaitForWindow(client.get(), "Information", 20s);
  ASSERT_TRUE(dialog) << program.Stderr();
  EXPECT_FALSE(FindWindow(client.get(), "Glidewisp")) << "the main window is already shown";
  EXPECT_NEAR(dialog->x + dialog->width / 2, 1024 / 2, 2) << "the dialog is centred";
  EXPECT_NEAR(dialog->y + dialog->height / 2, 768 / 2, 2);
  ASSERT_EQ(site.Requests().size(), 1u);
  EXPECT_EQ(site.Requests()[0],
            "GET /version.txt HTTP/1.1\r\nHost: " + kSite + "\r\nConnection: close\r\n\r\n");
  Screenshot(server.DisplayName(), dialog->id, "update_dialog.png");

  // The dialog's loop handles touch events: a one-finger drag moves the pointer.
  XWarpPointer(client.get(), None, DefaultRootWindow(client.get()), 0, 0, 0, 0, 500, 400);
  XSync(client.get(), False);
  SendDatagrams({"B1:100,100", "M1:130,90"});
  EXPECT_TRUE(WaitForPointer(client, 530, 390, 5s)) << program.Stderr();
  EXPECT_FALSE(FindWindow(client.get(), "Glidewisp"));

  // Yes is the default button.
  const auto id = std::to_string(dialog->id);
  ASSERT_EQ(
      RunCommand({"xdotool", "windowfocus", "--sync", id, "key", "Return"}, server.DisplayName())
          .status,
      0);
  EXPECT_EQ(browser.WaitForOpened(5s), "http://" + kSite + "/#foryourpc\n");
  EXPECT_TRUE(WaitForWindow(client.get(), "Glidewisp", 10s)) << program.Stderr();
  EXPECT_FALSE(FindWindow(client.get(), "Information"));
  EXPECT_TRUE(program.Running());
}

TEST_F(UpdateTest, ClosingTheQuestionOpensNothing) {
  HttpServer site(AtSite(HttpServer::Serving("2")));
  Program program(server.DisplayName(), WithBrowser());
  auto dialog = WaitForWindow(client.get(), "Information", 20s);
  ASSERT_TRUE(dialog) << program.Stderr();
  ASSERT_EQ(
      RunCommand({"xdotool", "windowfocus", "--sync", std::to_string(dialog->id), "key", "Escape"},
                 server.DisplayName())
          .status,
      0);
  EXPECT_TRUE(WaitForWindow(client.get(), "Glidewisp", 10s)) << program.Stderr();
  EXPECT_EQ(browser.Opened(), "");
}

// No newer version, or no usable answer: no question, and the window still comes up. Had the
// check asked or hung, the window would not appear: the question is modal and comes first.
TEST_F(UpdateTest, WithoutANewerVersionTheWindowComesUpUnasked) {
  struct Case {
    const char* name;
    HttpServer::Options site;
  };
  const Case cases[] = {
      {"same version", HttpServer::Serving("1.0")},
      {"not found", HttpServer::Answering(404, "Not Found", {}, "9.9")},
      {"redirect", HttpServer::Answering(302, "Found",
                                         {{"Location", "http://" + kSite + "/elsewhere"}}, "9.9")},
      {"accepts, never answers", HttpServer::InMode(HttpServer::Mode::silent)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A display of its own per start: the last program's windows are gone for sure.
    XvfbServer display;
    XClient observer(display.DisplayName());
    HttpServer site(AtSite(c.site));
    Program program(display.DisplayName(), WithBrowser());
    EXPECT_TRUE(WaitForWindow(observer.get(), "Glidewisp", 15s)) << program.Stderr();
    EXPECT_FALSE(FindWindow(observer.get(), "Information", false));
    EXPECT_EQ(site.Requests().size(), 1u) << "exactly one GET, no redirect followed";
    EXPECT_EQ(browser.Opened(), "");
  }
}

}  // namespace
}  // namespace glidewisp::test
