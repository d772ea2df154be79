// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/webserver.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <list>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "web/pairing.h"

namespace glidewisp {

namespace {

using Clock = std::chrono::steady_clock;

// Deleter that tolerates null, so a Ref can hold the result of a GIO call that found nothing.
struct Unref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;
// Takes a new reference to an object that a callback only lends, so the Ref can outlive the
// callback.
template <class T>
Ref<T> AddRef(T* object) {
  return Ref<T>(static_cast<T*>(g_object_ref(object)));
}

struct BytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes) g_bytes_unref(bytes);
  }
};

constexpr const char* kPagePath = "/";
constexpr const char* kSocketPath = "/ws";
constexpr const char* kPageResource = "/glidewisp/web/touchpad.html";
// The sweep's period in milliseconds; timeouts are measured against it, so they take effect up to
// 250 ms late.
constexpr unsigned kSweepMs = 250;
// How long a page that was asked to close may take before its connection is cut.
constexpr auto kCloseGrace = std::chrono::seconds(2);

// "address:port" of a socket address: identifies one TCP connection among those open now.
std::string PeerKey(GSocketAddress* address) {
  // Any address other than an inet socket address gives an empty key.
  if (!G_IS_INET_SOCKET_ADDRESS(address)) return {};
  auto* inet = G_INET_SOCKET_ADDRESS(address);
  gchar* text = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
  std::string key =
      std::string(text ? text : "") + ":" + std::to_string(g_inet_socket_address_get_port(inet));
  g_free(text);
  return key;
}

void CutConnection(GSocketConnection* connection) {
  // Both directions: the server's own reads end at once, so libsoup lets go of the connection.
  g_socket_shutdown(g_socket_connection_get_socket(connection), TRUE, TRUE, nullptr);
}

}  // namespace

struct TWebTouchpadServer::Impl {
  // A connection that is not (yet) a paired WebSocket: a page load or a handshake under way.
  struct Pending {
    // A reference of our own, so the connection can still be shut down after libsoup has taken it.
    Ref<GSocketConnection> connection;
    std::string peer;
    Clock::time_point since;
  };
  struct Paired {
    Impl* owner = nullptr;
    Ref<SoupWebsocketConnection> socket;
    Ref<GSocketConnection> connection;  // may be null when the handshake's peer was not found
    TRateLimit rate;
    // Updated by every message and pong; the sweep compares it with SilenceTimeout.
    Clock::time_point last_heard;
    // Set once, when the server starts closing the page. After kCloseGrace the sweep cuts the
    // connection; the entry leaves the list only in OnClosed.
    std::optional<Clock::time_point> closing_since;
  };

  std::string token;
  MessageHandler on_message;
  SenderCheck accept_sender;
  TWebLimits limits;
  Ref<SoupServer> server;
  Ref<GSocketService> service;
  std::uint16_t port = 0;
  std::list<Pending> pending;
  // Held through unique_ptr so that each Paired keeps its address; that address is the user data
  // of its socket's signal handlers.
  std::list<std::unique_ptr<Paired>> paired;
  // Id of the sweep timeout, or 0 while none is armed.
  guint sweep = 0;

  // The timer goes first so OnSweep cannot run on a freed Impl. The service's handlers are
  // disconnected so no new connection arrives.
  ~Impl() {
    if (sweep) g_source_remove(sweep);
    if (service) {
      g_socket_service_stop(service.get());
      g_socket_listener_close(G_SOCKET_LISTENER(service.get()));
      g_signal_handlers_disconnect_by_data(service.get(), this);
    }
    for (auto& entry : paired) {
      // Disconnected before closing, so OnClosed cannot remove entries from `paired` while this
      // loop walks it.
      g_signal_handlers_disconnect_by_data(entry->socket.get(), entry.get());
      if (soup_websocket_connection_get_state(entry->socket.get()) == SOUP_WEBSOCKET_STATE_OPEN)
        soup_websocket_connection_close(entry->socket.get(), SOUP_WEBSOCKET_CLOSE_GOING_AWAY,
                                        nullptr);
      if (entry->connection) CutConnection(entry->connection.get());
    }
    for (auto& entry : pending) CutConnection(entry.connection.get());
    // Runs last, after every connection has been told to close or been cut.
    if (server) soup_server_disconnect(server.get());
  }

