// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/tray.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include "tests/support/xobserver.h"
#include "tests/support/xserver.h"

// The test's own environment, copied into each helper that BackgroundProcess starts.
extern char** environ;

namespace glidewisp::test {

namespace {

using Clock = std::chrono::steady_clock;

// Silences X errors for its scope: windows of other clients may vanish while they are read.
class QuietErrors {
 public:
  // Syncing before the handler changes sends errors from requests made before this scope to the
  // previous handler. Only errors raised inside the scope are then ignored: the handler returns 0
  // and does nothing.
  explicit QuietErrors(Display* display) : display_(display) {
    XSync(display_, False);
    previous_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  // Syncing again before the old handler comes back makes errors from requests sent inside the
  // scope arrive while the silent handler is still installed.
  ~QuietErrors() {
    XSync(display_, False);
    XSetErrorHandler(previous_);
  }
  QuietErrors(const QuietErrors&) = delete;
  QuietErrors& operator=(const QuietErrors&) = delete;

 private:
  Display* display_;
  // The handler that was in force when the scope began; the destructor puts it back.
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// Lets unique_ptr free Xlib-allocated buffers on every return path; null pointers are skipped.
struct XFreeDeleter {
  void operator()(void* data) const {
    if (data) XFree(data);
  }
};

// The 32-bit items of a window property (CARDINAL, ATOM, WINDOW...), empty when it is unset.
std::vector<unsigned long> Property(Display* display, Window window, const char* name) {
  // Fails soft: a failed read, an unset property or a format other than 32 all give an empty
  // vector.
  Atom type;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  std::vector<unsigned long> items;
  // Offset 0 and length 64 in 32-bit units, so at most 64 items are read; longer properties are
  // cut off and the remaining byte count in `after` is ignored.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 64, False,
                         AnyPropertyType, &type, &format, &count, &after, &raw) != Success)
    return items;
  // Takes ownership before the format check, so the buffer is also freed when its format is 8 or
  // 16.
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  if (data && format == 32) {
    // Xlib hands back format-32 items as C longs, one per item, so the buffer is read as unsigned
    // long and not as 32-bit words.
    const unsigned long* longs = reinterpret_cast<const unsigned long*>(data.get());
    items.assign(longs, longs + count);
  }
  return items;
}

// Reads a single unit only to learn whether the property exists: a missing property still returns
// Success, but with type None (0).
bool HasProperty(Display* display, Window window, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* raw = nullptr;
  const bool read =
      XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False,
                         AnyPropertyType, &type, &format, &count, &after, &raw) == Success;
  std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
  return read && type != 0;
}

// Compares res_class without regard to case, so "Trayer" and "trayer" both match. Both strings
// from XGetClassHint are freed whether or not they match.
bool ClassIs(Display* display, Window window, const char* className) {
  XClassHint hint{};
  if (!XGetClassHint(display, window, &hint)) return false;
  const bool match = hint.res_class && strcasecmp(hint.res_class, className) == 0;
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return match;
}

// Exact comparison with the window's WM_NAME; a window without a name never matches.
bool NameIs(Display* display, Window window, const std::string& name) {
  char* raw = nullptr;
  if (!XFetchName(display, window, &raw) || !raw) return false;
  std::unique_ptr<char, XFreeDeleter> text(raw);
  return name == text.get();
}

// Direct children only, as XQueryTree returns them (bottom to top in stacking order); empty when
// the query fails.
std::vector<Window> Children(Display* display, Window window) {
  Window root, parent, *children = nullptr;
  unsigned count = 0;
  std::vector<Window> list;
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return list;
  list.assign(children, children + count);
  if (children) XFree(children);
  return list;
}

// Depth-first search, each window tested before its children. It returns the first viewable window
// that has the name, carries _XEMBED_INFO, and is of class trayer or lies below a window of that
// class.
std::optional<WindowInfo> SearchTray(Display* display, Window window, const std::string& name,
                                     bool insideTray) {
  // `insideTray` is passed by value, so once set it covers this window's whole subtree but never
  // its siblings.
  insideTray = insideTray || ClassIs(display, window, "trayer");
  if (insideTray && NameIs(display, window, name) && HasProperty(display, window, "_XEMBED_INFO"))
    if (auto info = DescribeWindow(display, window); info && info->viewable) return info;
  for (Window child : Children(display, window))
    if (auto found = SearchTray(display, child, name, insideTray)) return found;
  return std::nullopt;
}

// Each caller gets its own connection, which XDisplayCloser closes when the pointer goes out of
// scope.
std::unique_ptr<Display, XDisplayCloser> Open(const std::string& displayName) {
  std::unique_ptr<Display, XDisplayCloser> display(XOpenDisplay(displayName.c_str()));
  if (!display) throw std::runtime_error("cannot open display " + displayName);
  return display;
}

}  // namespace

