// SPDX-License-Identifier: GPL-3.0-or-later
#include "input/portalmouseinput.h"

#include <gio/gio.h>

#include <deque>
#include <string_view>
#include <utility>

#include "input/sessionbus.h"

namespace glidewisp {

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr guint32 kPointerDevice = 2;
constexpr guint32 kVerticalAxis = 0;
constexpr guint32 kUserCancelled = 1;
// Creating the session and choosing its devices ask the user nothing: a portal that takes
// longer is taken as not answering. Starting shows the consent dialog, so it may take a while.
constexpr guint kSetupTimeoutMs = 10000;
constexpr guint kConsentTimeoutMs = 120000;

bool Set(const char* value) {
  return value && *value;
}

// A Request object path as the portal makes it: the caller's unique name without the colon,
// dots as underscores, then the token.
std::string RequestPath(const char* uniqueName, const std::string& token) {
  std::string sender = uniqueName[0] == ':' ? uniqueName + 1 : uniqueName;
  for (char& c : sender)
    if (c == '.') c = '_';
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

bool MeansMissing(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
}

GVariant* NoOptions() {
  return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}

}  // namespace

bool IsWaylandSession(const char* sessionType, const char* waylandDisplay) {
  return (sessionType && std::string_view(sessionType) == "wayland") || Set(waylandDisplay);
}

std::string PortalFallbackMessage(TPortalFailure failure) {
  std::string what;
  std::string remedy =
      "allow the request when Glidewisp starts next time, or choose an X11 "
      "session when you log in.";
  switch (failure) {
    case TPortalFailure::Missing:
      what =
          "This desktop has no remote desktop portal, which Glidewisp needs to move the "
          "pointer on Wayland.";
      remedy =
          "install the desktop portal of your desktop (such as xdg-desktop-portal-gnome or "
          "xdg-desktop-portal-kde) and start Glidewisp again, or choose an X11 session "
          "when you log in.";
      break;
    case TPortalFailure::Refused:
      what = "The desktop refused Glidewisp control of the pointer.";
      break;
    case TPortalFailure::Declined:
      what = "The request to let Glidewisp control the pointer was declined.";
      break;
    case TPortalFailure::NoAnswer:
      what = "The desktop did not answer Glidewisp's request to control the pointer.";
      break;
    case TPortalFailure::Ended:
      what = "The desktop ended Glidewisp's control of the pointer.";
      break;
  }
  return what + "\n\nOnly X programs will follow the phone's touches now; Wayland windows and " +
         "the desktop itself will not.\n\nFor full control, " + remedy;
}

// The session's life on the GUI thread's main loop.
struct TPortalMouseInput::TSession : TBusObject<TSession> {
  enum class TStage { Connecting, Creating, Selecting, Starting, Started, FellBack };

  TStage stage = TStage::Connecting;
  GCancellable* cancellable = g_cancellable_new();
  GDBusConnection* connection = nullptr;
  std::string handle;   // the session's object path
  std::string request;  // the Request object path awaited
  guint responseSubscription = 0;
  guint closedSubscription = 0;
  guint timer = 0;
  unsigned tokens = 0;
  std::deque<std::pair<const char*, GVariant*>> queue;  // calls not yet sent, oldest first
  bool inFlight = false;

  ~TSession() {
    Quiet();
    Flush();
    DropQueue();
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    if (connection) g_object_unref(connection);
  }

  using TWeak = std::weak_ptr<TSession>;
  TWeak* Weak() { return new TWeak(weak_from_this()); }
  static void FreeWeak(gpointer data) { delete static_cast<TWeak*>(data); }
  static std::shared_ptr<TSession> Lock(gpointer data) { return static_cast<TWeak*>(data)->lock(); }

