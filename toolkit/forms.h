// SPDX-License-Identifier: GPL-3.0-or-later
// Forms read from a stored design: the design (a GtkBuilder file embedded in the program) creates
// every component, sets its properties and names the handler of each event; the form binds those
// names to its methods. Fields of a form are thin handles on the components.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <list>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "input/mouseinputintf.h"
#include "net/idudpserver.h"
#include "toolkit/resources.h"

namespace glidewisp {

using TObject = GObject;

enum TCloseAction { caNone, caHide, caFree, caMinimize };
enum TWindowState { wsNormal, wsMinimized };

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& CloseAction)>;
using THandler = std::variant<TNotifyEvent, TCloseEvent, TUDPReadEvent>;

// A method of `form` as an event handler.
template <class F>
THandler Method(F* form, void (F::*method)(TObject*)) {
  return TNotifyEvent([form, method](TObject* sender) { (form->*method)(sender); });
}
template <class F>
THandler Method(F* form, void (F::*method)(TObject*, TCloseAction&)) {
  return TCloseEvent(
      [form, method](TObject* sender, TCloseAction& action) { (form->*method)(sender, action); });
}
template <class F>
THandler Method(F* form, void (F::*method)(TIdUDPListenerThread&, std::span<const std::uint8_t>,
                                           TIdSocketHandle&)) {
  return TUDPReadEvent(
      [form, method](TIdUDPListenerThread& thread, std::span<const std::uint8_t> data,
                     TIdSocketHandle& binding) { (form->*method)(thread, data, binding); });
}

enum class TColor { clDefault, clBlue };
enum class TCursor { crDefault, crHandPoint };

// A component of a form's design.
class TComponent {
 public:
  virtual ~TComponent() = default;
  virtual void Bind(GObject* object) { object_ = object; }
  GObject* Handle() const { return object_; }
  std::string Name() const;

 protected:
  GObject* object_ = nullptr;
};

// A visible control.
class TWinControl : public TComponent, public TControl {
 public:
  GtkWidget* Widget() const { return GTK_WIDGET(object_); }
  bool Visible() const;
  void SetVisible(bool value);
  TPoint ClientToScreen(TPoint client) const override;
};

class TImage : public TWinControl {};
class TSpeedButton : public TWinControl {};

class TGroupBox : public TWinControl {
 public:
  std::string Caption() const;
};

// A multi-line text box; Lines replaces its whole text.
// Inside a scrolled window that sits in an alignment (the design's box), the memo shows whole
// lines only: the alignment's bottom padding takes what is left below the last whole line, and
// scrolling stops on line boundaries.
class TMemo : public TWinControl {
 public:
  void Bind(GObject* object) override;
  std::vector<std::string> Lines() const;
  void SetLines(const std::vector<std::string>& lines);
  void Clear() { SetLines({}); }
};

// A text label that can light up: font colour and mouse cursor.
class TStaticText : public TWinControl {
 public:
  void Bind(GObject* object) override;
  std::string Caption() const;
  TColor FontColor() const { return color_; }
  void SetFontColor(TColor color);
  TCursor Cursor() const { return cursor_; }
  void SetCursor(TCursor cursor);

 private:
  void ApplyCursor();
  GtkWidget* Label() const;
  TColor color_ = TColor::clDefault;
  TCursor cursor_ = TCursor::crDefault;
};

class TTimer : public TComponent {
 public:
  bool Enabled() const;
  void SetEnabled(bool value);
  unsigned Interval() const;
};

class TTrayIcon : public TComponent {
 public:
  bool Visible() const;
  void SetVisible(bool value);
  // Puts the icon into the notification area; true when a tray has embedded it.
  bool Show();
  // Whether the desktop has a notification area that can show the icon now.
  bool HostPresent() const;
  std::string Hint() const;
};

class TPopupMenu : public TComponent {};

class TMenuItem : public TComponent {
 public:
  std::string Caption() const;
};

class TIdUDPServerComponent : public TComponent {
 public:
  TIdUDPServer* Server() const;
};

class TForm {
 public:
  TForm() = default;
  virtual ~TForm();
  TForm(const TForm&) = delete;
  TForm& operator=(const TForm&) = delete;

  // Shows the window centred on the screen and brings it to the front.
  void Show();
  void Hide();
  // A close request: OnClose decides what happens (the main form's default ends the program).
  // caMinimize iconifies the window; with no window manager, which alone could iconify it and
  // give it back, it hides the window instead.
  void Close();
  bool Visible() const;
  TWindowState WindowState() const;
  GtkWindow* Window() const { return GTK_WINDOW(window_); }

 protected:
  struct TField {
    const char* name;
    TComponent* component;
  };
  struct THandlerEntry {
    const char* name;
    THandler handler;
  };
  // Reads the design `resource`, whose top-level window is `formName`: creates the components,
  // binds `fields` and the named handlers, scales to the screen, tells the components that
  // loading has ended (the UDP server binds here), then runs the form's OnCreate handler.
  void LoadDesign(const char* resource, const char* formName, std::vector<TField> fields,
                  std::vector<THandlerEntry> handlers);

 private:
  static void ConnectSignal(GtkBuilder* builder, GObject* object, const gchar* signal,
                            const gchar* handler, GObject* connect_object, GConnectFlags flags,
                            gpointer form);
  void Destroy();

  GObjectPtr<GtkBuilder> builder_;
  GtkWidget* window_ = nullptr;
  std::vector<GObject*> design_order_;  // every named object, in the order of the design
  std::vector<THandlerEntry> handlers_;
  std::list<THandler> connected_;
  std::vector<std::string> unbound_;
  bool destroying_ = false;
};

}  // namespace glidewisp
