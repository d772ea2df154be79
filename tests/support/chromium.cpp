// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/chromium.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/program.h"
#include "tests/support/xobserver.h"
#include "tests/support/xserver.h"

// The process's own environment, handed on unchanged so that the driver sees the same variables as
// the test.
extern char** environ;

namespace glidewisp::test {

namespace {

using namespace std::chrono_literals;

// The path of the driver script in the source tree, fixed when the test is built.
constexpr const char* kDriver = GLIDEWISP_SOURCE_DIR "/tests/support/chromium_driver.py";

// write may take fewer bytes than asked, so the loop resumes after the bytes already written until
// the whole text is out.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) throw std::runtime_error("write to the Chromium driver failed");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

Chromium::Chromium() {
  int in[2], out[2];
  // Commands go to the driver's standard input through in and answers come back through out. Both
  // pipes are close-on-exec, and the copies dup2 makes as descriptors 0 and 1 do not carry that
  // flag, so only those two reach python.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe2 failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const char* argv[] = {"/usr/bin/python3", kDriver, nullptr};
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The child's ends are closed in the parent, so an exiting driver shows as end of file in
  // ReadLine.
  to_driver_ = in[1];
  from_driver_ = out[0];
  if (rc != 0) throw std::runtime_error("cannot start the Chromium driver");
  // The driver sends the line ok once it has started; the 60 s allow for a slow start.
  const std::string ready = ReadLine(60s);
  if (ready != "ok") throw std::runtime_error("the Chromium driver did not start: " + ready);
}

Chromium::~Chromium() {
  if (to_driver_ >= 0) ::close(to_driver_);  // end of input: the driver ends Chromium
  if (pid_ > 0) {
    // The driver gets up to 200 × 50 ms = 10 s to exit on its own, checked without blocking; after
    // that it is killed and reaped.
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (from_driver_ >= 0) ::close(from_driver_);
}

// Answers come one line at a time. Bytes after the first newline stay in buffered_ for the next
// call, so a read that delivers two answers at once loses neither.
std::string Chromium::ReadLine(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto newline = buffered_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffered_.substr(0, newline);
      buffered_.erase(0, newline + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) throw std::runtime_error("the Chromium driver did not answer in time");
    pollfd wait{from_driver_, POLLIN, 0};
    // A poll that times out or is interrupted goes back to the deadline check, which throws once
    // the time is used up.
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(from_driver_, chunk, sizeof chunk);
    // Reading zero bytes means the driver closed its output.
    if (n <= 0) throw std::runtime_error("the Chromium driver ended");
    buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string Chromium::Command(const std::string& line) {
  WriteAll(to_driver_, line + "\n");
  std::string answer = ReadLine(60s);
  // rfind starting at 0 tests for a prefix: an answer such as error: x becomes the exception text
  // Chromium: x.
  if (answer.rfind("error: ", 0) == 0) throw std::runtime_error("Chromium: " + answer.substr(7));
  return answer;
}

void Chromium::Open(const std::string& url, int width, int height, double deviceScaleFactor) {
  std::ostringstream line;
  line << "open " << url << " " << width << " " << height << " " << deviceScaleFactor;
  Command(line.str());
}

std::string Chromium::Eval(const std::string& expression) {
  return Command("eval " + expression);
}

bool Chromium::WaitForValue(const std::string& expression, const std::string& json,
                            std::chrono::milliseconds timeout) {
  // The driver's JSON text is compared exactly, so json must be written the way the driver formats
  // it; the expression is polled every 20 ms.
  return WaitUntil([&] { return Eval(expression) == json; }, timeout, 20ms);
}

void Chromium::Touch(const std::string& type, const std::vector<TouchPoint>& points) {
  std::ostringstream line;
  line << "touch " << type << " [";
  // Builds a JSON array with commas only between items; for example, two points give
  // [{"id":1,"x":10,"y":20},{"id":2,"x":30,"y":40}].
  for (std::size_t i = 0; i < points.size(); ++i)
    line << (i ? "," : "") << "{\"id\":" << points[i].id << ",\"x\":" << points[i].x
         << ",\"y\":" << points[i].y << "}";
  line << "]";
  Command(line.str());
}

void Chromium::Screenshot(const std::string& path) {
  Command("screenshot " + path);
}

std::vector<std::string> ReadPairingLinks(const std::string& displayName) {
  XClient client(displayName);
  const auto main = WaitForWindow(client.get(), "Glidewisp", 30s);
  if (!main) throw std::runtime_error("the main window did not appear");
  // The address list: below the group captions, in the window's upper part.
  Display* display = client.get();
  // The pointer goes to the window's horizontal middle, 55 pixels below its top, and XTest then
  // presses and releases button 1 there.
  XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, main->x + main->width / 2,
               main->y + 55);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
  const auto window = WaitForWindow(display, "Connect a phone's browser", 20s);
  if (!window) throw std::runtime_error("the pairing window did not appear");
  // The process id in the file name keeps parallel test processes from sharing one screenshot.
  std::string shot = "/tmp/glidewisp-pairing-" + std::to_string(::getpid()) + ".png";
  // The window may still be drawing: read until its codes decode.
  CommandResult decoded;
  WaitUntil(
      [&] {
        if (!Screenshot(displayName, window->id, shot)) return false;
        decoded = RunCommand({"zbarimg", "-q", "--raw", shot}, displayName);
        return decoded.status == 0;
      },
      20s, 200ms);
  ::unlink(shot.c_str());
  // Closed as a window manager asks (the user has scanned), so that it covers nothing the test
  // clicks on afterwards.
  XEvent close{};
  // A WM_PROTOCOLS client message that carries WM_DELETE_WINDOW, with format 32 because its data
  // are longs.
  close.xclient.type = ClientMessage;
  close.xclient.window = window->id;
  close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  close.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window->id, False, NoEventMask, &close);
  XSync(display, False);
  WaitUntil([&] { return !FindWindow(display, "Connect a phone's browser"); }, 10s, 50ms);
  std::vector<std::string> links;
  std::istringstream lines(decoded.output);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("http://", 0) == 0) links.push_back(line);
  return links;
}

}  // namespace glidewisp::test
