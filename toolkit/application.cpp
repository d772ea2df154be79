// SPDX-License-Identifier: GPL-3.0-or-later
#include "toolkit/application.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>

#include "toolkit/callqueuesource.h"
#include "toolkit/dialogs.h"
#include "toolkit/forms.h"
#include "toolkit/guicallqueue.h"
#include "toolkit/resources.h"
#include "toolkit/stagetrace.h"

namespace glidewisp {

TApplication Application;

namespace {

// The mouse input facade's view of the GUI: the pointer as GDK sees it on our own connection,
// an event pass, GLib's monotonic clock, and a dialog for what a backend has to tell the user.
class TGtkMouseInputEnvironment final : public TMouseInputEnvironment {
 public:
  TPoint CursorPos() override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    gint x = 0, y = 0;
    gdk_display_get_pointer(display, nullptr, &x, &y, nullptr);
    stagetrace::MarkPointerRead();
    return {x, y};
  }
  void ProcessMessages() override { Application.ProcessMessages(); }
  std::int64_t NowMs() override { return g_get_monotonic_time() / 1000; }
  void Notice(const std::string& text) override { ShowNotice(text, mtWarning); }
};

TGtkMouseInputEnvironment gtk_mouse_environment;

// The X server went away (it was stopped, or the session ended): nothing can be shown or driven
// any more. End at once, without running exit-time clean-up against a dead connection while the
// listener thread is still running.
int LostDisplay(Display*) {
  std::fprintf(stderr, "glidewisp: lost the connection to the X display; exiting\n");
  std::_Exit(1);
}

#ifdef GLIDEWISP_STAGE_TRACE
// Notes when the GUI thread's poll returns (GuiWoke).
gint TracedPoll(GPollFD* fds, guint count, gint timeout) {
  const gint ready = g_poll(fds, count, timeout);
  stagetrace::MarkGuiPoll();
  return ready;
}
#endif

// SIGTERM (a session ending, `kill`) and SIGINT (Ctrl+C) end the program the way "Exit" does,
// from the main loop, so that the exit-time clean-up runs (held buttons are released).
gboolean TerminateOnSignal(gpointer) {
  Application.Terminate();
  return G_SOURCE_CONTINUE;
}

// Pixel sizes that GTK takes from the theme rather than from our designs: the room around a
// button's content, dialog spacing, scroll bars, and the stock icon sizes (dialog icons,
// button images). On a scaled screen they are multiplied as the designs are, starting from the
// theme's own values, so that buttons, dialogs and the address list's scroll bar keep their
// proportions at 192 dpi.
void ScaleThemeSizes(double factor) {
  const auto scaled = [factor](int value) { return std::to_string(int(value * factor + 0.5)); };
  // Unparented widgets of each kind, styled as the theme styles them.
  GtkWidget* button = gtk_button_new();
  GtkWidget* scrollbar = gtk_vscrollbar_new(nullptr);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GtkDialogFlags(0), GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, " ");
  GtkWidget* box = gtk_hbutton_box_new();
  for (GtkWidget* widget : {button, scrollbar, scroller, dialog, box}) g_object_ref_sink(widget);
  const struct {
    GtkWidget* widget;
    const char* owner;  // the class that declares the property
    const char* name;
  } sizes[] = {
      {button, "GtkWidget", "focus-line-width"},
      {button, "GtkWidget", "focus-padding"},
      {scrollbar, "GtkRange", "slider-width"},
      {scrollbar, "GtkRange", "stepper-size"},
      {scrollbar, "GtkRange", "trough-border"},
      {scroller, "GtkScrolledWindow", "scrollbar-spacing"},
      {dialog, "GtkDialog", "content-area-border"},
      {dialog, "GtkDialog", "button-spacing"},
      {dialog, "GtkDialog", "action-area-border"},
      {dialog, "GtkMessageDialog", "message-border"},
      {box, "GtkButtonBox", "child-min-width"},
      {box, "GtkButtonBox", "child-min-height"},
      {box, "GtkButtonBox", "child-internal-pad-x"},
      {box, "GtkButtonBox", "child-internal-pad-y"},
  };
  std::string rc = "gtk-icon-sizes = \"";
  // GTK's own sizes of its named icon sizes.
  for (const auto& [name, size] : {std::pair{"gtk-menu", 16},
                                   {"gtk-small-toolbar", 18},
                                   {"gtk-large-toolbar", 24},
                                   {"gtk-button", 20},
                                   {"gtk-dnd", 32},
                                   {"gtk-dialog", 48}})
    rc += std::string(name) + "=" + scaled(size) + "," + scaled(size) + ":";
  rc.back() = '"';
  rc += "\nstyle \"glidewisp-scaled\" {\n";
  for (const auto& size : sizes) {
    gtk_widget_ensure_style(size.widget);
    gint value = 0;
    gtk_widget_style_get(size.widget, size.name, &value, nullptr);
    rc += std::string("  ") + size.owner + "::" + size.name + " = " + scaled(value) + "\n";
  }
  for (const char* name : {"inner-border", "default-border"}) {
    GtkBorder* border = nullptr;
    gtk_widget_style_get(button, name, &border, nullptr);
    const GtkBorder b = border ? *border : GtkBorder{1, 1, 1, 1};  // GTK's default for both
    if (border) gtk_border_free(border);
    rc += std::string("  GtkButton::") + name + " = {" + scaled(b.left) + ", " + scaled(b.right) +
          ", " + scaled(b.top) + ", " + scaled(b.bottom) + "}\n";
  }
  const GtkStyle* buttonStyle = gtk_widget_get_style(button);
  rc +=
      "}\nstyle \"glidewisp-scaled-button\" {\n  xthickness = " + scaled(buttonStyle->xthickness) +
      "\n  ythickness = " + scaled(buttonStyle->ythickness) +
      "\n}\nclass \"GtkWidget\" style \"glidewisp-scaled\"\n"
      "class \"GtkButton\" style \"glidewisp-scaled-button\"\n";
  for (GtkWidget* widget : {button, scrollbar, scroller, dialog, box}) {
    gtk_widget_destroy(widget);
    g_object_unref(widget);
  }
  gtk_rc_parse_string(rc.c_str());
  gtk_rc_reset_styles(gtk_settings_get_default());
}

