// SPDX-License-Identifier: GPL-3.0-or-later
// The component types that the window design instantiates beside GTK's own widgets:
//   GwForm      a top-level window whose close requests go through the form's OnClose
//   GwStack     a container whose children all take its whole area, later ones drawn on top
//   GwPicture   a picture drawn from an embedded PNG, stretched over its allocation, with alpha
//   GwTimer     a repeating timer (interval, enabled, "timer" signal)
//   GwTrayIcon  a notification-area icon with hint, picture, popup menu and "dbl-click" signal
//   GwUdpServer the UDP server component ("udp-read" signal, delivered on the GUI thread)
#pragma once

#include <gtk/gtk.h>

#include <exception>
#include <span>

#include "net/idudpserver.h"

G_BEGIN_DECLS

#define GW_TYPE_FORM (gw_form_get_type())
#define GW_TYPE_PICTURE (gw_picture_get_type())
#define GW_TYPE_TIMER (gw_timer_get_type())
#define GW_TYPE_TRAY_ICON (gw_tray_icon_get_type())
#define GW_TYPE_UDP_SERVER (gw_udp_server_get_type())

struct GwForm {
  GtkWindow parent;
};
struct GwFormClass {
  GtkWindowClass parent_class;
};
GType gw_form_get_type();

struct GwPicture;
GType gw_picture_get_type();

struct GwStack;
GType gw_stack_get_type();

struct GwTimer;
GType gw_timer_get_type();
gboolean gw_timer_get_enabled(GwTimer* timer);
void gw_timer_set_enabled(GwTimer* timer, gboolean enabled);

struct GwTrayIcon;
GType gw_tray_icon_get_type();
gboolean gw_tray_icon_get_visible(GwTrayIcon* icon);
void gw_tray_icon_set_visible(GwTrayIcon* icon, gboolean visible);
// Whether a notification area that can show the icon is there now.
gboolean gw_tray_icon_host_present(GwTrayIcon* icon);
GtkStatusIcon* gw_tray_icon_get_status_icon(GwTrayIcon* icon);

struct GwUdpServer;
GType gw_udp_server_get_type();
// Applies the recorded Active once the design has been read (binds and starts listening).
void gw_udp_server_loaded(GwUdpServer* server);
glidewisp::TIdUDPServer* gw_udp_server_get_server(GwUdpServer* server);

G_END_DECLS

namespace glidewisp {

// What the "udp-read" signal carries. A handler stores what it threw in `error`; the component
// rethrows it on the listener thread's behalf.
struct TUDPReadArgs {
  TIdUDPListenerThread* AThread;
  std::span<const std::uint8_t> AData;
  TIdSocketHandle* ABinding;
  std::exception_ptr error;
};

// Makes the component types known to the design reader.
void RegisterComponentTypes();

}  // namespace glidewisp
