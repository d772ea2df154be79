// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/forms.h"

#include <gdk/gdkx.h>
#include <gio/gio.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "toolkit/application.h"
#include "toolkit/components.h"

namespace glidewisp {

namespace {

// ---- handler trampolines: GTK calls these; they call the form's methods. A failure in a handler
// goes to the application's error report and never unwinds through GTK.

void RunGuarded(const std::function<void()>& call) {
  // Catching everything here keeps a C++ exception from unwinding through GTK's C frames; the
  // error report decides what happens next.
  try {
    call();
  } catch (...) {
    Application.HandleException(std::current_exception());
  }
}

void NotifyTrampoline(GObject* sender, gpointer data) {
  // data is the handler copy kept in the form's connected_ list, so it lives as long as the form
  // keeps its connections.
  auto* handler = static_cast<TNotifyEvent*>(data);
  RunGuarded([&] { (*handler)(sender); });
}

gboolean EventTrampoline(GtkWidget* sender, GdkEvent*, gpointer data) {
  NotifyTrampoline(G_OBJECT(sender), data);
  return FALSE;
}

// OnClick: the left button released over the control it was pressed on.
gboolean ClickTrampoline(GtkWidget* sender, GdkEventButton* event, gpointer data) {
  GtkAllocation area;
  gtk_widget_get_allocation(sender, &area);
  // The release counts as a click only within 0..width and 0..height of the control, so a press
  // dragged off before release is dropped, as is any button but the first.
  const bool inside =
      event->x >= 0 && event->y >= 0 && event->x < area.width && event->y < area.height;
  if (event->button == 1 && inside) NotifyTrampoline(G_OBJECT(sender), data);
  return FALSE;
}

void CloseTrampoline(GObject* sender, gpointer action, gpointer data) {
  auto* handler = static_cast<TCloseEvent*>(data);
  // action points at the TCloseAction local to TForm::Close; the handler writes its choice through
  // the reference and Close acts on it after the emit returns.
  RunGuarded([&] { (*handler)(sender, *static_cast<TCloseAction*>(action)); });
}

// The handler's failure travels back to the UDP server component, which hands it to the
// listener thread; it never reaches the error report.
void UdpReadTrampoline(GObject*, gpointer args, gpointer data) {
  auto* handler = static_cast<TUDPReadEvent*>(data);
  auto* read = static_cast<TUDPReadArgs*>(args);
  try {
    (*handler)(*read->AThread, read->AData, *read->ABinding);
  } catch (...) {
    // Kept in the args the emitter owns, which look at error once the emit returns.
    read->error = std::current_exception();
  }
}

// An EWMH window manager announces itself on the root window.
bool WindowManagerRunning(GdkScreen* screen) {
  return std::string_view(gdk_x11_screen_get_window_manager_name(screen)) != "unknown";
}

gboolean DeleteEvent(GtkWidget*, GdkEvent*, gpointer form) {
  RunGuarded([&] { static_cast<TForm*>(form)->Close(); });
  return TRUE;  // the form decides; GTK never destroys the window on its own
}

// Names of the objects in a design, in the order the design lists them.
std::vector<std::string> DesignOrder(const char* resource) {
  // A missing resource gives an empty list. The scan is textual: each "<object " tag is searched
  // up to its '>' for id="...", and a tag without an id is skipped.
  std::vector<std::string> names;
  GBytes* bytes = g_resources_lookup_data(resource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return names;
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  const std::string_view text(data, size);
  const std::string_view tag = "<object ";
  for (auto at = text.find(tag); at != std::string_view::npos; at = text.find(tag, at + 1)) {
    const auto end = text.find('>', at);
    const auto id = text.find("id=\"", at);
    if (id == std::string_view::npos || id > end) continue;
    const auto close = text.find('"', id + 4);
    names.emplace_back(text.substr(id + 4, close - id - 4));
  }
  g_bytes_unref(bytes);
  return names;
}

// Multiplies the design's pixel sizes by `factor` (designs are made for 96 dpi).
void ScaleWidget(GtkWidget* widget, double factor) {
  // -1 means no size request; only positive sizes are scaled, rounding half up, e.g. 75 px at
  // factor 1.25 gives int(93.75 + 0.5) = 94.
  int width = -1, height = -1;
  gtk_widget_get_size_request(widget, &width, &height);
  if (width > 0) width = int(width * factor + 0.5);
  if (height > 0) height = int(height * factor + 0.5);
  gtk_widget_set_size_request(widget, width, height);
  GtkWidget* parent = gtk_widget_get_parent(widget);
  // A child of a GtkFixed keeps its position in the parent's x and y child properties, which are
  // scaled like the sizes.
  if (parent && GTK_IS_FIXED(parent)) {
    gint x = 0, y = 0;
    gtk_container_child_get(GTK_CONTAINER(parent), widget, "x", &x, "y", &y, nullptr);
    gtk_fixed_move(GTK_FIXED(parent), widget, int(x * factor + 0.5), int(y * factor + 0.5));
  }
  if (GTK_IS_ALIGNMENT(widget)) {
    guint top, bottom, left, right;
    gtk_alignment_get_padding(GTK_ALIGNMENT(widget), &top, &bottom, &left, &right);
    auto s = [factor](guint v) { return guint(v * factor + 0.5); };
    gtk_alignment_set_padding(GTK_ALIGNMENT(widget), s(top), s(bottom), s(left), s(right));
  }
  // Recursion reaches every descendant, so one call on the window scales the whole design.
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) ScaleWidget(GTK_WIDGET(c->data), factor);
    g_list_free(children);
  }
}

}  // namespace