std::string MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace

std::string ErrorReportText(const std::string& message) {
  std::string text = message;
  if (text.empty() || text.back() != '.') text += '.';
  return text +
         "\n\nPress OK to ignore and risk data corruption.\nPress Abort to kill the program.";
}

bool TApplication::Initialize() {
  if (initialized_) return true;
  int argc = 0;
  char** argv = nullptr;
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    if (display && *display)
      std::fprintf(stderr,
                   "glidewisp: cannot open the X display \"%s\" named by DISPLAY; "
                   "is an X server running there?\n",
                   display);
    else
      std::fprintf(stderr,
                   "glidewisp: no X display: DISPLAY is not set. Glidewisp needs an X11 "
                   "desktop session (or Xwayland).\n");
    return false;
  }
  TGuiCallQueue& queue = GuiCallQueue();
  if (queue.WakeFd() < 0) {
    // Typically no free file descriptor: nothing could ever be handed to the GUI thread.
    std::fprintf(stderr, "glidewisp: cannot create the pipe that wakes the GUI thread: %s\n",
                 g_strerror(queue.WakeUpError()));
    return false;
  }
  XSetIOErrorHandler(LostDisplay);
  if (Scaled && ScaleFactor() != 1.0) ScaleThemeSizes(ScaleFactor());
  g_set_application_name(Title.c_str());
  GList* icons = nullptr;
  for (const char* size : {"16", "24", "32", "48", "256"}) {
    const std::string path = std::string("/glidewisp/icons/glidewisp-") + size + ".png";
    if (GdkPixbuf* icon = LoadPixbuf(path.c_str()).release()) icons = g_list_append(icons, icon);
  }
  gtk_window_set_default_icon_list(icons);
  g_list_free_full(icons, g_object_unref);
  // Nested loops (dialogs, event passes) iterate the same context, so they run queued calls too.
  AttachGuiCallQueue(queue);
#ifdef GLIDEWISP_STAGE_TRACE
  g_main_context_set_poll_func(nullptr, TracedPoll);
#endif
  g_unix_signal_add(SIGTERM, TerminateOnSignal, nullptr);
  g_unix_signal_add(SIGINT, TerminateOnSignal, nullptr);
  SetMouseInputEnvironment(&gtk_mouse_environment);
  initialized_ = true;
  return true;
}

// The desktop's chosen resolution (the Xft.dpi resource, which desktops set for high-density
// screens); 96 when none is set. The X server's own figure, derived from a physical screen size
// that virtual and many real screens report loosely, is not used.
double TApplication::ScaleFactor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return 1.0;
  const char* dpi = XGetDefault(GDK_DISPLAY_XDISPLAY(display), "Xft", "dpi");
  const double value = dpi ? g_ascii_strtod(dpi, nullptr) : 0;
  return value >= 24 && value <= 960 ? value / 96.0 : 1.0;
}

void TApplication::Run() {
  if (terminated_) return;  // ended by a signal during start-up
  if (TForm* form = MainForm()) form->Show();
  while (!terminated_) gtk_main_iteration_do(TRUE);
}

void TApplication::Terminate() {
  terminated_ = true;
  g_main_context_wakeup(nullptr);
}

void TApplication::ProcessMessages() {
  // Each iteration looks at what is pending and dispatches it; asking first would poll twice.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

void TApplication::HandleException(std::exception_ptr error) {
  if (ShowErrorReport(Title, ErrorReportText(MessageOf(error)))) {
    std::fflush(nullptr);
    std::_Exit(0);  // Abort: at once, whatever else is running
  }
}

void TApplication::DestroyForms() {
  while (!forms_.empty()) forms_.pop_back();
  SetMouseInputEnvironment(nullptr);
}

}  // namespace glidewisp
