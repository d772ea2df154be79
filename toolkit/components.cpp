// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/components.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <string>

#include "toolkit/guicallqueue.h"
#include "toolkit/resources.h"
#include "toolkit/statusnotifieritem.h"

using glidewisp::GObjectPtr;

// ---------------------------------------------------------------------------------------------
// GwForm: close requests (the window manager's WM_DELETE_WINDOW among them) never destroy the
// window here; the form object decides what a close does.

G_DEFINE_TYPE(GwForm, gw_form, GTK_TYPE_WINDOW)

static guint form_window_state_change_signal = 0;

static void gw_form_init(GwForm*) {}

// Only leaving or entering the iconic state is a change of the form's WindowState; hiding and
// showing (withdrawn) are not.
static gboolean gw_form_window_state_event(GtkWidget* widget, GdkEventWindowState* event) {
  if (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)
    g_signal_emit(widget, form_window_state_change_signal, 0);
  return FALSE;
}

static void gw_form_class_init(GwFormClass* klass) {
  GTK_WIDGET_CLASS(klass)->window_state_event = gw_form_window_state_event;
  g_signal_new("close", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
               g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
  g_signal_new("create", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
               g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
  form_window_state_change_signal =
      g_signal_new("window-state-change", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                   nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

// ---------------------------------------------------------------------------------------------
// GwPicture: a windowless widget, so pictures stacked in one place blend through their alpha.

struct GwPicture {
  GtkWidget parent;
  gchar* resource;
  gboolean proportional;
  GdkPixbuf* source;
  GdkPixbuf* scaled;     // cache for the current allocation
  gboolean large_tried;  // the "@2x" render was looked for
};
struct GwPictureClass {
  GtkWidgetClass parent_class;
};

G_DEFINE_TYPE(GwPicture, gw_picture, GTK_TYPE_WIDGET)

enum { PICTURE_PROP_0, PICTURE_PROP_RESOURCE, PICTURE_PROP_PROPORTIONAL };

static void gw_picture_init(GwPicture* self) {
  gtk_widget_set_has_window(GTK_WIDGET(self), FALSE);
  self->resource = nullptr;
  self->proportional = FALSE;
  self->source = nullptr;
  self->scaled = nullptr;
  self->large_tried = FALSE;
}

static void gw_picture_drop_scaled(GwPicture* self) {
  if (self->scaled) g_object_unref(self->scaled);
  self->scaled = nullptr;
}

static void gw_picture_set_resource(GwPicture* self, const gchar* resource) {
  g_free(self->resource);
  self->resource = g_strdup(resource);
  if (self->source) g_object_unref(self->source);
  self->source = nullptr;
  self->large_tried = FALSE;
  gw_picture_drop_scaled(self);
  if (resource && *resource) self->source = glidewisp::LoadPixbuf(resource).release();
  gtk_widget_queue_draw(GTK_WIDGET(self));
}

static void gw_picture_set_property(GObject* object, guint id, const GValue* value,
                                    GParamSpec* pspec) {
  GwPicture* self = reinterpret_cast<GwPicture*>(object);
  switch (id) {
    case PICTURE_PROP_RESOURCE:
      gw_picture_set_resource(self, g_value_get_string(value));
      break;
    case PICTURE_PROP_PROPORTIONAL:
      self->proportional = g_value_get_boolean(value);
      gw_picture_drop_scaled(self);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gw_picture_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GwPicture* self = reinterpret_cast<GwPicture*>(object);
  switch (id) {
    case PICTURE_PROP_RESOURCE:
      g_value_set_string(value, self->resource);
      break;
    case PICTURE_PROP_PROPORTIONAL:
      g_value_set_boolean(value, self->proportional);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gw_picture_finalize(GObject* object) {
  GwPicture* self = reinterpret_cast<GwPicture*>(object);
  g_free(self->resource);
  if (self->source) g_object_unref(self->source);
  gw_picture_drop_scaled(self);
  G_OBJECT_CLASS(gw_picture_parent_class)->finalize(object);
}

static void gw_picture_size_request(GtkWidget*, GtkRequisition* requisition) {
  // A picture takes the room its container gives it.
  requisition->width = 1;
  requisition->height = 1;
}

// A picture drawn larger than its source (on a scaled screen) switches, once, to the render at
// twice the size that lies beside it ("x.png" and "x@2x.png"), so that it is never enlarged.
static void gw_picture_prefer_large(GwPicture* self, const GtkAllocation& area) {
  if (self->large_tried || !self->source || !self->resource) return;
  const double w = gdk_pixbuf_get_width(self->source), h = gdk_pixbuf_get_height(self->source);
  const bool enlarged = self->proportional ? std::min(area.width / w, area.height / h) > 1
                                           : area.width > w || area.height > h;
  if (!enlarged) return;
  self->large_tried = TRUE;
  std::string path = self->resource;
  const auto extension = path.rfind(".png");
  if (extension == std::string::npos) return;
  path.insert(extension, "@2x");
  if (GdkPixbuf* large = glidewisp::LoadPixbuf(path.c_str()).release()) {
    g_object_unref(self->source);
    self->source = large;
    gw_picture_drop_scaled(self);
  }
}

static gboolean gw_picture_expose(GtkWidget* widget, GdkEventExpose* event) {
  GwPicture* self = reinterpret_cast<GwPicture*>(widget);
  if (!self->source || !gtk_widget_is_drawable(widget)) return FALSE;
  GtkAllocation area;
  gtk_widget_get_allocation(widget, &area);
  gw_picture_prefer_large(self, area);
  int width = area.width;
  int height = area.height;
  if (self->proportional) {
    const int w = gdk_pixbuf_get_width(self->source);
    const int h = gdk_pixbuf_get_height(self->source);
    const double scale = std::min(1.0, std::min(double(area.width) / w, double(area.height) / h));
    width = std::max(1, int(w * scale + 0.5));
    height = std::max(1, int(h * scale + 0.5));
  }
  if (width <= 0 || height <= 0) return FALSE;
  if (!self->scaled || gdk_pixbuf_get_width(self->scaled) != width ||
      gdk_pixbuf_get_height(self->scaled) != height) {
    gw_picture_drop_scaled(self);
    self->scaled = gdk_pixbuf_scale_simple(self->source, width, height, GDK_INTERP_HYPER);
  }
  if (!self->scaled) return FALSE;
  cairo_t* cr = gdk_cairo_create(gtk_widget_get_window(widget));
  gdk_cairo_region(cr, event->region);
  cairo_clip(cr);
  gdk_cairo_set_source_pixbuf(cr, self->scaled, area.x + (area.width - width) / 2,
                              area.y + (area.height - height) / 2);
  cairo_paint(cr);
  cairo_destroy(cr);
  return FALSE;
}

static void gw_picture_class_init(GwPictureClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = gw_picture_set_property;
  object_class->get_property = gw_picture_get_property;
  object_class->finalize = gw_picture_finalize;
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->size_request = gw_picture_size_request;
  widget_class->expose_event = gw_picture_expose;
  g_object_class_install_property(
      object_class, PICTURE_PROP_RESOURCE,
      g_param_spec_string("resource", "Resource", "Path of the embedded PNG", nullptr,
                          G_PARAM_READWRITE));
  g_object_class_install_property(
      object_class, PICTURE_PROP_PROPORTIONAL,
      g_param_spec_boolean("proportional", "Proportional",
                           "Keep the aspect ratio and never enlarge (else stretch to fill)", FALSE,
                           G_PARAM_READWRITE));
}

// ---------------------------------------------------------------------------------------------
// GwStack: every child takes the whole area, drawn in the order the design lists them, so the
// first lies at the bottom and later ones are drawn over it.

struct GwStack {
  GtkFixed parent;
};
struct GwStackClass {
  GtkFixedClass parent_class;
};

G_DEFINE_TYPE(GwStack, gw_stack, GTK_TYPE_FIXED)

static void gw_stack_init(GwStack*) {}

static void gw_stack_size_request(GtkWidget* widget, GtkRequisition* requisition) {
  requisition->width = requisition->height = 0;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c; c = c->next) {
    GtkRequisition child;
    gtk_widget_size_request(GTK_WIDGET(c->data), &child);
    requisition->width = std::max(requisition->width, child.width);
    requisition->height = std::max(requisition->height, child.height);
  }
  g_list_free(children);
}

static void gw_stack_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  gtk_widget_set_allocation(widget, allocation);
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c; c = c->next) {
    GtkAllocation area = *allocation;
    gtk_widget_size_allocate(GTK_WIDGET(c->data), &area);
  }
  g_list_free(children);
}

static void gw_stack_class_init(GwStackClass* klass) {
  GtkWidgetClass* widget_class = GTK_WIDGET_CLASS(klass);
  widget_class->size_request = gw_stack_size_request;
  widget_class->size_allocate = gw_stack_size_allocate;
}

// ---------------------------------------------------------------------------------------------
// GwTimer: switching it off and on again discards the running period and starts a fresh one.

struct GwTimer {
  GObject parent;
  guint interval;
  gboolean enabled;
  guint source;
};
struct GwTimerClass {
  GObjectClass parent_class;
};

G_DEFINE_TYPE(GwTimer, gw_timer, G_TYPE_OBJECT)

enum { TIMER_PROP_0, TIMER_PROP_INTERVAL, TIMER_PROP_ENABLED };
static guint timer_signal = 0;

static gboolean gw_timer_tick(gpointer data) {
  g_signal_emit(G_OBJECT(data), timer_signal, 0);
  return G_SOURCE_CONTINUE;
}

static void gw_timer_restart(GwTimer* self) {
  if (self->source) g_source_remove(self->source);
  self->source = 0;
  if (self->enabled && self->interval > 0)
    self->source = g_timeout_add(self->interval, gw_timer_tick, self);
}

gboolean gw_timer_get_enabled(GwTimer* timer) {
  return timer->enabled;
}

void gw_timer_set_enabled(GwTimer* timer, gboolean enabled) {
  enabled = enabled ? TRUE : FALSE;
  if (timer->enabled == enabled) return;
  timer->enabled = enabled;
  gw_timer_restart(timer);
}

static void gw_timer_init(GwTimer* self) {
  self->interval = 1000;
  self->enabled = TRUE;
  self->source = 0;
}

static void gw_timer_set_property(GObject* object, guint id, const GValue* value,
                                  GParamSpec* pspec) {
  GwTimer* self = reinterpret_cast<GwTimer*>(object);
  switch (id) {
    case TIMER_PROP_INTERVAL:
      self->interval = g_value_get_uint(value);
      gw_timer_restart(self);
      break;
    case TIMER_PROP_ENABLED:
      gw_timer_set_enabled(self, g_value_get_boolean(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gw_timer_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GwTimer* self = reinterpret_cast<GwTimer*>(object);
  switch (id) {
    case TIMER_PROP_INTERVAL:
      g_value_set_uint(value, self->interval);
      break;
    case TIMER_PROP_ENABLED:
      g_value_set_boolean(value, self->enabled);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gw_timer_constructed(GObject* object) {
  gw_timer_restart(reinterpret_cast<GwTimer*>(object));
  G_OBJECT_CLASS(gw_timer_parent_class)->constructed(object);
}

static void gw_timer_dispose(GObject* object) {
  GwTimer* self = reinterpret_cast<GwTimer*>(object);
  if (self->source) g_source_remove(self->source);
  self->source = 0;
  self->enabled = FALSE;
  G_OBJECT_CLASS(gw_timer_parent_class)->dispose(object);
}

static void gw_timer_class_init(GwTimerClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = gw_timer_set_property;
  object_class->get_property = gw_timer_get_property;
  object_class->constructed = gw_timer_constructed;
  object_class->dispose = gw_timer_dispose;
  g_object_class_install_property(
      object_class, TIMER_PROP_INTERVAL,
      g_param_spec_uint("interval", "Interval", "Milliseconds between ticks", 0, G_MAXUINT, 1000,
                        G_PARAM_READWRITE));
  g_object_class_install_property(
      object_class, TIMER_PROP_ENABLED,
      g_param_spec_boolean("enabled", "Enabled", "Whether the timer ticks", TRUE,
                           G_PARAM_READWRITE));
  timer_signal = g_signal_new("timer", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr,
                              nullptr, g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

// ---------------------------------------------------------------------------------------------
// GwTrayIcon: a status icon in the XEmbed notification area. Releasing the right button over it
// opens its popup menu; a double click with the left button raises "dbl-click". Where no XEmbed
// tray is but a StatusNotifierItem host is, it shows there instead, and the host's activation
// raises "dbl-click".

struct GwTrayIcon {
  GObject parent;
  GtkStatusIcon* icon;
  GtkMenu* menu;
  gchar* hint;
  gchar* resource;  // the icon's picture; "-<size>.png" beside it holds renders per size
  glidewisp::TStatusNotifierItem* item;
};
struct GwTrayIconClass {
  GObjectClass parent_class;
};

G_DEFINE_TYPE(GwTrayIcon, gw_tray_icon, G_TYPE_OBJECT)

enum {
  TRAY_PROP_0,
  TRAY_PROP_HINT,
  TRAY_PROP_ICON_RESOURCE,
  TRAY_PROP_POPUP_MENU,
  TRAY_PROP_VISIBLE
};
static guint tray_dbl_click_signal = 0;

static gboolean gw_tray_icon_pressed(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  if (event->type == GDK_2BUTTON_PRESS && event->button == 1)
    g_signal_emit(G_OBJECT(data), tray_dbl_click_signal, 0);
  return FALSE;
}

// The menu opens at the pointer (turned to fit on the screen), where the button was released.
static gboolean gw_tray_icon_released(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
  GwTrayIcon* self = static_cast<GwTrayIcon*>(data);
  if (event->button == 3 && self->menu) {
    gtk_widget_show_all(GTK_WIDGET(self->menu));
    gtk_menu_popup(self->menu, nullptr, nullptr, nullptr, nullptr, event->button, event->time);
    return TRUE;
  }
  return FALSE;
}

// The notification area gives the icon a square of `size` pixels: the render made for that size
// ("tray.png" → "tray-28.png"), else the next larger render (or the picture) scaled down to it.
// Left alone, GTK would squeeze or stretch the one picture into every size.
static gboolean gw_tray_icon_size_changed(GtkStatusIcon* icon, gint size, gpointer data) {
  GwTrayIcon* self = static_cast<GwTrayIcon*>(data);
  if (!self->resource || size <= 0) return FALSE;
  const std::string base = self->resource;
  const auto extension = base.rfind(".png");
  if (extension == std::string::npos) return FALSE;
  GObjectPtr<GdkPixbuf> pixbuf;
  for (int n = size; !pixbuf && n <= 2 * size; ++n) {
    std::string path = base.substr(0, extension);
    path += '-';
    path += std::to_string(n);
    path += ".png";
    pixbuf = glidewisp::LoadPixbuf(path.c_str());
  }
  if (!pixbuf) pixbuf = glidewisp::LoadPixbuf(self->resource);
  if (!pixbuf) return FALSE;
  if (gdk_pixbuf_get_width(pixbuf.get()) != size || gdk_pixbuf_get_height(pixbuf.get()) != size)
    pixbuf.reset(gdk_pixbuf_scale_simple(pixbuf.get(), size, size, GDK_INTERP_BILINEAR));
  gtk_status_icon_set_from_pixbuf(icon, pixbuf.get());
  return TRUE;
}

static void gw_tray_icon_init(GwTrayIcon* self) {
  self->icon = gtk_status_icon_new();
  gtk_status_icon_set_visible(self->icon, FALSE);
  self->menu = nullptr;
  self->hint = nullptr;
  self->resource = nullptr;
  self->item =
      new glidewisp::TStatusNotifierItem([self] { g_signal_emit(self, tray_dbl_click_signal, 0); });
  g_signal_connect(self->icon, "size-changed", G_CALLBACK(gw_tray_icon_size_changed), self);
  g_signal_connect(self->icon, "button-press-event", G_CALLBACK(gw_tray_icon_pressed), self);
  g_signal_connect(self->icon, "button-release-event", G_CALLBACK(gw_tray_icon_released), self);
}

// An XEmbed notification area owns the manager selection of the icon's screen.
static bool gw_tray_icon_xembed_present(GwTrayIcon* self) {
  GdkScreen* screen = gtk_status_icon_get_screen(self->icon);
  GdkDisplay* display = gdk_screen_get_display(screen);
  gchar* selection = g_strdup_printf("_NET_SYSTEM_TRAY_S%d", gdk_screen_get_number(screen));
  const Atom atom = gdk_x11_get_xatom_by_name_for_display(display, selection);
  g_free(selection);
  return XGetSelectionOwner(GDK_DISPLAY_XDISPLAY(display), atom) != None;
}

gboolean gw_tray_icon_get_visible(GwTrayIcon* icon) {
  return icon->icon && gtk_status_icon_get_visible(icon->icon);
}

void gw_tray_icon_set_visible(GwTrayIcon* icon, gboolean visible) {
  if (!icon->icon) return;
  gtk_status_icon_set_visible(icon->icon, visible);
  icon->item->SetShown(visible && !gw_tray_icon_xembed_present(icon));
}

gboolean gw_tray_icon_host_present(GwTrayIcon* icon) {
  return icon->icon && (gw_tray_icon_xembed_present(icon) || icon->item->HostPresent());
}

GtkStatusIcon* gw_tray_icon_get_status_icon(GwTrayIcon* icon) {
  return icon->icon;
}

static void gw_tray_icon_set_property(GObject* object, guint id, const GValue* value,
                                      GParamSpec* pspec) {
  GwTrayIcon* self = reinterpret_cast<GwTrayIcon*>(object);
  switch (id) {
    case TRAY_PROP_HINT:
      g_free(self->hint);
      self->hint = g_value_dup_string(value);
      gtk_status_icon_set_tooltip_text(self->icon, self->hint);
      // The title names the icon's window, which lets a tray (and a test) tell icons apart.
      gtk_status_icon_set_title(self->icon, self->hint);
      self->item->SetTitle(self->hint ? self->hint : "");
      break;
    case TRAY_PROP_ICON_RESOURCE: {
      g_free(self->resource);
      self->resource = g_value_dup_string(value);
      GObjectPtr<GdkPixbuf> pixbuf = glidewisp::LoadPixbuf(self->resource);
      gtk_status_icon_set_from_pixbuf(self->icon, pixbuf.get());
      self->item->SetPicture(pixbuf.get());
      break;
    }
    case TRAY_PROP_POPUP_MENU:
      if (self->menu) g_object_unref(self->menu);
      self->menu = GTK_MENU(g_value_dup_object(value));
      self->item->SetMenu(self->menu);
      break;
    case TRAY_PROP_VISIBLE:
      gw_tray_icon_set_visible(self, g_value_get_boolean(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gw_tray_icon_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GwTrayIcon* self = reinterpret_cast<GwTrayIcon*>(object);
  switch (id) {
    case TRAY_PROP_HINT:
      g_value_set_string(value, self->hint);
      break;
    case TRAY_PROP_ICON_RESOURCE:
      g_value_set_string(value, self->resource);
      break;
    case TRAY_PROP_POPUP_MENU:
      g_value_set_object(value, self->menu);
      break;
    case TRAY_PROP_VISIBLE:
      g_value_set_boolean(value, gw_tray_icon_get_visible(self));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gw_tray_icon_dispose(GObject* object) {
  GwTrayIcon* self = reinterpret_cast<GwTrayIcon*>(object);
  if (self->icon) {
    gtk_status_icon_set_visible(self->icon, FALSE);
    g_signal_handlers_disconnect_by_data(self->icon, self);
    g_object_unref(self->icon);
    self->icon = nullptr;
  }
  delete self->item;
  self->item = nullptr;
  if (self->menu) g_object_unref(self->menu);
  self->menu = nullptr;
  G_OBJECT_CLASS(gw_tray_icon_parent_class)->dispose(object);
}

static void gw_tray_icon_finalize(GObject* object) {
  g_free(reinterpret_cast<GwTrayIcon*>(object)->hint);
  g_free(reinterpret_cast<GwTrayIcon*>(object)->resource);
  G_OBJECT_CLASS(gw_tray_icon_parent_class)->finalize(object);
}

static void gw_tray_icon_class_init(GwTrayIconClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = gw_tray_icon_set_property;
  object_class->get_property = gw_tray_icon_get_property;
  object_class->dispose = gw_tray_icon_dispose;
  object_class->finalize = gw_tray_icon_finalize;
  g_object_class_install_property(
      object_class, TRAY_PROP_HINT,
      g_param_spec_string("hint", "Hint", "Tooltip", nullptr, G_PARAM_READWRITE));
  g_object_class_install_property(
      object_class, TRAY_PROP_ICON_RESOURCE,
      g_param_spec_string("icon-resource", "Icon resource", "Path of the embedded PNG", nullptr,
                          G_PARAM_READWRITE));
  g_object_class_install_property(
      object_class, TRAY_PROP_POPUP_MENU,
      g_param_spec_object("popup-menu", "Popup menu", "Menu opened by the right button",
                          GTK_TYPE_MENU, G_PARAM_READWRITE));
  g_object_class_install_property(
      object_class, TRAY_PROP_VISIBLE,
      g_param_spec_boolean("visible", "Visible", "In the notification area", FALSE,
                           G_PARAM_READWRITE));
  tray_dbl_click_signal =
      g_signal_new("dbl-click", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                   g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

// ---------------------------------------------------------------------------------------------
// GwUdpServer: the design sets DefaultPort and Active; Active is applied once the whole design
// has been read (gw_udp_server_loaded).

struct GwUdpServer {
  GObject parent;
  glidewisp::TIdUDPServer* server;
};
struct GwUdpServerClass {
  GObjectClass parent_class;
};

G_DEFINE_TYPE(GwUdpServer, gw_udp_server, G_TYPE_OBJECT)

enum { UDP_PROP_0, UDP_PROP_DEFAULT_PORT, UDP_PROP_ACTIVE };
static guint udp_read_signal = 0;

static void gw_udp_server_init(GwUdpServer* self) {
  self->server = new glidewisp::TIdUDPServer(glidewisp::GuiCallQueue());
  self->server->BeginLoading();
  self->server->OnUDPRead = [self](glidewisp::TIdUDPListenerThread& AThread,
                                   std::span<const std::uint8_t> AData,
                                   glidewisp::TIdSocketHandle& ABinding) {
    glidewisp::TUDPReadArgs args{&AThread, AData, &ABinding, nullptr};
    g_signal_emit(self, udp_read_signal, 0, &args);
    if (args.error) std::rethrow_exception(args.error);
  };
}

void gw_udp_server_loaded(GwUdpServer* server) {
  if (server->server) server->server->Loaded();
}

glidewisp::TIdUDPServer* gw_udp_server_get_server(GwUdpServer* server) {
  return server->server;
}

static void gw_udp_server_set_property(GObject* object, guint id, const GValue* value,
                                       GParamSpec* pspec) {
  GwUdpServer* self = reinterpret_cast<GwUdpServer*>(object);
  switch (id) {
    case UDP_PROP_DEFAULT_PORT:
      self->server->DefaultPort = static_cast<std::uint16_t>(g_value_get_uint(value));
      break;
    case UDP_PROP_ACTIVE:
      self->server->SetActive(g_value_get_boolean(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gw_udp_server_get_property(GObject* object, guint id, GValue* value,
                                       GParamSpec* pspec) {
  GwUdpServer* self = reinterpret_cast<GwUdpServer*>(object);
  switch (id) {
    case UDP_PROP_DEFAULT_PORT:
      g_value_set_uint(value, self->server ? self->server->DefaultPort : 0);
      break;
    case UDP_PROP_ACTIVE:
      g_value_set_boolean(value, self->server && self->server->Active());
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void gw_udp_server_dispose(GObject* object) {
  GwUdpServer* self = reinterpret_cast<GwUdpServer*>(object);
  delete self->server;  // deactivates: stops and joins the listener thread
  self->server = nullptr;
  G_OBJECT_CLASS(gw_udp_server_parent_class)->dispose(object);
}

static void gw_udp_server_class_init(GwUdpServerClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = gw_udp_server_set_property;
  object_class->get_property = gw_udp_server_get_property;
  object_class->dispose = gw_udp_server_dispose;
  g_object_class_install_property(
      object_class, UDP_PROP_DEFAULT_PORT,
      g_param_spec_uint("default-port", "Default port", "Port of the default binding", 0, 65535, 0,
                        G_PARAM_READWRITE));
  g_object_class_install_property(
      object_class, UDP_PROP_ACTIVE,
      g_param_spec_boolean("active", "Active", "Listening", FALSE, G_PARAM_READWRITE));
  udp_read_signal =
      g_signal_new("udp-read", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST, 0, nullptr, nullptr,
                   g_cclosure_marshal_VOID__POINTER, G_TYPE_NONE, 1, G_TYPE_POINTER);
}

namespace glidewisp {

void RegisterComponentTypes() {
  g_type_ensure(GW_TYPE_FORM);
  g_type_ensure(GW_TYPE_PICTURE);
  g_type_ensure(gw_stack_get_type());
  g_type_ensure(GW_TYPE_TIMER);
  g_type_ensure(GW_TYPE_TRAY_ICON);
  g_type_ensure(GW_TYPE_UDP_SERVER);
}

}  // namespace glidewisp
