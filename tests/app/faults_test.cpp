// SPDX-License-Identifier: GPL-3.0-or-later
// Faults around the program: no X display to start on, the X server going away while it runs,
// and a web site that holds the start-up update check. (The port held by another program is
// bindfailure_test.cpp.)
#include <gtest/gtest.h>
// Xlib after GoogleTest: its macros (None, Bool…) clash with GoogleTest's names.
#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/httpserver.h"
#include "tests/support/program.h"
#include "tests/support/xobserver.h"
#include "tests/support/xserver.h"

namespace glidewisp::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The program only ends through its tray menu or a fault; tests that share the port wait for it.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(WaitUntil([] { return !UdpPortInUse(kTouchPort); }, 120s, 100ms))
        << "another program holds UDP port 8228";
  }
};

struct DisplayCase {
  const char* name;
  std::optional<std::string> display;  // nullopt: DISPLAY not set at all
  std::string mention;                 // what the message must name
};

class NoDisplayTest : public FaultTest, public ::testing::WithParamInterface<DisplayCase> {};

TEST_P(NoDisplayTest, EndsAtOnceWithAMessageAndWithoutACrash) {
  Program::Options options;
  options.env["DISPLAY"] = GetParam().display;
  Program program("", options);
  const auto status = program.WaitForExit(20s);
  ASSERT_TRUE(status) << "still running without an X display";
  EXPECT_NE(*status, 0);
  EXPECT_LT(*status, 128) << "ended by a signal (a crash): " << program.Stderr();
  EXPECT_NE(program.Stderr().find(GetParam().mention), std::string::npos) << program.Stderr();
  EXPECT_FALSE(UdpPortInUse(kTouchPort));
}

INSTANTIATE_TEST_SUITE_P(Displays, NoDisplayTest,
                         ::testing::Values(DisplayCase{"unset", std::nullopt, "DISPLAY"},
                                           DisplayCase{"empty", "", "DISPLAY"},
                                           // No server listens on display 99999 (the number is
                                           // above any -displayfd would hand out).
                                           DisplayCase{"no_server_there", ":99999", "\":99999\""}),
                         [](const auto& info) { return std::string(info.param.name); });

// With few free file descriptors start-up fails at whichever step first needs one more: the
// dynamic loader, GLib, the display, the GUI call queue's wake-up pipe, the socket. Raising the
// limit step by step reaches each in turn; where the wake-up pipe fails, the program says so and
// ends with status 1, as it does without a display.
TEST_F(FaultTest, NoDescriptorForTheWakeUpPipeEndsWithAMessage) {
  XvfbServer server;
  bool reached = false;
  for (int limit = 4; limit <= 24; ++limit) {
    const std::string nofile = std::to_string(limit);
    // (In the sanitizer build, UBSan's own type check needs a free descriptor as well, and ends
    // the program with status 1 at the limits past the pipe.)
    const auto result =
        RunCommand({"prlimit", "--nofile=" + nofile + ":" + nofile, GLIDEWISP_BINARY},
                   server.DisplayName(), 5s);
    SCOPED_TRACE("at most " + nofile + " descriptors: status " + std::to_string(result.status) +
                 "\n" + result.output);
    EXPECT_EQ(result.output.find("terminate called"), std::string::npos);
    if (result.output.find("cannot create the pipe that wakes the GUI thread") !=
        std::string::npos) {
      reached = true;
      EXPECT_EQ(result.status, 1);
    }
    if (result.status == 128 + SIGKILL) break;  // still running at the time-out: past start-up
  }
  EXPECT_TRUE(reached) << "no limit made the wake-up pipe fail";
}

// Xvfb leaves its lock file and socket behind when it is killed outright.
void RemoveServerFiles(const std::string& displayName) {
  const std::string number = displayName.substr(1);
  unlink(("/tmp/.X" + number + "-lock").c_str());
  unlink(("/tmp/.X11-unix/X" + number).c_str());
}

struct LossCase {
  const char* name;
  int signal;   // sent to the X server
  bool moving;  // whether a stream of moves is being handled meanwhile
};

class LostDisplayTest : public FaultTest, public ::testing::WithParamInterface<LossCase> {};

