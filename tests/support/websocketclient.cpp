// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/websocketclient.h"

#include <arpa/inet.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <stdexcept>

namespace glidewisp::test {

namespace {

using Clock = std::chrono::steady_clock;

// Iterates `context` until `done` or the deadline.
template <class Done>
bool RunUntil(GMainContext* context, Clock::time_point deadline, Done done) {
  // Dispatches without blocking. `done` is checked before the deadline, so a condition that
  // already holds returns true even after the deadline has passed. When nothing was ready, it
  // sleeps 1 ms before trying again.
  while (!done()) {
    if (Clock::now() >= deadline) return false;
    if (!g_main_context_iteration(context, FALSE)) {
      // Nothing ready: wait a little for the sockets without passing the deadline.
      g_usleep(1000);
    }
  }
  return true;
}

// The client's context as the thread's default while it works: libsoup attaches the sources of
// later reads and writes to the default of the moment.
class ContextScope {
 public:
  // RAII makes every push matched by a pop of the same context, even on early returns and throws.
  explicit ContextScope(GMainContext* context) : context_(context) {
    g_main_context_push_thread_default(context_);
  }
  ~ContextScope() { g_main_context_pop_thread_default(context_); }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  GMainContext* context_;
};

}  // namespace

// Owns the context, the session and the connection. `closed` is set by the connection's "closed"
// handler, which receives this Impl as its data.
struct WebSocketClient::Impl {
  GMainContext* context = nullptr;
  SoupSession* session = nullptr;
  SoupWebsocketConnection* connection = nullptr;
  bool closed = false;