// ---- components

std::string TComponent::Name() const {
  // Only buildable objects carry the id the design gave them; anything else, or no object, has an
  // empty name.
  if (!object_ || !GTK_IS_BUILDABLE(object_)) return {};
  const gchar* name = gtk_buildable_get_name(GTK_BUILDABLE(object_));
  return name ? name : "";
}

bool TWinControl::Visible() const {
  return object_ && gtk_widget_get_visible(Widget());
}

void TWinControl::SetVisible(bool value) {
  if (value)
    gtk_widget_show(Widget());
  else
    gtk_widget_hide(Widget());
}

TPoint TWinControl::ClientToScreen(TPoint client) const {
  GtkWidget* widget = Widget();
  // The origin is the screen position of the widget's GdkWindow; a widget without its own window
  // draws in its parent's at its allocation offset, which is added. Unrealized, with no GdkWindow,
  // the origin stays 0,0.
  GdkWindow* window = gtk_widget_get_window(widget);
  gint x = 0, y = 0;
  if (window) gdk_window_get_origin(window, &x, &y);
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation area;
    gtk_widget_get_allocation(widget, &area);
    x += area.x;
    y += area.y;
  }
  return {static_cast<std::int32_t>(x + client.X), static_cast<std::int32_t>(y + client.Y)};
}

std::string TGroupBox::Caption() const {
  // A label widget set on the frame is read first; otherwise the frame's plain label text, empty
  // when it has none.
  GtkWidget* label = gtk_frame_get_label_widget(GTK_FRAME(Widget()));
  if (label && GTK_IS_LABEL(label)) return gtk_label_get_text(GTK_LABEL(label));
  const gchar* text = gtk_frame_get_label(GTK_FRAME(Widget()));
  return text ? text : "";
}

