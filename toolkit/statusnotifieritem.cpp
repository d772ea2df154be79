// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/statusnotifieritem.h"

#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <vector>

#include "input/sessionbus.h"

namespace glidewisp {

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";

constexpr const char* kItemInterface = R"xml(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

GVariant* NoPixmaps() {
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
}

// The item protocol's picture: 32-bit ARGB pixels in network byte order, row by row.
GVariant* Pixmaps(GdkPixbuf* picture) {
  if (!picture) return NoPixmaps();
  const int width = gdk_pixbuf_get_width(picture), height = gdk_pixbuf_get_height(picture);
  const int channels = gdk_pixbuf_get_n_channels(picture);
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const guchar* pixels = gdk_pixbuf_get_pixels(picture);
  std::vector<guchar> argb;
  argb.reserve(std::size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      argb.insert(argb.end(), {channels == 4 ? p[3] : guchar(255), p[0], p[1], p[2]});
    }
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
  GVariant* entry = g_variant_new("(ii@ay)", width, height, data);
  return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), &entry, 1);
}

}  // namespace

struct TStatusNotifierItem::TState : TBusObject<TState> {
  std::function<void()> activate;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* connection = nullptr;
  guint watch = 0;
  guint object = 0;
  guint owner = 0;
  bool hostPresent = false;
  bool shown = false;
  bool named = false;  // owns its bus name
  std::string busName;
  std::string title;
  GdkPixbuf* picture = nullptr;
  GtkMenu* menu = nullptr;
  DbusmenuServer* menuServer = nullptr;

  ~TState() {
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    if (owner) g_bus_unown_name(owner);
    if (watch) g_bus_unwatch_name(watch);
    if (object) g_dbus_connection_unregister_object(connection, object);
    if (menuServer) g_object_unref(menuServer);
    if (connection) g_object_unref(connection);
    if (picture) g_object_unref(picture);
    if (menu) g_object_unref(menu);
  }

  void Begin() {
    static unsigned instances = 0;
    busName = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-" +
              std::to_string(++instances);
    if (SessionBusKnown()) g_bus_get(G_BUS_TYPE_SESSION, cancellable, OnBus, Weak());
  }

