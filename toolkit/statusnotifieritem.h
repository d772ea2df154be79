// SPDX-License-Identifier: GPL-3.0-or-later
// The tray icon as a StatusNotifierItem on the session bus, for desktops whose notification area
// is not an XEmbed tray (GNOME with its AppIndicator extension, KDE Plasma on Wayland): the same
// picture and tooltip, the popup menu's items through the D-Bus menu protocol, and activation
// (the host's click) in place of the double-click.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace glidewisp {

class TStatusNotifierItem {
 public:
  // Starts watching for a host (the StatusNotifierWatcher) when a session bus is known; never
  // starts a bus of its own. `activate` runs when the host activates the item.
  explicit TStatusNotifierItem(std::function<void()> activate);
  ~TStatusNotifierItem();
  TStatusNotifierItem(const TStatusNotifierItem&) = delete;
  TStatusNotifierItem& operator=(const TStatusNotifierItem&) = delete;

  // Whether a host is there to show the item.
  bool HostPresent() const;
  // Registered with the host while shown; gone from it while hidden.
  void SetShown(bool shown);
  void SetTitle(const std::string& title);
  void SetPicture(GdkPixbuf* picture);
  // The menu offered through the host; its items are activated when chosen there.
  void SetMenu(GtkMenu* menu);

  struct TState;

 private:
  std::shared_ptr<TState> state_;
};

}  // namespace glidewisp
