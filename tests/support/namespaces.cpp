// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/namespaces.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace glidewisp::test {

namespace {

// Partial writes are continued. On an error it gives up silently, and the parent then sees a
// cut-off report.
void WriteAll(int fd, const std::string& text) {
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = write(fd, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// The child's whole report: "SKIP reason" or "OK\n" and the body's output.
std::string RunChild(int flags, const std::vector<std::string>& setup,
                     const std::function<std::string()>& body) {
  // Only the forked child unshares, so the test process keeps its own namespaces.
  if (unshare(flags) != 0) return "SKIP unshare not permitted (needs root)";
  // Making every mount recursively private keeps the child's mounts from propagating into the
  // parent's mount namespace.
  if ((flags & CLONE_NEWNS) && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "SKIP cannot make the mounts private";
  for (const auto& command : setup)
    if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return "SKIP " + command;
  return "OK\n" + body();
}

}  // namespace

NamespacedRun InNewNamespaces(int flags, const std::vector<std::string>& setup,
                              const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return {false, "pipe failed", {}};
  const pid_t child = fork();
  if (child < 0) {
    close(fds[0]);
    close(fds[1]);
    return {false, "fork failed", {}};
  }
  if (child == 0) {
    close(fds[0]);
    // _exit skips static destructors, atexit handlers and stdio flushes inherited from the parent.
    WriteAll(fds[1], RunChild(flags, setup, body));
    _exit(0);
  }
  close(fds[1]);
  std::string output;
  char chunk[4096];
  ssize_t n;
  while ((n = read(fds[0], chunk, sizeof chunk)) > 0) output.append(chunk, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  // Only the report's prefix is checked, not the exit status. "SKIP x" gives reason "x", and an
  // empty report gives "child failed: ".
  if (output.rfind("SKIP ", 0) == 0) return {false, output.substr(5), {}};
  if (output.rfind("OK\n", 0) != 0) return {false, "child failed: " + output, {}};
  return {true, {}, output.substr(3)};
}

}  // namespace glidewisp::test