  void Begin() {
    if (!SessionBusKnown()) {
      // Told from the main loop, once the GUI is there to tell it.
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer data) -> gboolean {
            if (auto self = Lock(data)) self->FallBack(TPortalFailure::Missing);
            return G_SOURCE_REMOVE;
          },
          Weak(), FreeWeak);
      return;
    }
    g_bus_get(G_BUS_TYPE_SESSION, cancellable, OnBus, Weak());
  }

  static void OnBus(GObject*, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    auto self = Lock(data);
    FreeWeak(data);
    if (!self) {
      if (bus) g_object_unref(bus);
      if (error) g_error_free(error);
      return;
    }
    if (!bus) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      if (!cancelled) self->FallBack(TPortalFailure::Missing);
      return;
    }
    self->connection = bus;
    const std::string token = self->NextToken();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(self->NextToken().c_str()));
    self->Ask(TStage::Creating, "CreateSession", token, &options, nullptr);
  }

  std::string NextToken() { return "glidewisp" + std::to_string(++tokens); }

  // One request: its Response is listened for before the call goes out, so it cannot be missed.
  void Ask(TStage next, const char* method, const std::string& token, GVariantBuilder* options,
           const char* parentWindow) {
    stage = next;
    g_variant_builder_add(options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    Listen(RequestPath(g_dbus_connection_get_unique_name(connection), token));
    const guint timeout = next == TStage::Starting ? kConsentTimeoutMs : kSetupTimeoutMs;
    Arm(timeout);
    GVariant* parameters = nullptr;
    if (next == TStage::Creating)
      parameters = g_variant_new("(a{sv})", options);
    else if (next == TStage::Selecting)
      parameters = g_variant_new("(oa{sv})", handle.c_str(), options);
    else
      parameters = g_variant_new("(osa{sv})", handle.c_str(), parentWindow, options);
    g_dbus_connection_call(connection, kPortalName, kPortalPath, kRemoteDesktop, method, parameters,
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, int(timeout), cancellable,
                           OnAsked, Weak());
  }

  void Listen(const std::string& path) {
    if (responseSubscription)
      g_dbus_connection_signal_unsubscribe(connection, responseSubscription);
    request = path;
    responseSubscription = g_dbus_connection_signal_subscribe(
        connection, kPortalName, "org.freedesktop.portal.Request", "Response", path.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnResponse, Weak(), FreeWeak);
  }

  void Arm(guint milliseconds) {
    if (timer) g_source_remove(timer);
    timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, milliseconds,
        [](gpointer data) -> gboolean {
          if (auto self = Lock(data)) {
            self->timer = 0;
            self->FallBack(TPortalFailure::NoAnswer);
          }
          return G_SOURCE_REMOVE;
        },
        Weak(), FreeWeak);
  }

  static void OnAsked(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    auto self = Lock(data);
    FreeWeak(data);
    if (error) {
      const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      const bool timedOut = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
      const bool missing = MeansMissing(error);
      g_error_free(error);
      if (self && !cancelled)
        self->FallBack(missing    ? TPortalFailure::Missing
                       : timedOut ? TPortalFailure::NoAnswer
                                  : TPortalFailure::Refused);
      return;
    }
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // Portals older than the token scheme name another object: follow that one.
    if (self && self->stage != TStage::FellBack && self->request != path) self->Listen(path);
    g_variant_unref(reply);
  }

  static void OnResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer data) {
    auto self = Lock(data);
    if (!self || self->stage == TStage::FellBack) return;
    guint32 code = 0;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    self->Answered(code, results);
    g_variant_unref(results);
  }

  void Answered(guint32 code, GVariant* results) {
    g_dbus_connection_signal_unsubscribe(connection, responseSubscription);
    responseSubscription = 0;
    if (code != 0) {
      FallBack(code == kUserCancelled ? TPortalFailure::Declined : TPortalFailure::Refused);
      return;
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    switch (stage) {
      case TStage::Creating: {
        const gchar* session = nullptr;
        if (!g_variant_lookup(results, "session_handle", "&s", &session) ||
            !g_variant_is_object_path(session)) {
          g_variant_builder_clear(&options);
          FallBack(TPortalFailure::Refused);
          return;
        }
        handle = session;
        closedSubscription = g_dbus_connection_signal_subscribe(
            connection, kPortalName, "org.freedesktop.portal.Session", "Closed", handle.c_str(),
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, OnClosed, Weak(), FreeWeak);
        g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kPointerDevice));
        Ask(TStage::Selecting, "SelectDevices", NextToken(), &options, nullptr);
        return;
      }
      case TStage::Selecting:
        Ask(TStage::Starting, "Start", NextToken(), &options, "");
        return;
      case TStage::Starting: {
        g_variant_builder_clear(&options);
        guint32 devices = 0;
        g_variant_lookup(results, "devices", "u", &devices);
        if (!(devices & kPointerDevice)) {
          FallBack(TPortalFailure::Refused);
          return;
        }
        if (timer) g_source_remove(timer);
        timer = 0;
        stage = TStage::Started;
        return;
      }
      default:
        g_variant_builder_clear(&options);
        return;
    }
  }

  static void OnClosed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant*, gpointer data) {
    if (auto self = Lock(data)) {
      self->handle.clear();  // nothing left to close
      self->FallBack(TPortalFailure::Ended);
    }
  }

  // Stops listening and waiting; the session, if there is one, stays as it is.
  void Quiet() {
    if (timer) g_source_remove(timer);
    timer = 0;
    if (connection && responseSubscription)
      g_dbus_connection_signal_unsubscribe(connection, responseSubscription);
    if (connection && closedSubscription)
      g_dbus_connection_signal_unsubscribe(connection, closedSubscription);
    responseSubscription = closedSubscription = 0;
  }

  // For good: XTest from now on, the session closed, and the user told (this happens once).
  void FallBack(TPortalFailure failure) {
    if (stage == TStage::FellBack) return;
    stage = TStage::FellBack;
    Quiet();
    DropQueue();
    if (connection && !handle.empty())
      g_dbus_connection_call(connection, kPortalName, handle.c_str(),
                             "org.freedesktop.portal.Session", "Close", nullptr, nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    handle.clear();
    MouseInputEnvironment().Notice(PortalFallbackMessage(failure));
  }

  bool Started() const { return stage == TStage::Started; }

  // The portal handles calls in parallel and may reorder those that overlap, so each call goes
  // out when the one before it has been answered; the GUI thread only queues. A call left
  // unanswered for the setup bound means the portal has stopped answering.
  void Notify(const char* method, GVariant* parameters) {
    queue.emplace_back(method, g_variant_ref_sink(parameters));
    if (!inFlight) SendNext();
  }

  void SendNext() {
    if (queue.empty() || stage != TStage::Started) return;
    auto [method, parameters] = queue.front();
    queue.pop_front();
    inFlight = true;
    g_dbus_connection_call(connection, kPortalName, kPortalPath, kRemoteDesktop, method, parameters,
                           nullptr, G_DBUS_CALL_FLAGS_NONE, int(kSetupTimeoutMs), cancellable,
                           OnNotified, Weak());
    g_variant_unref(parameters);
  }

  static void OnNotified(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply) g_variant_unref(reply);
    const bool timedOut = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
    if (error) g_error_free(error);
    auto self = Lock(data);
    FreeWeak(data);
    if (!self) return;
    self->inFlight = false;
    if (timedOut)
      self->FallBack(TPortalFailure::NoAnswer);
    else
      self->SendNext();
  }

  // On the way out (the release of held buttons among it): what is still queued goes out at once,
  // since no answer can be waited for any more, and everything sent is written to the bus.
  void Flush() {
    if (stage != TStage::Started) return;
    for (auto& [method, parameters] : queue)
      g_dbus_connection_call(connection, kPortalName, kPortalPath, kRemoteDesktop, method,
                             parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                             nullptr);
    g_dbus_connection_flush_sync(connection, nullptr, nullptr);
  }

  void DropQueue() {
    for (auto& call : queue) g_variant_unref(call.second);
    queue.clear();
  }

  void Button(TMouseButton button, bool pressed) {
    Notify("NotifyPointerButton",
           g_variant_new("(o@a{sv}iu)", handle.c_str(), NoOptions(),
                         MouseButtonToEvdevButton.at(button), pressed ? 1u : 0u));
  }

  void Wheel(std::int32_t steps) {
    Notify("NotifyPointerAxisDiscrete",
           g_variant_new("(o@a{sv}ui)", handle.c_str(), NoOptions(), kVerticalAxis, steps));
  }

  void Motion(double dx, double dy) {
    Notify("NotifyPointerMotion",
           g_variant_new("(o@a{sv}dd)", handle.c_str(), NoOptions(), dx, dy));
  }
};