// The child gets the test's environment with every DISPLAY entry replaced by a single
// DISPLAY=displayName.
BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const std::string& displayName) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
  env.push_back("DISPLAY=" + displayName);
  std::vector<char*> args, envp;
  // These pointers point into `argv` and `env`, which stay alive until posix_spawnp returns; the
  // const_cast is needed only because the API takes char*.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin, stdout and stderr all go to /dev/null, so the helper's output never mixes with the
  // test's.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawnp searches PATH for argv[0]. On failure it returns an errno value, for example
  // ENOENT when the tool is not installed, and that becomes the thrown message.
  const int rc = posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

// Sends SIGTERM, then polls Running(), which also reaps the child, for up to 5 seconds. If the
// child is still alive it sends SIGKILL and waits with a blocking waitpid, so no zombie is left.
BackgroundProcess::~BackgroundProcess() {
  if (!Running()) return;
  ::kill(pid_, SIGTERM);
  if (!WaitUntil([&] { return !Running(); }, std::chrono::seconds(5))) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// waitpid with WNOHANG returns 0 while the child runs, and its pid (or -1) once it is gone. Any
// non-zero result latches `ended_`, so a reaped pid is never waited on again.
bool BackgroundProcess::Running() {
  if (!ended_ && ::waitpid(pid_, nullptr, WNOHANG) != 0) ended_ = true;
  return !ended_;
}

// The helper starts in the member initializer, before any polling. The constructor then checks
// every 5 ms who owns _NET_SYSTEM_TRAY_S0, and stops early if trayer exits.
Trayer::Trayer(const std::string& displayName, std::chrono::milliseconds timeout)
    : process_({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request",
                "--height", "32", "--transparent", "false"},
               displayName) {
  auto display = Open(displayName);
  const Atom selection = XInternAtom(display.get(), "_NET_SYSTEM_TRAY_S0", False);
  WaitUntil(
      [&] {
        owner_ = XGetSelectionOwner(display.get(), selection);
        return owner_ != 0 || !process_.Running();
      },
      timeout, std::chrono::milliseconds(5));
  // Zero (None) means the wait timed out or trayer exited before taking the selection. The result
  // of WaitUntil is not needed because this check covers both cases.
  if (!owner_) throw std::runtime_error("trayer did not take the tray selection (installed?)");
}

// Ready means the root's _NET_SUPPORTING_WM_CHECK names a window that carries the same property. A
// value left behind by a window that is gone fails the second read, because that read errors and
// comes back empty.
Openbox::Openbox(const std::string& displayName, std::chrono::milliseconds timeout)
    : process_({"openbox", "--sm-disable"}, displayName) {
  auto display = Open(displayName);
  const Window root = DefaultRootWindow(display.get());
  const bool ready = WaitUntil(
      [&] {
        // A fresh silent scope on every poll, because check[0] may name a window that no longer
        // exists.
        QuietErrors quiet(display.get());
        const auto check = Property(display.get(), root, "_NET_SUPPORTING_WM_CHECK");
        return (!check.empty() &&
                !Property(display.get(), check[0], "_NET_SUPPORTING_WM_CHECK").empty()) ||
               !process_.Running();
      },
      timeout, std::chrono::milliseconds(5));
  // `ready` is also true when openbox has exited, so Running() is checked again here.
  if (!ready || !process_.Running())
    throw std::runtime_error("openbox did not come up (installed?)");
}

// Errors are silenced for the whole walk, since the tray's windows can appear and vanish while it
// runs.
std::optional<WindowInfo> FindTrayIcon(_XDisplay* display, const std::string& name) {
  QuietErrors quiet(display);
  return SearchTray(display, DefaultRootWindow(display), name, false);
}

// Looks only at direct children of the root. A window is returned when it is override-redirect and
// viewable, its first _NET_WM_PID item equals `pid`, and one of its window types is the wanted
// atom.
std::optional<WindowInfo> FindPopup(_XDisplay* display, pid_t pid, const std::string& type) {
  QuietErrors quiet(display);
  // With only_if_exists False, a type name nobody uses still yields an atom; it simply never
  // matches.
  const Atom wanted = XInternAtom(display, ("_NET_WM_WINDOW_TYPE_" + type).c_str(), False);
  for (Window window : Children(display, DefaultRootWindow(display))) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes)) continue;
    if (!attributes.override_redirect || attributes.map_state != IsViewable) continue;
    const auto owner = Property(display, window, "_NET_WM_PID");
    if (owner.empty() || owner[0] != static_cast<unsigned long>(pid)) continue;
    for (unsigned long atom : Property(display, window, "_NET_WM_WINDOW_TYPE"))
      if (atom == wanted) return DescribeWindow(display, window);
  }
  return std::nullopt;
}