namespace {

// The height of one line of the text view's font, as the view lays its lines out.
int LineHeight(GtkWidget* view) {
  // "Xg" reaches both ascender and descender, so its pixel height is one laid-out line; the result
  // is at least 1, which keeps the divisions below from dividing by zero.
  GObjectPtr<PangoLayout> layout(gtk_widget_create_pango_layout(view, "Xg"));
  int width = 0, height = 0;
  pango_layout_get_pixel_size(layout.get(), &width, &height);
  return std::max(1, height);
}

// Keys for data kept on GObjects: the alignment's design bottom padding and the adjustment's last
// snapped value.
constexpr const char* kDesignPadding = "glidewisp-design-bottom-padding";
constexpr const char* kLastValue = "glidewisp-last-value";

// The scrolled window got its size: move what lies below its last whole line into the
// alignment's bottom padding. Measured against the design's padding, so it settles at once.
void FitWholeLines(GtkWidget* scroller, GtkAllocation* allocation, gpointer view) {
  // The scroller is expected inside a GtkAlignment; any other parent leaves the size untouched.
  GtkWidget* alignment = gtk_widget_get_parent(scroller);
  if (!GTK_IS_ALIGNMENT(alignment)) return;
  guint top, bottom, left, right;
  gtk_alignment_get_padding(GTK_ALIGNMENT(alignment), &top, &bottom, &left, &right);
  // Stored plus one, so that a padding of 0 is told apart from "not stored yet".
  const guint stored = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(alignment), kDesignPadding));
  const guint design = stored ? stored - 1 : bottom;
  if (!stored) g_object_set_data(G_OBJECT(alignment), kDesignPadding, GUINT_TO_POINTER(bottom + 1));
  const int frame = 2 * gtk_widget_get_style(scroller)->ythickness;
  const int room = allocation->height + int(bottom) - int(design) - frame;
  const int line = LineHeight(GTK_WIDGET(view));
  if (room < line) return;  // not even one line fits: leave the design as it is
  const guint wanted = design + guint(room % line);
  if (wanted != bottom)
    gtk_alignment_set_padding(GTK_ALIGNMENT(alignment), top, wanted, left, right);
}

// Scrolling ends on a line boundary, rounded in the direction it went.
void SnapToLines(GtkAdjustment* adjustment, gpointer view) {
  const double line = LineHeight(GTK_WIDGET(view));
  // The last snapped value is kept on the adjustment itself, allocated once and freed with it.
  auto* last = static_cast<double*>(g_object_get_data(G_OBJECT(adjustment), kLastValue));
  if (!last) {
    last = g_new0(double, 1);
    g_object_set_data_full(G_OBJECT(adjustment), kLastValue, last, g_free);
  }
  const double value = gtk_adjustment_get_value(adjustment);
  // Example with 17 px lines: moving down from 0 to 25 snaps to 34; moving back up to 30 snaps to
  // 17.
  double snapped =
      value >= *last ? std::ceil(value / line) * line : std::floor(value / line) * line;
  const double end =
      gtk_adjustment_get_upper(adjustment) - gtk_adjustment_get_page_size(adjustment);
  // The range end is upper minus page size, floored at 0 for content shorter than the view.
  snapped = std::clamp(snapped, gtk_adjustment_get_lower(adjustment), std::max(0.0, end));
  *last = snapped;
  if (snapped != value) gtk_adjustment_set_value(adjustment, snapped);
}

}  // namespace

// Line fitting needs a scrolled window as the memo's parent; otherwise only the plain binding is
// made. Both handlers get the text view, which they measure lines with.
void TMemo::Bind(GObject* object) {
  TWinControl::Bind(object);
  GtkWidget* scroller = gtk_widget_get_parent(GTK_WIDGET(object));
  if (!scroller || !GTK_IS_SCROLLED_WINDOW(scroller)) return;
  g_signal_connect(scroller, "size-allocate", G_CALLBACK(FitWholeLines), object);
  g_signal_connect(gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroller)),
                   "value-changed", G_CALLBACK(SnapToLines), object);
}

std::vector<std::string> TMemo::Lines() const {
  GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(Widget()));
  GtkTextIter start, end;
  gtk_text_buffer_get_bounds(buffer, &start, &end);
  GCharPtr text(gtk_text_buffer_get_text(buffer, &start, &end, FALSE));
  std::vector<std::string> lines;
  // Splits on '\n': "a\n\nb" gives a, empty, b; a trailing newline adds no empty last line and an
  // empty buffer gives no lines.
  std::string_view rest(text.get());
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    lines.emplace_back(rest.substr(0, nl));
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

