// SPDX-License-Identifier: GPL-3.0-or-later
// Running the real program from a test, and talking to it the way a phone and a user would.
//
//   glidewisp::test::XvfbServer server;
//   glidewisp::test::Program program(server.DisplayName());     // starts build/glidewisp
//   auto window = glidewisp::test::WaitForWindow(client, "Glidewisp", seconds(10));
//   glidewisp::test::SendDatagram("B1:10,20");                   // to 127.0.0.1:8228
//   program.WaitForExit(seconds(5));                             // exit status, if it ended
//
// Nothing here depends on GoogleTest; failures are thrown as std::runtime_error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _XDisplay;

namespace glidewisp::test {

constexpr std::uint16_t kTouchPort = 8228;

class Program {
 public:
  struct Options {
    std::string binary = GLIDEWISP_BINARY;
    // Changes to the test's environment, in which WAYLAND_DISPLAY, XDG_SESSION_TYPE and
    // DBUS_SESSION_BUS_ADDRESS are unset unless given here.
    std::map<std::string, std::optional<std::string>> env;
    std::string stdoutPath = "/dev/null";  // where the program's output goes
    std::string stderrPath;                // empty: a temporary file, read by Stderr()
  };
  explicit Program(const std::string& displayName);
  Program(const std::string& displayName, Options options);
  ~Program();  // kills the program if it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  // The exit status once the program has ended within `timeout` (128 + signal when killed).
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  void Kill(int signal = 9);
  std::string Stderr() const;
  // Resident memory in KiB (VmRSS), 0 when the program is gone.
  long ResidentKiB() const;
  // CPU time (user + system) used so far, in clock ticks.
  long CpuTicks() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  std::string stderrPath_;
  bool ownStderr_ = false;
};

// One datagram to 127.0.0.1:port.
void SendDatagram(std::string_view bytes, std::uint16_t port = kTouchPort);
void SendDatagrams(const std::vector<std::string>& datagrams, std::uint16_t port = kTouchPort);

// Whether something listens on UDP `port` on this machine (/proc/net/udp).
bool UdpPortInUse(std::uint16_t port);

struct WindowInfo {
  unsigned long id = 0;
  int x = 0, y = 0;  // root coordinates of the window's top-left corner
  int width = 0, height = 0;
  bool viewable = false;
};

// The first window whose name (WM_NAME) is `name`, searched among all windows of the display;
// with `viewableOnly`, only mapped ones.
std::optional<WindowInfo> FindWindow(_XDisplay* display, const std::string& name,
                                     bool viewableOnly = true);
std::optional<WindowInfo> WaitForWindow(_XDisplay* display, const std::string& name,
                                        std::chrono::milliseconds timeout,
                                        bool viewableOnly = true);
// Current geometry and map state of a window (nullopt once it is gone).
std::optional<WindowInfo> DescribeWindow(_XDisplay* display, unsigned long window);

// Runs a shell-free command with DISPLAY set, waits for it, returns its exit status and output.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& displayName,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs a tool (xdotool, wmctrl…) as RunCommand does; "" when it succeeded, else what went wrong.
std::string RunTool(const std::vector<std::string>& argv, const std::string& displayName);

// Saves a screenshot of `window` (or the root window for 0) as PNG; returns whether it worked.
bool Screenshot(const std::string& displayName, unsigned long window, const std::string& path);

}  // namespace glidewisp::test