TEST_P(LostDisplayTest, EndsPromptlyWithAMessage) {
  std::optional<XvfbServer> server(std::in_place);
  const std::string displayName = server->DisplayName();
  std::optional<XClient> client(std::in_place, displayName);
  Program program(displayName);
  ASSERT_TRUE(WaitForWindow(client->get(), "Glidewisp", 30s)) << program.Stderr();

  // Moves keep the listener delivering and the pointer code opening connections of its own
  // while the server goes away.
  std::atomic<bool> stop{false};
  std::thread mover;
  struct Join {
    std::atomic<bool>& stop;
    std::thread& thread;
    ~Join() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } join{stop, mover};
  if (GetParam().moving) {
    const PointerState rest = client->QueryPointer();
    SendDatagram("B1:0,0");
    mover = std::thread([&] {
      for (int i = 0; !stop; ++i) SendDatagram(i % 2 ? "M1:0,0" : "M1:5,5");
    });
    ASSERT_TRUE(WaitUntil([&] { return client->QueryPointer().x != rest.x; }, 10s))
        << "the moves are not being handled";
  }
  client.reset();

  ::kill(server->Pid(), GetParam().signal);
  const auto lost = Clock::now();
  const auto status = program.WaitForExit(5s);
  const long ticks = program.CpuTicks();
  server.reset();
  if (GetParam().signal == SIGKILL) RemoveServerFiles(displayName);

  ASSERT_TRUE(status) << "still running 5 s after the X server went away, having used " << ticks
                      << " clock ticks of CPU time\n"
                      << program.Stderr();
  std::printf("lost display (%s): ended %.0f ms after the server, status %d\n", GetParam().name,
              std::chrono::duration<double, std::milli>(Clock::now() - lost).count(), *status);
  EXPECT_NE(*status, 0);
  EXPECT_LT(*status, 128) << "ended by a signal (a crash): " << program.Stderr();
  EXPECT_NE(program.Stderr().find("X display"), std::string::npos) << program.Stderr();
  EXPECT_EQ(program.Stderr().find("AddressSanitizer"), std::string::npos) << program.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Losses, LostDisplayTest,
                         ::testing::Values(LossCase{"terminated_idle", SIGTERM, false},
                                           LossCase{"killed_while_moving", SIGKILL, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The PIDs of the processes that `pid` started and that still run (or wait to be reaped).
std::string ChildrenOf(pid_t pid) {
  std::string children;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream in(task.path() / "children");
    std::string line;
    std::getline(in, line);
    children += line;
  }
  return children;
}

// The web site of the test build is on 127.0.0.1; a site there that holds the update check
// delays start-up by the check's own bound (5 s in all), never longer.
struct SiteCase {
  const char* name;
  HttpServer::Options site;
};

class HeldUpdateCheckTest : public FaultTest, public ::testing::WithParamInterface<SiteCase> {};

HttpServer::Options Trickle() {
  HttpServer::Options options = HttpServer::InMode(HttpServer::Mode::endlessBody);
  options.chunkBytes = 8;
  options.chunkInterval = 50ms;
  return options;
}

TEST_P(HeldUpdateCheckTest, StartUpStillFinishesWithinTheCheckBound) {
  const std::string site = GLIDEWISP_SITE;
  const std::string local = "127.0.0.1:";
  if (site.rfind(local, 0) != 0) GTEST_SKIP() << "the build's web site " << site << " is not local";
  HttpServer::Options options = GetParam().site;
  options.port = static_cast<std::uint16_t>(std::stoi(site.substr(local.size())));
  HttpServer server(options);

  XvfbServer display;
  XClient client(display.DisplayName());
  const auto start = Clock::now();
  Program program(display.DisplayName());
  const auto window = WaitForWindow(client.get(), "Glidewisp", 20s);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_TRUE(window) << program.Stderr();
  std::printf("held update check (%s): window shown %.2f s after the start\n", GetParam().name,
              seconds);
  EXPECT_EQ(server.Requests().size(), 1u) << "the update check never reached the site";
  EXPECT_LT(seconds, 8.0);
  EXPECT_TRUE(program.Running()) << program.Stderr();
  EXPECT_EQ(ChildrenOf(program.Pid()), "") << "the fetch is still running";
  EXPECT_FALSE(FindWindow(client.get(), "Information", false)) << "a question was asked";
}

INSTANTIATE_TEST_SUITE_P(
    Sites, HeldUpdateCheckTest,
    ::testing::Values(SiteCase{"accepts_never_answers",
                               HttpServer::InMode(HttpServer::Mode::silent)},
                      SiteCase{"endless_body", HttpServer::InMode(HttpServer::Mode::endlessBody)},
                      SiteCase{"endless_trickle", Trickle()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace glidewisp::test
