// SPDX-License-Identifier: GPL-3.0-or-later
// Port 8228 held by another program without address reuse: the error report, then the exit.
#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros (None, Bool…) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/program.h"
#include "tests/support/xobserver.h"
#include "tests/support/xserver.h"

namespace glidewisp::test {
namespace {

using namespace std::chrono_literals;

// A UDP socket on 0.0.0.0:8228 without SO_REUSEADDR, so nobody else can bind the port.
class PortHolder {
 public:
  PortHolder() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kTouchPort);
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~PortHolder() { close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

struct Case {
  const char* name;
  std::vector<std::string> keys;  // typed into the error report
  int status;
};

class BindFailureTest : public ::testing::TestWithParam<Case> {};

TEST_P(BindFailureTest, ReportsAndEndsWithoutShowingTheWindow) {
  PortHolder holder;
  ASSERT_TRUE(holder.bound()) << "UDP port 8228 is already taken on this machine";
  XvfbServer server;
  XClient client(server.DisplayName());
  Program program(server.DisplayName());

  auto dialog = WaitForWindow(client.get(), "Glidewisp", 20s);
  ASSERT_TRUE(dialog) << program.Stderr();
  // The main window is 226 x 360; the report is a dialog with its own size.
  EXPECT_FALSE(dialog->width == 226 && dialog->height == 360);
  Screenshot(server.DisplayName(), dialog->id,
             std::string("bindfailure_") + GetParam().name + ".png");

  std::vector<std::string> command = {
      "xdotool", "windowfocus", "--sync", std::to_string(dialog->id), "key", "--delay", "50"};
  command.insert(command.end(), GetParam().keys.begin(), GetParam().keys.end());
  ASSERT_EQ(RunCommand(command, server.DisplayName()).status, 0);

  const auto status = program.WaitForExit(10s);
  ASSERT_TRUE(status) << "still running after the report was answered";
  EXPECT_EQ(*status, GetParam().status);
  // Nothing else was ever shown.
  EXPECT_FALSE(FindWindow(client.get(), "Glidewisp"));
}

INSTANTIATE_TEST_SUITE_P(Answers, BindFailureTest,
                         ::testing::Values(Case{"ok", {"Return"}, 217},
                                           Case{"abort", {"Tab", "Return"}, 0},
                                           Case{"closed", {"Escape"}, 217}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glidewisp::test