  // -------------------------------------------------------------------------------------------
  // Connections

  static gboolean OnIncoming(GSocketService*, GSocketConnection* connection, GObject*,
                             gpointer data) {
    static_cast<Impl*>(data)->Incoming(connection);
    // TRUE marks the connection as handled, so no other "incoming" handler takes it.
    return TRUE;
  }

  void Incoming(GSocketConnection* connection) {
    // Both addresses are new references and are needed by soup_server_accept_iostream. A sender
    // that is refused is closed before any byte is read.
    Ref<GSocketAddress> remote(g_socket_connection_get_remote_address(connection, nullptr));
    Ref<GSocketAddress> local(g_socket_connection_get_local_address(connection, nullptr));
    if (!remote || !local || !SenderAllowed(remote.get())) {
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      return;
    }
    // Connections that libsoup has already closed are pruned first, so they do not count against
    // the limit.
    Prune();
    if (pending.size() >= limits.MaxPendingConnections) {
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
      return;
    }
    // Recorded first: libsoup may read the request, and even upgrade it, before it returns.
    pending.push_back({AddRef(connection), PeerKey(remote.get()), Clock::now()});
    // Arms the timer so that a connection that never finishes its handshake is cut after
    // HandshakeTimeout.
    ArmSweep();
    GError* error = nullptr;
    if (!soup_server_accept_iostream(server.get(), G_IO_STREAM(connection), local.get(),
                                     remote.get(), &error)) {
      g_clear_error(&error);
      // On failure, the entry recorded above is removed by its connection pointer and the stream
      // is closed.
      pending.remove_if([&](const Pending& entry) { return entry.connection.get() == connection; });
      g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    }
  }

  bool SenderAllowed(GSocketAddress* address) const {
    if (!G_IS_INET_SOCKET_ADDRESS(address)) return false;
    GInetAddress* inet = g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(address));
    // Only IPv4 senders can pass; any other family is refused.
    if (g_inet_address_get_family(inet) != G_SOCKET_FAMILY_IPV4) return false;
    const guint8* bytes = g_inet_address_to_bytes(inet);
    const std::uint32_t sender = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                                 (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    // Without a sender check, every sender is refused.
    return accept_sender && accept_sender(sender);
  }

  // Forgets connections that libsoup has closed.
  void Prune() {
    // An entry stays listed until its socket is closed, even after libsoup has upgraded it, unless
    // Opened took it first.
    pending.remove_if([](const Pending& entry) {
      return g_socket_is_closed(g_socket_connection_get_socket(entry.connection.get()));
    });
  }

  // The sweep runs only while some connection is open, so an idle program is not woken by it.
  void ArmSweep() {
    // Only one timer at a time; later calls while one is armed do nothing.
    if (!sweep) sweep = g_timeout_add(kSweepMs, &Impl::OnSweep, this);
  }

  static gboolean OnSweep(gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->Sweep();
    // Keeps running while any connection is listed; otherwise the id is cleared so ArmSweep can
    // start a new timer.
    if (!self->pending.empty() || !self->paired.empty()) return G_SOURCE_CONTINUE;
    self->sweep = 0;
    return G_SOURCE_REMOVE;
  }

  void Sweep() {
    const auto now = Clock::now();
    Prune();
    pending.remove_if([&](const Pending& entry) {
      // For example, with HandshakeTimeout at 10 s, a connection listed 10 s ago or more is cut
      // and removed.
      if (now - entry.since < limits.HandshakeTimeout) return false;
      CutConnection(entry.connection.get());
      return true;
    });
    for (auto& entry : paired) {
      if (entry->closing_since) {
        // A page that does not answer the close within the grace time loses its TCP connection;
        // OnClosed then removes it.
        if (now - *entry->closing_since >= kCloseGrace && entry->connection)
          CutConnection(entry->connection.get());
      } else if (now - entry->last_heard >= limits.SilenceTimeout) {
        // Close sets closing_since, so later sweeps take the grace branch instead of closing
        // again.
        Close(*entry, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "silent");
        // A silent page does not answer the close either.
        if (entry->connection) CutConnection(entry->connection.get());
      }
    }
  }

