// SPDX-License-Identifier: GPL-3.0-or-later
// A desktop around the program for tests: a notification area (trayer), a window manager
// (openbox), and ways to find and read what the program puts on the screen there.
//
//   glidewisp::test::XvfbServer server;
//   glidewisp::test::Trayer tray(server.DisplayName());        // ready: owns the tray selection
//   auto icon = glidewisp::test::FindTrayIcon(client.get(), "Glidewisp");
//   auto menu = glidewisp::test::FindPopup(client.get(), program.Pid(), "POPUP_MENU");
//   glidewisp::test::CountGlyphs(client.get(), menu->id);   // 4 for "Exit"
//
// Declare a tray or window manager after the X server, so it ends before the server does.
// Nothing here depends on GoogleTest; failures are thrown as std::runtime_error.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/program.h"

struct _XDisplay;

namespace glidewisp::test {

// A helper program on a display for the life of the scope; terminated and reaped at its end.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const std::string& displayName);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// trayer, an XEmbed notification area along the bottom edge, right-aligned, 32 pixels high.
// Ready when constructed: it owns the _NET_SYSTEM_TRAY_S0 selection.
class Trayer {
 public:
  explicit Trayer(const std::string& displayName,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10));
  unsigned long SelectionOwner() const { return owner_; }

 private:
  BackgroundProcess process_;
  unsigned long owner_ = 0;
};

// openbox with its default configuration. Ready when constructed: it has announced itself on
// the root window (_NET_SUPPORTING_WM_CHECK).
class Openbox {
 public:
  explicit Openbox(const std::string& displayName,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  BackgroundProcess process_;
};

// The viewable window named `name` that is embedded in trayer's notification area: it carries
// _XEMBED_INFO and lies inside a window of trayer's class.
std::optional<WindowInfo> FindTrayIcon(_XDisplay* display, const std::string& name);

// The viewable override-redirect window of process `pid` whose _NET_WM_WINDOW_TYPE is
// _NET_WM_WINDOW_TYPE_<type> ("POPUP_MENU", "TOOLTIP"...).
std::optional<WindowInfo> FindPopup(_XDisplay* display, pid_t pid, const std::string& type);

// Right-clicks the middle of a tray icon and waits for the popup menu of process `pid`.
std::optional<WindowInfo> OpenIconMenu(
    _XDisplay* display, const std::string& displayName, const WindowInfo& icon, pid_t pid,
    std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The pixels of a rectangle of a viewable window, 0xRRGGBB row by row; empty when the window
// cannot be read.
std::vector<std::uint32_t> Capture(_XDisplay* display, unsigned long window, int x, int y,
                                   int width, int height);

// Reads dark text on a light ground: the number of runs of pixel columns that hold dark
// pixels, `margin` pixels of frame left out on every side. Glyphs of a short word in the
// default font stand apart, so this counts its letters ("Exit" gives 4, "Glidewisp" 9).
int CountGlyphs(_XDisplay* display, unsigned long window, int margin = 3);

// A close request as a window manager sends it: WM_PROTOCOLS / WM_DELETE_WINDOW.
void SendDeleteRequest(_XDisplay* display, unsigned long window);

}  // namespace glidewisp::test