  // Handlers bound to this Impl are disconnected first, so a "closed" signal fired while the loop
  // runs below cannot write into an Impl being destroyed. An open connection is then closed
  // normally, with up to 2 seconds for the close handshake.
  ~Impl() {
    if (connection) {
      g_signal_handlers_disconnect_by_data(connection, this);
      if (soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_close(connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
        RunUntil(context, Clock::now() + std::chrono::seconds(2), [&] {
          return soup_websocket_connection_get_state(connection) == SOUP_WEBSOCKET_STATE_CLOSED;
        });
      }
      g_object_unref(connection);
    }
    if (session) g_object_unref(session);
    if (context) {
      // Dispatches whatever is still ready on the context until nothing is, before the last
      // reference is dropped.
      while (g_main_context_iteration(context, FALSE)) {
      }
      g_main_context_unref(context);
    }
  }
};

WebSocketClient::WebSocketClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WebSocketClient::~WebSocketClient() {
  // The extra reference keeps the context alive after Impl's destructor drops its own, so the
  // scope can still pop it. The push makes libsoup's closing work run on the client's context.
  GMainContext* context = g_main_context_ref(impl_->context);
  {
    ContextScope scope(context);
    impl_.reset();
  }
  g_main_context_unref(context);
}

WebSocketClient::Result WebSocketClient::Connect(const std::string& url,
                                                 const std::vector<std::string>& protocols,
                                                 std::chrono::milliseconds timeout) {
  // The new context is the thread default from here on, so the session and the async connect
  // attach their sources to it. It is popped on every way out, including the throw.
  auto impl = std::make_unique<Impl>();
  impl->context = g_main_context_new();
  g_main_context_push_thread_default(impl->context);
  impl->session = soup_session_new();
  // Returns null for a URL it cannot parse. Impl's destructor still frees the session and the
  // context as the exception leaves.
  SoupMessage* message = soup_message_new("GET", url.c_str());
  if (!message) {
    g_main_context_pop_thread_default(impl->context);
    throw std::runtime_error("bad URL " + url);
  }
  // A null-terminated list of protocol names; null is passed instead when there are none.
  std::vector<char*> names;
  for (const auto& p : protocols) names.push_back(const_cast<char*>(p.c_str()));
  names.push_back(nullptr);

  struct Wait {
    bool done = false;
    SoupWebsocketConnection* connection = nullptr;
  } wait;
  soup_session_websocket_connect_async(
      impl->session, message, nullptr, protocols.empty() ? nullptr : names.data(),
      G_PRIORITY_DEFAULT, nullptr,
      [](GObject* session, GAsyncResult* result, gpointer data) {
        auto* w = static_cast<Wait*>(data);
        // The error is discarded, so a failed handshake shows only as a null connection, with the
        // HTTP status left on the message.
        w->connection =
            soup_session_websocket_connect_finish(SOUP_SESSION(session), result, nullptr);
        w->done = true;
      },
      &wait);
  RunUntil(impl->context, Clock::now() + timeout, [&] { return wait.done; });
  Result result;
  // The HTTP answer, such as 403 for a refused upgrade; it is overwritten with 0 when no answer
  // came in time.
  result.status = soup_message_get_status(message);
  if (!wait.done) result.status = 0;
  g_object_unref(message);
  if (wait.connection) {
    impl->connection = wait.connection;
    // `impl.get()` stays valid as the data after the move below, since the Impl itself does not
    // move, only its owner.
    g_signal_connect(impl->connection, "closed",
                     G_CALLBACK(+[](SoupWebsocketConnection*, gpointer data) {
                       static_cast<Impl*>(data)->closed = true;
                     }),
                     impl.get());
    // Reported as 101 Switching Protocols whatever the message holds.
    result.status = 101;
    g_main_context_pop_thread_default(impl->context);
    result.socket.reset(new WebSocketClient(std::move(impl)));
    return result;
  }
  g_main_context_pop_thread_default(impl->context);
  return result;
}

void WebSocketClient::Send(const std::string& text) {
  ContextScope scope(impl_->context);
  // Open() first dispatches pending events, so a close received in the meantime stops the send.
  if (!Open()) return;
  soup_websocket_connection_send_text(impl_->connection, text.c_str());
  // A single iteration lets the queued write start without waiting for it to finish.
  g_main_context_iteration(impl_->context, FALSE);
}

void WebSocketClient::SendBinary(const std::string& bytes) {
  ContextScope scope(impl_->context);
  if (!Open()) return;
  soup_websocket_connection_send_binary(impl_->connection, bytes.data(), bytes.size());
  g_main_context_iteration(impl_->context, FALSE);
}

// Drains every ready event before reading the state, so a close that has already arrived is seen.
bool WebSocketClient::Open() {
  ContextScope scope(impl_->context);
  while (g_main_context_iteration(impl_->context, FALSE)) {
  }
  return soup_websocket_connection_get_state(impl_->connection) == SOUP_WEBSOCKET_STATE_OPEN;
}

std::optional<unsigned> WebSocketClient::WaitClosed(std::chrono::milliseconds timeout) {
  ContextScope scope(impl_->context);
  if (!RunUntil(impl_->context, Clock::now() + timeout, [&] { return impl_->closed; }))
    return std::nullopt;
  const unsigned code = soup_websocket_connection_get_close_code(impl_->connection);
  // A close code of 0 means the connection ended without one; that case is reported as 1006, the
  // WebSocket code for abnormal closure.
  return code ? code : 1006;
}

ScopedFd ConnectTcp(std::uint16_t port, const std::string& address) {
  // A blocking connect. A failed socket() or connect() throws, and the ScopedFd releases the
  // descriptor.
  ScopedFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
  if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
    throw std::runtime_error("cannot connect to " + address + ":" + std::to_string(port));
  return fd;
}

bool SendRaw(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // Loops over partial writes. MSG_NOSIGNAL turns writing to a closed peer into an error return
    // instead of SIGPIPE.
    const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool WaitPeerClosed(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pollfd wait{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Waits at most the time left, and at least 1 ms. A timeout or a poll error simply loops until
    // the deadline.
    if (::poll(&wait, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
    char chunk[4096];
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    // recv returning 0 (end of stream) or an error counts as closed. Data that arrives is read and
    // dropped, and the wait goes on.
    if (n <= 0) return true;
  }
  return false;
}

}  // namespace glidewisp::test