std::optional<WindowInfo> OpenIconMenu(_XDisplay* display, const std::string& displayName,
                                       const WindowInfo& icon, pid_t pid,
                                       std::chrono::milliseconds timeout) {
  // Moves the pointer to the icon's centre, relative to the icon window (16,16 for a 32×32 icon),
  // and presses button 3. Any error text from RunTool returns nullopt without waiting for a menu.
  if (!RunTool({"xdotool", "mousemove", "--window", std::to_string(icon.id),
                std::to_string(icon.width / 2), std::to_string(icon.height / 2), "click", "3"},
               displayName)
           .empty())
    return std::nullopt;
  std::optional<WindowInfo> menu;
  // Polls every 20 ms, and the assignment keeps the menu found on the last poll.
  WaitUntil([&] { return (menu = FindPopup(display, pid, "POPUP_MENU")).has_value(); }, timeout,
            std::chrono::milliseconds(20));
  return menu;
}

std::vector<std::uint32_t> Capture(_XDisplay* display, unsigned long window, int x, int y,
                                   int width, int height) {
  std::vector<std::uint32_t> pixels;
  // A zero or negative size returns empty before any request is sent to the server.
  if (width <= 0 || height <= 0) return pixels;
  // XGetImage fails, with an X error, when the rectangle falls outside the window or the window is
  // not viewable; the error is silenced and the result is empty.
  QuietErrors quiet(display);
  XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return pixels;
  // Row-major order: pixel (column, row) sits at row * width + column, which is the index
  // CountGlyphs uses.
  pixels.reserve(static_cast<size_t>(width) * height);
  // The mask keeps the low 24 bits, the 0xRRGGBB part of each pixel.
  for (int row = 0; row < height; ++row)
    for (int column = 0; column < width; ++column)
      pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, column, row) & 0xFFFFFF));
  XDestroyImage(image);
  return pixels;
}

// A column holds ink when any of its pixels has luminance below 128. Every change from a blank
// column to an inked one starts a new run, and the runs are counted.
int CountGlyphs(_XDisplay* display, unsigned long window, int margin) {
  const auto info = DescribeWindow(display, window);
  if (!info || !info->viewable) return 0;
  // A window no more than 2 * margin wide gives width ≤ 0, so Capture returns empty and the count
  // is 0.
  const int width = info->width - 2 * margin;
  const int height = info->height - 2 * margin;
  const auto pixels = Capture(display, window, margin, margin, width, height);
  if (pixels.empty()) return 0;
  int runs = 0;
  bool inRun = false;
  for (int column = 0; column < width; ++column) {
    bool ink = false;
    // Stops reading a column at its first dark pixel.
    for (int row = 0; row < height && !ink; ++row) {
      const std::uint32_t p = pixels[static_cast<size_t>(row) * width + column];
      // Integer luminance with weights 299/587/114 out of 1000: grey 0x808080 gives 128 (not ink),
      // 0x7F7F7F gives 127 (ink), and pure red 0xFF0000 gives 76 (ink).
      const unsigned luminance =
          (((p >> 16) & 0xFF) * 299 + ((p >> 8) & 0xFF) * 587 + (p & 0xFF) * 114) / 1000;
      ink = luminance < 128;
    }
    // Columns that go ink, ink, blank, ink give 2 runs: only the first column of each run adds to
    // the count.
    if (ink && !inRun) ++runs;
    inRun = ink;
  }
  return runs;
}

// The ICCCM close message: type WM_PROTOCOLS, with the WM_DELETE_WINDOW atom in l[0] and a
// timestamp in l[1]. With an empty event mask, XSendEvent delivers it to the client that created
// the window.
void SendDeleteRequest(_XDisplay* display, unsigned long window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  // Flushes and waits, so the server has taken the event before this returns.
  XSync(display, False);
}

}  // namespace glidewisp::test
