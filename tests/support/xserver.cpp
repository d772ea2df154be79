// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/xserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "toolkit/scopedfd.h"

namespace glidewisp::test {
namespace {

using Clock = std::chrono::steady_clock;

std::runtime_error SystemError(const std::string& call) {
  return std::runtime_error(call + ": " + std::strerror(errno));
}

// Reads the display number that Xvfb writes to the -displayfd descriptor once it accepts
// clients. Returns "" if the server exits first or the time runs out.
std::string ReadDisplayNumber(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string text;
  while (text.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return "";
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return "";
    char buffer[32];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    text.append(buffer, static_cast<size_t>(n));
  }
  text.resize(text.find('\n'));
  return text;
}

}  // namespace

XvfbServer::XvfbServer() : XvfbServer(Options{}) {}

XvfbServer::XvfbServer(Options options) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw SystemError("pipe2");
  ScopedFd readEnd(fds[0]);
  ScopedFd writeEnd(fds[1]);

  // Everything the child needs is prepared before fork: after it only exec-safe calls follow.
  const std::string fdText = std::to_string(writeEnd.get());
  std::vector<std::string> args = {"Xvfb",         "-displayfd", fdText, "-screen", "0",
                                   options.screen, "-nolisten",  "tcp",  "-noreset"};
  args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) throw SystemError("open /dev/null");
  ScopedFd quiet(devNull);

  pid_ = ::fork();
  if (pid_ < 0) throw SystemError("fork");
  if (pid_ == 0) {
    // The display pipe must survive exec; the server's chatter goes nowhere. A test that dies
    // without its destructors (a crash, a time-out) takes its server along.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::fcntl(writeEnd.get(), F_SETFD, 0);
    ::dup2(quiet.get(), STDIN_FILENO);
    ::dup2(quiet.get(), STDOUT_FILENO);
    ::dup2(quiet.get(), STDERR_FILENO);
    ::execvp("Xvfb", argv.data());
    ::_exit(127);
  }
  writeEnd.reset();  // so that a server dying early shows as end of file

  const std::string number = ReadDisplayNumber(readEnd.get(), options.startTimeout);
  if (number.empty()) {
    Stop();
    throw std::runtime_error("Xvfb did not report a display (is it installed?)");
  }
  displayName_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  Stop();
}

void XvfbServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const bool ended = WaitUntil([&] { return ::waitpid(pid_, nullptr, WNOHANG) != 0; },
                               std::chrono::seconds(5), std::chrono::milliseconds(1));
  if (!ended) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (previous_)
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds period) {
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(period);
  }
}

}  // namespace glidewisp::test
