// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/program.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// The test's own environment, read by Environment.
extern char** environ;

namespace glidewisp::test {

namespace {

// mkstemp creates the file. Only the descriptor is closed, so the file stays, and the caller must
// unlink it.
std::string TempPath(const char* stem) {
  std::string path = std::string("/tmp/") + stem + "-XXXXXX";
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  return path;
}

// The test's environment with `changes` applied.
std::vector<std::string> Environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  // Every variable named in `changes` is dropped first. Then names with a value are appended and
  // names with nullopt stay unset. For example, {DISPLAY=":5", WAYLAND_DISPLAY=nullopt} removes
  // both and adds DISPLAY=:5.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (!changes.count(name)) env.push_back(entry);
  }
  for (const auto& [name, value] : changes)
    if (value) env.push_back(name + "=" + *value);
  return env;
}

// stdin comes from /dev/null, and stdout and stderr go to the given files, truncated. posix_spawnp
// searches PATH for argv[0] and gets the environment explicitly. It returns an error number rather
// than setting errno, hence strerror(rc).
pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const std::string& out, const std::string& err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// Shell convention: an exit code as is, a death by signal as 128 plus the signal, so SIGKILL gives
// 137; -1 otherwise.
int DecodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Polls with WNOHANG every 5 ms. A zero timeout checks once. nullopt means still running at the
// deadline, and a waitpid error gives -1.
std::optional<int> WaitPid(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return DecodeStatus(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// For "VmRSS:    1234 kB", atol skips the spaces and stops at " kB", giving 1234. A missing field
// or a vanished process gives 0.
long StatusField(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return 0;
}

}  // namespace

Program::Program(const std::string& displayName) : Program(displayName, Options{}) {}

Program::Program(const std::string& displayName, Options options) {
  // emplace leaves existing keys alone, so a DISPLAY or any of the three names below that the test
  // already set in options.env wins.
  options.env.emplace("DISPLAY", displayName);
  // The desktop the tests run on stays out: an X11 session with no session bus, unless the test
  // says otherwise.
  for (const char* name : {"WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "DBUS_SESSION_BUS_ADDRESS"})
    options.env.emplace(name, std::nullopt);
  stderrPath_ = options.stderrPath;
  // Without a path from the test, stderr goes to a temporary file that the destructor removes.
  if (stderrPath_.empty()) {
    stderrPath_ = TempPath("glidewisp-stderr");
    ownStderr_ = true;
  }
  pid_ = Spawn({options.binary}, Environment(options.env), options.stdoutPath, stderrPath_);
}

Program::~Program() {
  if (Running()) {
    // Killed and then reaped, so no zombie is left behind.
    Kill(SIGKILL);
    WaitForExit(std::chrono::seconds(5));
  }
  if (ownStderr_) unlink(stderrPath_.c_str());
}

bool Program::Running() {
  // Once status_ holds the exit, the pid is never waited for or signalled again.
  if (status_) return false;
  status_ = WaitPid(pid_, std::chrono::milliseconds(0));
  return !status_;
}

std::optional<int> Program::WaitForExit(std::chrono::milliseconds timeout) {
  if (!status_) status_ = WaitPid(pid_, timeout);
  return status_;
}

void Program::Kill(int signal) {
  if (!status_) ::kill(pid_, signal);
}

std::string Program::Stderr() const {
  return ReadFile(stderrPath_);
}

long Program::ResidentKiB() const {
  // VmRSS in kB, or 0 once the process is gone.
  return StatusField(pid_, "VmRSS");
}

long Program::CpuTicks() const {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses can contain spaces or parentheses, so parsing starts after the
  // last ')', and the +2 skips ") ".
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string skip;
  // After 11 skipped fields come utime and stime (fields 14 and 15), in clock ticks.
  for (int i = 0; i < 11; ++i) fields >> skip;  // fields 3..13
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return utime + stime;
}

void SendDatagram(std::string_view bytes, std::uint16_t port) {
  SendDatagrams({std::string(bytes)}, port);
}

void SendDatagrams(const std::vector<std::string>& datagrams, std::uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (const auto& d : datagrams)
    sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  close(fd);
}

bool UdpPortInUse(std::uint16_t port) {
  std::ifstream in("/proc/net/udp");
  std::string line;
  // The first line is the table's header.
  std::getline(in, line);
  char hex[8];
  // Local addresses look like "0100007F:1F90", with the port in uppercase hex: 8080 becomes
  // ":1F90". Only the IPv4 table is read.
  std::snprintf(hex, sizeof hex, ":%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local;
    fields >> slot >> local;
    if (local.size() >= 5 && local.substr(local.size() - 5) == hex) return true;
  }
  return false;
}

std::optional<WindowInfo> DescribeWindow(_XDisplay* display, unsigned long window) {
  XWindowAttributes attributes;
  // A window that vanished makes XGetWindowAttributes fail with BadWindow: keep that quiet.
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const Status ok = XGetWindowAttributes(display, window, &attributes);
  XSync(display, False);
  XSetErrorHandler(previous);
  if (!ok) return std::nullopt;
  WindowInfo info;
  info.id = window;
  info.width = attributes.width;
  info.height = attributes.height;
  info.viewable = attributes.map_state == IsViewable;
  Window child;
  // The window's origin translated into root coordinates gives its position on the screen.
  XTranslateCoordinates(display, window, attributes.root, 0, 0, &info.x, &info.y, &child);
  return info;
}

namespace {

bool NameIs(Display* display, Window window, const std::string& name) {
  char* wm_name = nullptr;
  bool match = false;
  // The exact WM_NAME is compared.
  if (XFetchName(display, window, &wm_name) && wm_name) {
    match = name == wm_name;
    XFree(wm_name);
  }
  return match;
}

std::optional<WindowInfo> Search(Display* display, Window window, const std::string& name,
                                 bool viewableOnly) {
  // The search is depth first, in the order XQueryTree lists the children, which is bottom to top.
  // A matching window that fails viewableOnly still has its children searched.
  if (NameIs(display, window, name)) {
    auto info = DescribeWindow(display, window);
    if (info && (info->viewable || !viewableOnly)) return info;
  }
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<WindowInfo> found;
  for (unsigned i = 0; i < count && !found; ++i)
    found = Search(display, children[i], name, viewableOnly);
  if (children) XFree(children);
  return found;
}

}  // namespace

std::optional<WindowInfo> FindWindow(_XDisplay* display, const std::string& name,
                                     bool viewableOnly) {
  // Windows of other clients come and go during the walk: a BadWindow then is no failure.
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  // The first sync sends errors of earlier requests to the quiet handler too, and the second
  // settles the search's errors before the previous handler is restored.
  XSync(display, False);
  auto found = Search(display, DefaultRootWindow(display), name, viewableOnly);
  XSync(display, False);
  XSetErrorHandler(previous);
  return found;
}

std::optional<WindowInfo> WaitForWindow(_XDisplay* display, const std::string& name,
                                        std::chrono::milliseconds timeout, bool viewableOnly) {
  // Searches at least once, even with a zero timeout, then every 20 ms.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto found = FindWindow(display, name, viewableOnly)) return found;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

CommandResult RunCommand(const std::vector<std::string>& argv, const std::string& displayName,
                         std::chrono::milliseconds timeout) {
  const std::string out = TempPath("glidewisp-command");
  // Output and errors go to the same file; DISPLAY is set to displayName.
  const pid_t pid = Spawn(argv, Environment({{"DISPLAY", displayName}}), out, out);
  CommandResult result;
  auto status = WaitPid(pid, timeout);
  // After the timeout the command is killed and reaped, giving status 137, or -1 if it is still
  // not reaped after 5 s.
  if (!status) {
    ::kill(pid, SIGKILL);
    status = WaitPid(pid, std::chrono::seconds(5));
  }
  result.status = status.value_or(-1);
  result.output = ReadFile(out);
  unlink(out.c_str());
  return result;
}

std::string RunTool(const std::vector<std::string>& argv, const std::string& displayName) {
  const auto result = RunCommand(argv, displayName);
  // An empty string means success; otherwise the message carries the command's output.
  return result.status == 0 ? "" : argv[0] + " failed: " + result.output;
}

bool Screenshot(const std::string& displayName, unsigned long window, const std::string& path) {
  // Window 0 stands for the root window. import is ImageMagick's screen capture tool, and a zero
  // status counts as success.
  const std::string id = window ? std::to_string(window) : "root";
  return RunCommand({"import", "-window", id, path}, displayName).status == 0;
}

}  // namespace glidewisp::test
