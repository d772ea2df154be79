// SPDX-License-Identifier: GPL-3.0-or-later
// A private X server for tests and benchmarks, and small helpers around it.
//
//   glidewisp::test::XvfbServer server;               // starts Xvfb, waits until it accepts
//   clients glidewisp::test::ScopedEnv display("DISPLAY", server.DisplayName());
//   ...                                               // code under test connects to it
//   ASSERT_TRUE(glidewisp::test::WaitUntil([&] { return ...; }, std::chrono::seconds(5)));
//
// The server picks a free display number itself (-displayfd), so parallel runs never clash, and
// runs with -noreset so that programs which open and close a connection per operation do not
// make it reset between them. It is terminated (and reaped) by the destructor. It is killed as well
// when the thread that started it ends, so a test that crashes leaves no server behind: start it
// on the test's main thread. Nothing here
// depends on GoogleTest: failures are thrown as std::runtime_error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace glidewisp::test {

class XvfbServer {
 public:
  struct Options {
    std::string screen = "1024x768x24";  // geometry and depth of screen 0
    std::vector<std::string> extraArgs;  // further Xvfb arguments
    std::chrono::milliseconds startTimeout{10000};
  };

  XvfbServer();
  explicit XvfbServer(Options options);
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N", ready for XOpenDisplay or the DISPLAY variable.
  const std::string& DisplayName() const { return displayName_; }
  pid_t Pid() const { return pid_; }

 private:
  void Stop();

  pid_t pid_ = -1;
  std::string displayName_;
};

// Sets (or, with std::nullopt, unsets) an environment variable for the life of the scope and
// restores its earlier state afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Calls `condition` every `period` until it returns true or `timeout` has passed; returns its
// last result. For waiting on asynchronous effects in place of fixed sleeps.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds period = std::chrono::milliseconds(2));

}  // namespace glidewisp::test