TPortalMouseInput::TPortalMouseInput() : session_(std::make_shared<TSession>()) {
  session_->Begin();
}

TPortalMouseInput::~TPortalMouseInput() = default;

void TPortalMouseInput::DoDown(TMouseButton Button) {
  if (session_->Started())
    session_->Button(Button, true);
  else
    TXMouseInput::DoDown(Button);
}

// The portal knows no absolute position: the offset from where X last saw the pointer.
void TPortalMouseInput::DoMove(std::int32_t ScreenX, std::int32_t ScreenY) {
  if (!session_->Started()) return TXMouseInput::DoMove(ScreenX, ScreenY);
  const TPoint from = MouseInputEnvironment().CursorPos();
  session_->Motion(double(ScreenX) - from.X, double(ScreenY) - from.Y);
}

void TPortalMouseInput::DoUp(TMouseButton Button) {
  if (session_->Started())
    session_->Button(Button, false);
  else
    TXMouseInput::DoUp(Button);
}

void TPortalMouseInput::DoScrollUp() {
  if (session_->Started())
    session_->Wheel(-1);
  else
    TXMouseInput::DoScrollUp();
}

void TPortalMouseInput::DoScrollDown() {
  if (session_->Started())
    session_->Wheel(1);
  else
    TXMouseInput::DoScrollDown();
}

bool TPortalMouseInput::MovesRelatively() const {
  return session_->Started();
}

void TPortalMouseInput::DoMoveBy(std::int32_t DX, std::int32_t DY) {
  session_->Motion(DX, DY);
}

TMouseInput* InitializeSessionMouseInput() {
  if (IsWaylandSession(g_getenv("XDG_SESSION_TYPE"), g_getenv("WAYLAND_DISPLAY")))
    return new TPortalMouseInput;
  return InitializeMouseInput();
}

}  // namespace glidewisp
