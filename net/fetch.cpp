// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/fetch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "toolkit/scopedfd.h"

// The process environment, handed to the helper unchanged by posix_spawn.
extern char** environ;

namespace glidewisp {

namespace {

// The helper's output is a version file: a few bytes. More than this is not one.
constexpr std::size_t kMaxOutput = 1 << 20;

// A started helper that is killed and reaped whatever way the fetch ends.
class TChild {
 public:
  explicit TChild(pid_t pid) : pid_(pid) {}
  // Wait sets pid_ to -1, so the kill happens only when the fetch ends before Wait runs, for
  // example on a throw after the spawn. The child is then killed and reaped, leaving no running or
  // zombie helper.
  ~TChild() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  // The exit status, or -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    // waitpid is retried only when a signal interrupts it.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    // An exit(1) gives 1, and death by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_;
};

// Pairs init with destroy, so the action list is released on every exit path, throws included.
struct TSpawnActions {
  posix_spawn_file_actions_t actions;
  TSpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~TSpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

std::string DefaultFetchHelper() {
  char self[4096];
  const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) return GLIDEWISP_FETCH_INSTALLED;
  std::string dir(self, static_cast<std::size_t>(length));
  // Keeps everything up to and including the last slash, so "/opt/g/bin/glidewisp" becomes
  // "/opt/g/bin/".
  dir.erase(dir.rfind('/') + 1);
  const std::string beside = dir + "glidewisp-fetch";
  // An executable helper beside the program wins. Otherwise the libexec-relative path is returned
  // without a check.
  if (::access(beside.c_str(), X_OK) == 0) return beside;
  return dir + GLIDEWISP_FETCH_FROM_BIN;
}

std::vector<std::uint8_t> FetchUrl(const std::string& url, const std::string& helper,
                                   std::chrono::milliseconds deadline) {
  // Computed before any work, so the deadline also covers spawning.
  const auto end = std::chrono::steady_clock::now() + deadline;
  if (helper.empty() || helper.front() != '/')
    throw EFetchError("the fetch helper \"" + helper + "\" is not an absolute path");
  int fds[2];
  // Both ends are close-on-exec. The helper gets the write end only through the dup2 onto
  // descriptor 1, because dup2 clears that flag on the copy.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw EFetchError(std::string("pipe2: ") + strerror(errno));
  ScopedFd read_end(fds[0]);
  ScopedFd write_end(fds[1]);

  TSpawnActions spawn;
  // The actions run in this order in the child: /dev/null as input, the pipe as output, /dev/null
  // as error.
  posix_spawn_file_actions_addopen(&spawn.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&spawn.actions, write_end.get(), 1);
  posix_spawn_file_actions_addopen(&spawn.actions, 2, "/dev/null", O_WRONLY, 0);
  // Descriptors this process inherited without close-on-exec stop here.
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);
  char* argv[] = {const_cast<char*>(helper.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, helper.c_str(), &spawn.actions, nullptr, argv, environ);
  if (rc != 0) throw EFetchError("posix_spawn(" + helper + "): " + strerror(rc));
  TChild child(pid);
  // The parent's copy of the write end must be closed, or read would never see end-of-file and
  // every fetch would run into the deadline.
  write_end.reset();

  std::vector<std::uint8_t> output;
  for (;;) {
    // The wait shrinks on every pass. With a 5000 ms deadline and 4800 ms gone, poll waits at most
    // 200 ms. A throw here lets TChild kill the helper.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw EFetchError("glidewisp-fetch did not finish in time");
    pollfd ready{read_end.get(), POLLIN, 0};
    const int n = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw EFetchError(std::string("poll: ") + strerror(errno));
    // A poll time-out loops back, and the next computed wait is then zero or less, so the fetch
    // throws.
    if (n == 0) continue;
    std::uint8_t chunk[4096];
    const ssize_t got = ::read(read_end.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EFetchError(std::string("read: ") + strerror(errno));
    // End-of-file: the helper has closed its output.
    if (got == 0) break;
    // Checked before appending. With 1048000 bytes held and 4096 more arriving, the total passes
    // 1048576 and the fetch throws.
    if (output.size() + static_cast<std::size_t>(got) > kMaxOutput)
      throw EFetchError("glidewisp-fetch wrote too much");
    output.insert(output.end(), chunk, chunk + got);
  }
  const int status = child.Wait();
  // A non-zero exit status, or -1 for a helper that did not exit normally, fails the fetch even if
  // output arrived.
  if (status != 0)
    throw EFetchError("glidewisp-fetch failed (status " + std::to_string(status) + ")");
  return output;
}

}  // namespace glidewisp