  // -------------------------------------------------------------------------------------------
  // Requests

  // Before the request body: only GET and HEAD without a body, of the page or the WebSocket.
  static void OnEarly(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                      gpointer) {
    // libsoup interns method names, so comparing pointers with SOUP_METHOD_GET and
    // SOUP_METHOD_HEAD is enough.
    const char* method = soup_server_message_get_method(message);
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    // Any other method gets 405 with an Allow header listing the two accepted ones.
    if (method != SOUP_METHOD_GET && method != SOUP_METHOD_HEAD) {
      soup_message_headers_replace(soup_server_message_get_response_headers(message), "Allow",
                                   "GET, HEAD");
      soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
    } else if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_NONE &&
               soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) {
      soup_server_message_set_status(message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, nullptr);
    } else if (soup_message_headers_get_content_length(headers) != 0) {
      soup_server_message_set_status(message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, nullptr);
    } else if (std::strcmp(path, kPagePath) != 0 && std::strcmp(path, kSocketPath) != 0) {
      soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
    }
    // A non-zero status marks a refusal; the later handlers see it and return without acting.
    if (soup_server_message_get_status(message) != 0) Finish(message);
  }

  // A refused or finished request ends its connection.
  static void Finish(SoupServerMessage* message) {
    // The response ends the TCP connection, so every page load or refused request frees its slot
    // among the pending connections.
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection",
                                 "close");
  }

  static void OnPage(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                     gpointer) {
    // A request that the early handler already refused is left as it is.
    if (soup_server_message_get_status(message) != 0) return;
    if (std::strcmp(path, kPagePath) != 0) {
      soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
      Finish(message);
      return;
    }
    // The page is read from the program's GResource data; a missing resource gives 500.
    std::unique_ptr<GBytes, BytesUnref> page(
        g_resources_lookup_data(kPageResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!page) {
      soup_server_message_set_status(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, nullptr);
      Finish(message);
      return;
    }
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    // The page is never cached, sends no referrer, cannot be framed and is not sniffed as another
    // type.
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_message_headers_replace(headers, "Referrer-Policy", "no-referrer");
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    soup_message_headers_replace(headers, "X-Frame-Options", "DENY");
    // Only inline style and script, WebSocket connections to the page's own host and data: images
    // are allowed.
    soup_message_headers_replace(headers, "Content-Security-Policy",
                                 "default-src 'none'; style-src 'unsafe-inline'; "
                                 "script-src 'unsafe-inline'; connect-src 'self' ws:; "
                                 "img-src data:; frame-ancestors 'none'");
    soup_message_headers_set_content_type(headers, "text/html", nullptr);
    // Replaces the header set just above with one that names the charset.
    soup_message_headers_replace(headers, "Content-Type", "text/html; charset=utf-8");
    soup_message_body_append_bytes(soup_server_message_get_response_body(message), page.get());
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    Finish(message);
  }

  // Before the WebSocket handshake: the pairing token, then room for one more page.
  static void OnSocketRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                              gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // A request that the early handler already refused is left as it is.
    if (soup_server_message_get_status(message) != 0) return;
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
    // get_list joins repeated header lines with commas, so a token in any of them is found.
    const char* offered = soup_message_headers_get_list(headers, "Sec-WebSocket-Protocol");
    // The token must be one of the offered names; the subprotocol libsoup negotiates is
    // kTouchpadProtocol. A status set here refuses the handshake.
    if (!offered || !OffersToken(offered, self->token)) {
      soup_server_message_set_status(message, SOUP_STATUS_FORBIDDEN, nullptr);
    } else if (self->paired.size() >= self->limits.MaxWebSockets) {
      soup_server_message_set_status(message, SOUP_STATUS_SERVICE_UNAVAILABLE, nullptr);
    }
    if (soup_server_message_get_status(message) != 0) Finish(message);
  }

  static void OnSocket(SoupServer*, SoupServerMessage* message, const char*,
                       SoupWebsocketConnection* socket, gpointer data) {
    static_cast<Impl*>(data)->Opened(message, socket);
  }

  void Opened(SoupServerMessage* message, SoupWebsocketConnection* socket) {
    // The rate limiter starts with a full bucket, and the page counts as just heard.
    auto entry = std::make_unique<Paired>(
        Paired{this, AddRef(socket), nullptr, TRateLimit(limits.MaxMessagesPerSecond, Clock::now()),
               Clock::now(), std::nullopt});
    // The pending entry with the same "address:port" is the TCP connection under this WebSocket.
    // Moving it here keeps the handshake timeout from cutting a paired page and lets Close cut it
    // later.
    const std::string peer = PeerKey(soup_server_message_get_remote_address(message));
    for (auto it = pending.begin(); it != pending.end(); ++it) {
      if (it->peer == peer) {
        entry->connection = std::move(it->connection);
        pending.erase(it);
        break;
      }
    }
    // Larger frames are refused by libsoup itself.
    soup_websocket_connection_set_max_incoming_payload_size(socket, limits.MaxMessageBytes);
    // Whole seconds, at least 1; for example, 10000 ms gives 10.
    soup_websocket_connection_set_keepalive_interval(
        socket,
        static_cast<guint>(std::max<long>(
            1, std::chrono::duration_cast<std::chrono::seconds>(limits.PingInterval).count())));
    // Connected before the entry moves into the list; the unique_ptr keeps entry.get() valid after
    // the move.
    g_signal_connect(socket, "message", G_CALLBACK(OnMessage), entry.get());
    g_signal_connect(socket, "pong", G_CALLBACK(OnPong), entry.get());
    g_signal_connect(socket, "closed", G_CALLBACK(OnClosed), entry.get());
    paired.push_back(std::move(entry));
    ArmSweep();
  }

  // -------------------------------------------------------------------------------------------
  // Paired pages

  static void Close(Paired& entry, gushort code, const char* reason) {
    // Repeated calls do nothing, so the close reason and the grace clock come from the first
    // cause.
    if (entry.closing_since) return;
    entry.closing_since = Clock::now();
    // Only an open socket is sent a close frame, but closing_since is set either way, so the sweep
    // still cuts the connection.
    if (soup_websocket_connection_get_state(entry.socket.get()) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(entry.socket.get(), code, reason);
  }

  static void OnMessage(SoupWebsocketConnection*, gint type, GBytes* message, gpointer data) {
    auto& entry = *static_cast<Paired*>(data);
    // Messages that arrive after the server began closing are ignored.
    if (entry.closing_since) return;
    const auto now = Clock::now();
    // Every message counts as heard, even one that is then refused.
    entry.last_heard = now;
    if (type != SOUP_WEBSOCKET_DATA_TEXT) {
      Close(entry, SOUP_WEBSOCKET_CLOSE_UNSUPPORTED_DATA, "text only");
      return;
    }
    // A page that exceeds the rate is closed, not merely slowed.
    if (!entry.rate.Take(now)) {
      Close(entry, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, "too many messages");
      return;
    }
    gsize size = 0;
    // The span points into the GBytes and is valid only during the handler call.
    const auto* bytes = static_cast<const std::uint8_t*>(g_bytes_get_data(message, &size));
    try {
      if (entry.owner->on_message) entry.owner->on_message({bytes, size});
    } catch (...) {
      // Like a datagram the handler fails on: dropped, the connection stays.
    }
  }

  static void OnPong(SoupWebsocketConnection*, GBytes*, gpointer data) {
    // Pongs answer the keepalive pings, so a page that sends no touches still counts as alive.
    static_cast<Paired*>(data)->last_heard = Clock::now();
  }

  static void OnClosed(SoupWebsocketConnection* socket, gpointer data) {
    auto* closed = static_cast<Paired*>(data);
    Impl* self = closed->owner;
    // Disconnected before the Paired is freed, so no later signal reaches a dangling pointer.
    g_signal_handlers_disconnect_by_data(socket, closed);
    // The emission holds its own reference to the socket, so dropping ours here is safe.
    self->paired.remove_if(
        [&](const std::unique_ptr<Paired>& entry) { return entry.get() == closed; });
  }
};

