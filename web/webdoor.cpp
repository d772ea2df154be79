// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/webdoor.h"

#include <cstdio>
#include <exception>

#include "unit1.h"
#include "web/pairing.h"

namespace glidewisp {

namespace {

constexpr const char* kListTooltip =
    "Click to connect a phone's browser: shows a QR code to scan with the phone";

// A click that selected no text opens the pairing window; dragging still selects an address.
gboolean OnListClick(GtkWidget* widget, GdkEventButton* event, gpointer door) {
  // Only the primary button opens the window. FALSE is returned on every path, so the text view
  // still handles the release and ends a selection normally.
  if (event->button != 1) return FALSE;
  GtkTextBuffer* text = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget));
  // A drag that selected text leaves the window closed, so an address can still be copied.
  if (gtk_text_buffer_get_has_selection(text)) return FALSE;
  static_cast<TWebDoor*>(door)->ShowConnectWindow();
  return FALSE;
}

// The text view puts its own I-beam on its text area when it is realised; a hand says "click".
void SetHandCursor(GtkWidget* widget, gpointer) {
  // The text window exists only once the view is realised; before that the realize handler sets
  // the cursor instead.
  GdkWindow* area = gtk_text_view_get_window(GTK_TEXT_VIEW(widget), GTK_TEXT_WINDOW_TEXT);
  if (!area) return;
  GdkCursor* hand = gdk_cursor_new_for_display(gtk_widget_get_display(widget), GDK_HAND2);
  gdk_window_set_cursor(area, hand);
  // The window holds its own reference to the cursor, so this one can be dropped at once.
  gdk_cursor_unref(hand);
}

}  // namespace

// The token is made first because the server is built with it. Any exception from the token, the
// server or Listen leaves server_ null and problem_ set.
TWebDoor::TWebDoor(TForm1& form, std::uint16_t port) : form_(form) {
  try {
    token_ = MakePairingToken();
    server_ = std::make_unique<TWebTouchpadServer>(
        token_,
        [this](std::span<const std::uint8_t> message) {
          try {
            // Web messages take the same path as other touch events. Exceptions are caught here so
            // they do not propagate into the server's signal handler.
            form_.TouchEventRead(message);
          } catch (const std::exception&) {
            // Rejected like a datagram that fails: nothing changes.
          }
        },
        [this](std::uint32_t sender) { return sender_rule_.Accept(sender); });
    server_->Listen(port);
  } catch (const std::exception& error) {
    server_.reset();
    problem_ = std::string("The phone's browser cannot connect: the web touchpad did not start (") +
               error.what() + ").";
    std::fprintf(stderr, "glidewisp: the web touchpad is off: %s\n", error.what());
  }

  GtkWidget* list = form_.Memo1.Widget();
  gtk_widget_set_tooltip_text(list, kListTooltip);
  click_handler_ = g_signal_connect(list, "button-release-event", G_CALLBACK(OnListClick), this);
  // Connected after the view's own handler, so the hand replaces the I-beam that realize sets.
  realize_handler_ = g_signal_connect_after(list, "realize", G_CALLBACK(SetHandCursor), nullptr);
  // An already realised view gets no more realize signals, so the cursor is set now.
  if (gtk_widget_get_realized(list)) SetHandCursor(list, nullptr);
}

TWebDoor::~TWebDoor() {
  GtkWidget* list = form_.Memo1.Widget();
  if (list) {
    g_signal_handler_disconnect(list, click_handler_);
    g_signal_handler_disconnect(list, realize_handler_);
  }
}

std::vector<std::string> TWebDoor::Links() const {
  std::vector<std::string> links;
  // With no server there are no links, so the window shows problem_ instead.
  if (!server_) return links;
  for (const std::string& address : form_.Memo1.Lines())
    if (!address.empty()) links.push_back(TouchpadLink(address, server_->Port(), token_));
  return links;
}

void TWebDoor::ShowConnectWindow() {
  // Links are computed on each call, so the window follows the addresses the list shows now.
  window_.Show(Links(), problem_, form_.Window());
}

}  // namespace glidewisp