  static void OnBus(GObject*, GAsyncResult* result, gpointer data) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    auto self = Lock(data);
    FreeWeak(data);
    if (!self || !bus) {
      if (bus) g_object_unref(bus);
      return;
    }
    self->connection = bus;
    static const GDBusInterfaceVTable vtable = {OnCall, OnGetProperty, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemInterface, nullptr);
    self->object = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable,
                                                     self->Weak(), FreeWeak, nullptr);
    g_dbus_node_info_unref(node);
    self->watch = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                 OnWatcherAppeared, OnWatcherVanished, self->Weak(),
                                                 FreeWeak);
  }

  static void OnWatcherAppeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto self = Lock(data);
    if (!self) return;
    self->hostPresent = true;
    // A host that comes (or comes back) learns of an item that is shown.
    if (self->named) self->Register();
    self->Update();
  }

  static void OnWatcherVanished(GDBusConnection*, const gchar*, gpointer data) {
    if (auto self = Lock(data)) self->hostPresent = false;
  }

  void Update() {
    if (!connection) return;
    if (shown && hostPresent && !owner) {
      BuildMenu();
      owner = g_bus_own_name_on_connection(connection, busName.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
                                           OnNameAcquired, OnNameLost, Weak(), FreeWeak);
    } else if (!shown && owner) {
      // The host forgets an item whose name goes away.
      g_bus_unown_name(owner);
      owner = 0;
      named = false;
    }
  }

  static void OnNameAcquired(GDBusConnection*, const gchar*, gpointer data) {
    auto self = Lock(data);
    if (!self) return;
    self->named = true;
    self->Register();
  }

  static void OnNameLost(GDBusConnection*, const gchar*, gpointer data) {
    if (auto self = Lock(data)) self->named = false;
  }

  void Register() {
    g_dbus_connection_call(connection, kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", busName.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable, nullptr, nullptr);
  }

  // The popup menu's items, mirrored once; choosing one activates the item of the popup menu.
  void BuildMenu() {
    if (menuServer || !menu) return;
    menuServer = dbusmenu_server_new(kMenuPath);
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();
    GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
    for (GList* c = children; c; c = c->next) {
      if (!GTK_IS_MENU_ITEM(c->data) || GTK_IS_SEPARATOR_MENU_ITEM(c->data)) continue;
      GtkMenuItem* source = GTK_MENU_ITEM(c->data);
      DbusmenuMenuitem* item = dbusmenu_menuitem_new();
      const gchar* label = gtk_menu_item_get_label(source);
      dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label ? label : "");
      g_signal_connect_data(
          item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
          G_CALLBACK(+[](DbusmenuMenuitem*, guint, gpointer chosen) {
            gtk_menu_item_activate(GTK_MENU_ITEM(chosen));
          }),
          g_object_ref(source), [](gpointer chosen, GClosure*) { g_object_unref(chosen); },
          GConnectFlags(0));
      dbusmenu_menuitem_child_append(root, item);
      g_object_unref(item);
    }
    g_list_free(children);
    dbusmenu_server_set_root(menuServer, root);
    g_object_unref(root);
  }

  void Emit(const char* signal, GVariant* parameters = nullptr) {
    if (connection && named)
      g_dbus_connection_emit_signal(connection, nullptr, kItemPath, "org.kde.StatusNotifierItem",
                                    signal, parameters, nullptr);
  }

  static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                     gpointer data) {
    g_dbus_method_invocation_return_value(invocation, nullptr);
    auto self = Lock(data);
    if (!self) return;
    const std::string name = method;
    if (name == "Activate") {
      if (self->activate) self->activate();
    } else if (name == "ContextMenu" && self->menu) {
      gtk_widget_show_all(GTK_WIDGET(self->menu));
      gtk_menu_popup(self->menu, nullptr, nullptr, nullptr, nullptr, 0,
                     gtk_get_current_event_time());
    }
  }

  static GVariant* OnGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar* property, GError**, gpointer data) {
    auto self = Lock(data);
    if (!self) return nullptr;
    const std::string name = property;
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(g_get_prgname() ? g_get_prgname() : "");
    if (name == "Title") return g_variant_new_string(self->title.c_str());
    if (name == "Status") return g_variant_new_string("Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap") return Pixmaps(self->picture);
    if (name == "OverlayIconPixmap" || name == "AttentionIconPixmap") return NoPixmaps();
    if (name == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", NoPixmaps(), self->title.c_str(), "");
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(kMenuPath);
    return g_variant_new_string("");  // the icon names and the movie: none
  }
};

TStatusNotifierItem::TStatusNotifierItem(std::function<void()> activate)
    : state_(std::make_shared<TState>()) {
  state_->activate = std::move(activate);
  state_->Begin();
}

TStatusNotifierItem::~TStatusNotifierItem() = default;

bool TStatusNotifierItem::HostPresent() const {
  return state_->hostPresent;
}

void TStatusNotifierItem::SetShown(bool shown) {
  state_->shown = shown;
  state_->Update();
}

void TStatusNotifierItem::SetTitle(const std::string& title) {
  state_->title = title;
  state_->Emit("NewTitle");
  state_->Emit("NewToolTip");
}

void TStatusNotifierItem::SetPicture(GdkPixbuf* picture) {
  if (state_->picture) g_object_unref(state_->picture);
  state_->picture = picture ? GDK_PIXBUF(g_object_ref(picture)) : nullptr;
  state_->Emit("NewIcon");
}

void TStatusNotifierItem::SetMenu(GtkMenu* menu) {
  if (state_->menu) g_object_unref(state_->menu);
  state_->menu = menu ? GTK_MENU(g_object_ref(menu)) : nullptr;
}

}  // namespace glidewisp