// Only stores the settings; nothing listens until Listen.
TWebTouchpadServer::TWebTouchpadServer(std::string token, MessageHandler onMessage,
                                       SenderCheck acceptSender, TWebLimits limits)
    : impl_(std::make_unique<Impl>()) {
  impl_->token = std::move(token);
  impl_->on_message = std::move(onMessage);
  impl_->accept_sender = std::move(acceptSender);
  impl_->limits = limits;
}

TWebTouchpadServer::~TWebTouchpadServer() = default;

void TWebTouchpadServer::Listen(std::uint16_t port) {
  Impl& d = *impl_;
  // The service is stored only at the end of a successful Listen, so a second successful call
  // throws.
  if (d.service) throw std::runtime_error("the web touchpad already listens");
  // No "Server:" header: the page needs none and a client learns nothing from it.
  d.server.reset(
      static_cast<SoupServer*>(g_object_new(SOUP_TYPE_SERVER, "server-header", nullptr, nullptr)));
  // The early handler is registered for all paths and again for /ws. libsoup uses the handlers of
  // the longest matching path, so /ws would otherwise skip OnEarly.
  soup_server_add_early_handler(d.server.get(), nullptr, &Impl::OnEarly, &d, nullptr);
  soup_server_add_handler(d.server.get(), nullptr, &Impl::OnPage, &d, nullptr);
  soup_server_add_early_handler(d.server.get(), kSocketPath, &Impl::OnEarly, &d, nullptr);
  soup_server_add_handler(d.server.get(), kSocketPath, &Impl::OnSocketRequest, &d, nullptr);
  // A null-terminated list with one name. The token travels as another offered name and is checked
  // in OnSocketRequest.
  const char* protocols[] = {kTouchpadProtocol.data(), nullptr};
  soup_server_add_websocket_handler(d.server.get(), kSocketPath, nullptr,
                                    const_cast<char**>(protocols), &Impl::OnSocket, &d, nullptr);

  Ref<GSocketService> service(g_socket_service_new());
  // The IPv4 any address: the server listens on every interface.
  Ref<GInetAddress> any(g_inet_address_new_any(G_SOCKET_FAMILY_IPV4));
  // With port 0 the system picks a free port; `effective` reports the one that was bound.
  Ref<GSocketAddress> address(g_inet_socket_address_new(any.get(), port));
  GSocketAddress* effective = nullptr;
  GError* error = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service.get()), address.get(),
                                     G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                     &effective, &error)) {
    const std::string message = std::string("g_socket_listener_add_address: port ") +
                                std::to_string(port) + ": " + (error ? error->message : "");
    g_clear_error(&error);
    throw std::runtime_error(message);
  }
  // Port() reports the bound port, which differs from `port` when 0 was asked for.
  d.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(effective));
  g_object_unref(effective);
  g_signal_connect(service.get(), "incoming", G_CALLBACK(&Impl::OnIncoming), &d);
  g_socket_service_start(service.get());
  // Stored last, after the service has started.
  d.service = std::move(service);
}

// 0 until Listen succeeds.
std::uint16_t TWebTouchpadServer::Port() const {
  return impl_->port;
}

std::size_t TWebTouchpadServer::WebSocketCount() const {
  // Counts paired pages still open, including those that are closing.
  return impl_->paired.size();
}

}  // namespace glidewisp
