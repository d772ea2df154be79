// SPDX-License-Identifier: GPL-3.0-or-later
// The "Connect a phone's browser" window: for each listed address a QR code of the web
// touchpad's link, the link as selectable text, and one line on what to do.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "toolkit/resources.h"

namespace glidewisp {

// The QR code of `text` as a picture: `module` pixels a module, with the standard quiet zone of
// four modules; null when the text cannot be encoded.
GObjectPtr<GdkPixbuf> QrCodePicture(const std::string& text, int module);

class TConnectWindow {
 public:
  TConnectWindow() = default;
  ~TConnectWindow();
  TConnectWindow(const TConnectWindow&) = delete;
  TConnectWindow& operator=(const TConnectWindow&) = delete;

  // Shows the window (or brings it to the front) with one code per link. `problem`, when not
  // empty, says why the touchpad cannot be reached and takes the codes' place.
  void Show(const std::vector<std::string>& links, const std::string& problem, GtkWindow* parent);
  GtkWindow* Window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }

 private:
  GtkWidget* window_ = nullptr;
};

}  // namespace glidewisp