void TMemo::SetLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(Widget())), text.c_str(), -1);
}

void TStaticText::Bind(GObject* object) {
  TWinControl::Bind(object);
  // The cursor needs the widget's GdkWindow, which exists only after realize, so a cursor set
  // earlier is applied then.
  g_signal_connect_swapped(
      object, "realize",
      G_CALLBACK(+[](gpointer self) { static_cast<TStaticText*>(self)->ApplyCursor(); }), this);
}

GtkWidget* TStaticText::Label() const {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(Widget()));
  // The caption lives in a GtkLabel child of the bin; without one, caption and colour calls find
  // nothing to change.
  return child && GTK_IS_LABEL(child) ? child : nullptr;
}

std::string TStaticText::Caption() const {
  GtkWidget* label = Label();
  return label ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

void TStaticText::SetFontColor(TColor color) {
  color_ = color;
  GtkWidget* label = Label();
  if (!label) return;
  if (color == TColor::clBlue) {
    // GdkColor is pixel, red, green, blue: full blue in both normal and hover states; any other
    // colour restores the theme's by passing null.
    GdkColor blue = {0, 0, 0, 0xFFFF};
    gtk_widget_modify_fg(label, GTK_STATE_NORMAL, &blue);
    gtk_widget_modify_fg(label, GTK_STATE_PRELIGHT, &blue);
  } else {
    gtk_widget_modify_fg(label, GTK_STATE_NORMAL, nullptr);
    gtk_widget_modify_fg(label, GTK_STATE_PRELIGHT, nullptr);
  }
}

void TStaticText::SetCursor(TCursor cursor) {
  cursor_ = cursor;
  ApplyCursor();
}

void TStaticText::ApplyCursor() {
  GdkWindow* window = object_ ? gtk_widget_get_window(Widget()) : nullptr;
  // Only a widget with its own GdkWindow gets a cursor; a no-window widget would change its
  // parent's.
  if (!window || !gtk_widget_get_has_window(Widget())) return;
  if (cursor_ == TCursor::crHandPoint) {
    GdkCursor* hand = gdk_cursor_new_for_display(gdk_window_get_display(window), GDK_HAND2);
    gdk_window_set_cursor(window, hand);
    gdk_cursor_unref(hand);
  } else {
    gdk_window_set_cursor(window, nullptr);
  }
}

bool TTimer::Enabled() const {
  return gw_timer_get_enabled(reinterpret_cast<GwTimer*>(object_));
}

void TTimer::SetEnabled(bool value) {
  gw_timer_set_enabled(reinterpret_cast<GwTimer*>(object_), value);
}

unsigned TTimer::Interval() const {
  guint interval = 0;
  g_object_get(object_, "interval", &interval, nullptr);
  return interval;
}

bool TTrayIcon::Visible() const {
  return gw_tray_icon_get_visible(reinterpret_cast<GwTrayIcon*>(object_));
}

void TTrayIcon::SetVisible(bool value) {
  gw_tray_icon_set_visible(reinterpret_cast<GwTrayIcon*>(object_), value);
}

bool TTrayIcon::HostPresent() const {
  return gw_tray_icon_host_present(reinterpret_cast<GwTrayIcon*>(object_));
}

bool TTrayIcon::Show() {
  SetVisible(true);
  GtkStatusIcon* icon = gw_tray_icon_get_status_icon(reinterpret_cast<GwTrayIcon*>(object_));
  // Returns whether the icon actually got embedded in a notification area; it is made visible
  // either way.
  return icon && gtk_status_icon_is_embedded(icon);
}

std::string TTrayIcon::Hint() const {
  gchar* hint = nullptr;
  g_object_get(object_, "hint", &hint, nullptr);
  // g_object_get hands back a copy; owned frees it after the returned string has been built from
  // it.
  GCharPtr owned(hint);
  return hint ? hint : "";
}

std::string TMenuItem::Caption() const {
  const gchar* label = gtk_menu_item_get_label(GTK_MENU_ITEM(object_));
  return label ? label : "";
}

TIdUDPServer* TIdUDPServerComponent::Server() const {
  return gw_udp_server_get_server(reinterpret_cast<GwUdpServer*>(object_));
}

// ---- forms

void TForm::LoadDesign(const char* resource, const char* formName, std::vector<TField> fields,
                       std::vector<THandlerEntry> handlers) {
  // Component types must be registered before the builder parses the design, so that their class
  // names resolve.
  RegisterComponentTypes();
  handlers_ = std::move(handlers);
  builder_.reset(gtk_builder_new());
  GError* error = nullptr;
  GBytes* design = g_resources_lookup_data(resource, G_RESOURCE_LOOKUP_FLAGS_NONE, &error);
  gsize size = 0;
  const gchar* text = design ? static_cast<const gchar*>(g_bytes_get_data(design, &size)) : "";
  // A missing resource or a parse failure both end in an exception carrying GError's message when
  // there is one.
  const bool read = design && gtk_builder_add_from_string(builder_.get(), text, size, &error);
  if (design) g_bytes_unref(design);
  if (!read) {
    std::string message = error ? error->message : "cannot read the window design";
    if (error) g_error_free(error);
    throw std::runtime_error(message);
  }
  window_ = GTK_WIDGET(gtk_builder_get_object(builder_.get(), formName));
  if (!window_) throw std::runtime_error(std::string("the design has no window ") + formName);
  // The design order is recorded before binding; Destroy walks it backwards and the UDP server
  // start below walks it forwards.
  for (const auto& name : DesignOrder(resource))
    if (GObject* object = gtk_builder_get_object(builder_.get(), name.c_str()))
      design_order_.push_back(object);

  for (const auto& field : fields) {
    GObject* object = gtk_builder_get_object(builder_.get(), field.name);
    if (!object) throw std::runtime_error(std::string("the design has no component ") + field.name);
    field.component->Bind(object);
  }
  // Each handler name in the design goes through ConnectSignal; names with no entry in handlers_
  // are collected, and the first one is reported only after all are connected.
  gtk_builder_connect_signals_full(builder_.get(), ConnectSignal, this);
  if (!unbound_.empty()) throw std::runtime_error("the design names no method " + unbound_[0]);
  // The window manager's close request goes through Close, the same path as the form's own close
  // requests.
  g_signal_connect(window_, "delete-event", G_CALLBACK(DeleteEvent), this);

  if (Application.Scaled && Application.ScaleFactor() != 1.0)
    ScaleWidget(window_, Application.ScaleFactor());

  // Loading has ended: components act on the settings they recorded.
  for (GObject* object : design_order_)
    if (G_TYPE_CHECK_INSTANCE_TYPE(object, GW_TYPE_UDP_SERVER))
      gw_udp_server_loaded(reinterpret_cast<GwUdpServer*>(object));

  // "create" is emitted last, once every component is bound, connected, scaled and started.
  g_signal_emit_by_name(window_, "create");
}

void TForm::ConnectSignal(GtkBuilder*, GObject* object, const gchar* signal, const gchar* handler,
                          GObject*, GConnectFlags, gpointer data) {
  TForm* form = static_cast<TForm*>(data);
  const THandler* found = nullptr;
  for (const auto& entry : form->handlers_)
    if (std::string_view(entry.name) == handler) found = &entry.handler;
  if (!found) {
    form->unbound_.emplace_back(handler);
    return;
  }
  // The handler is copied into connected_ and the signal gets a pointer into that copy; the
  // variant's alternative picks the trampoline, and for plain notify handlers the signal name
  // does.
  THandler& bound = form->connected_.emplace_back(*found);
  const std::string_view name(signal);
  GCallback callback = nullptr;
  if (std::holds_alternative<TCloseEvent>(bound)) {
    callback = G_CALLBACK(CloseTrampoline);
  } else if (std::holds_alternative<TUDPReadEvent>(bound)) {
    callback = G_CALLBACK(UdpReadTrampoline);
  } else if (name == "button-release-event") {
    callback = G_CALLBACK(ClickTrampoline);
  } else if (name == "enter-notify-event" || name == "leave-notify-event") {
    callback = G_CALLBACK(EventTrampoline);
  } else {
    callback = G_CALLBACK(NotifyTrampoline);
  }
  void* target = std::visit([](auto& h) -> void* { return &h; }, bound);
  g_signal_connect(object, signal, callback, target);
}

void TForm::Show() {
  GtkWindow* window = Window();
  GtkRequisition size;
  gtk_widget_size_request(window_, &size);
  GdkScreen* screen = gtk_window_get_screen(window);
  // Centred from the size request, e.g. a 300×200 window on a 1920×1080 screen goes to 810,440.
  const int x = (gdk_screen_get_width(screen) - size.width) / 2;
  const int y = (gdk_screen_get_height(screen) - size.height) / 2;
  gtk_window_move(window, x, y);
  // A window that the user or the window manager moved, then hidden, keeps that place, and GTK
  // does not ask for the centre again when its own record of the position has not changed:
  // the window would come back where it was left. Placing the hidden window itself settles it.
  GdkWindow* hidden = gtk_widget_get_mapped(window_) ? nullptr : gtk_widget_get_window(window_);
  if (hidden) gdk_window_move(hidden, x, y);
  gtk_widget_show(window_);
  gtk_window_present(window);
}

void TForm::Hide() {
  gtk_widget_hide(window_);
}

bool TForm::Visible() const {
  return window_ && gtk_widget_get_visible(window_);
}

TWindowState TForm::WindowState() const {
  GdkWindow* window = window_ ? gtk_widget_get_window(window_) : nullptr;
  const bool iconic = window && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED);
  return iconic ? wsMinimized : wsNormal;
}

void TForm::Close() {
  // Default action: the main form ends the application, any other form hides. The "close" handler
  // may change it through the pointer.
  TCloseAction action = Application.MainForm() == this ? caFree : caHide;
  g_signal_emit_by_name(window_, "close", &action);
  switch (action) {
    case caNone:
      break;
    case caHide:
      Hide();
      break;
    case caMinimize:
      // Without a window manager there is nothing to iconify to, so the form hides instead.
      if (WindowManagerRunning(gtk_window_get_screen(Window())))
        gtk_window_iconify(Window());
      else
        Hide();
      break;
    case caFree:
      // caFree on a form other than the main one only hides it.
      if (Application.MainForm() == this)
        Application.Terminate();
      else
        Hide();
      break;
  }
}

TForm::~TForm() {
  Destroy();
}

// Components are freed last-designed first. The UDP server stops delivering before anything is
// torn down, so no datagram reaches a handler of a half-destroyed form.
void TForm::Destroy() {
  // destroying_ makes repeated or nested calls return at once; a form that never loaded has no
  // builder and nothing to free.
  if (destroying_ || !builder_) return;
  destroying_ = true;
  for (GObject* object : design_order_)
    if (G_TYPE_CHECK_INSTANCE_TYPE(object, GW_TYPE_UDP_SERVER))
      if (auto* server = gw_udp_server_get_server(reinterpret_cast<GwUdpServer*>(object)))
        server->StopDelivery();
  for (auto it = design_order_.rbegin(); it != design_order_.rend(); ++it) {
    GObject* object = *it;
    // Only top-level widgets and menus are destroyed directly; other widgets go with the top-level
    // that contains them.
    if (GTK_IS_WIDGET(object)) {
      if (gtk_widget_is_toplevel(GTK_WIDGET(object)) || GTK_IS_MENU(object))
        gtk_widget_destroy(GTK_WIDGET(object));
    } else {
      // Non-widget objects are disposed so they let go of their resources before the builder's
      // references are dropped.
      g_object_run_dispose(object);
    }
  }
  window_ = nullptr;
  builder_.reset();
}

}  // namespace glidewisp
