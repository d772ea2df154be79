// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/httpserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace glidewisp::test {

namespace {

// The message uses errno, so this must be called right after the failing call.
[[noreturn]] void Fail(const std::string& call) {
  throw std::runtime_error("HttpServer: " + call + ": " + std::strerror(errno));
}

// Waits until `fd` is ready for `events` or the wake pipe is readable; true when `fd` is ready.
bool WaitReady(int fd, short events, int wake, int timeoutMs) {
  // When the wake pipe is readable, this returns false even if `fd` is ready too, so a stop always
  // wins. A timeout of -1 waits without limit. An EINTR retries with the whole timeout again. A
  // timeout or a poll error gives false.
  pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
  while (true) {
    const int n = poll(fds, 2, timeoutMs);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (fds[1].revents) return false;
    return fds[0].revents != 0;
  }
}

}  // namespace

// Serves as a sleep that a stop interrupts. The destructor's byte is never read, so once it is
// written this and every WaitReady return at once.
bool HttpServer::Woken(std::chrono::milliseconds timeout) const {
  pollfd fd = {wake_[0], POLLIN, 0};
  int n;
  while ((n = poll(&fd, 1, static_cast<int>(timeout.count()))) < 0 && errno == EINTR) {
  }
  return n > 0;
}

HttpServer::Options HttpServer::Serving(std::string body) {
  Options options;
  options.response.body = std::move(body);
  return options;
}

HttpServer::Options HttpServer::Answering(int status, std::string reason,
                                          std::vector<std::pair<std::string, std::string>> headers,
                                          std::string body) {
  Options options;
  options.response.status = status;
  options.response.reason = std::move(reason);
  options.response.headers = std::move(headers);
  options.response.body = std::move(body);
  return options;
}

HttpServer::Options HttpServer::InMode(Mode mode) {
  Options options;
  options.mode = mode;
  return options;
}

HttpServer::HttpServer(Options options) : options_(std::move(options)) {
  // The pipe is made before anything that can fail after it, so the wake descriptors exist for the
  // destructor.
  if (pipe(wake_) != 0) Fail("pipe");
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) Fail("socket");
  const int on = 1;
  // SO_REUSEADDR lets a fixed port be bound again while earlier connections on it linger in
  // TIME_WAIT.
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // With port 0 the kernel picks a free port, which getsockname reads back into port_.
  address.sin_port = htons(options_.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    Fail("bind to 127.0.0.1:" + std::to_string(options_.port));
  // Up to 16 pending connections queue while one is handled.
  if (listen(listener_, 16) != 0) Fail("listen");
  socklen_t length = sizeof address;
  if (getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    Fail("getsockname");
  port_ = ntohs(address.sin_port);
  // The thread starts last, once every member it reads is set.
  thread_ = std::thread([this] { Serve(); });
}

HttpServer::~HttpServer() {
  // One byte on the wake pipe stops the thread. Since it is never read, every later poll in Serve,
  // Handle and Woken also returns at once.
  const char byte = 0;
  if (write(wake_[1], &byte, 1) != 1) {
    // The pipe cannot be full; nothing else to do.
  }
  if (thread_.joinable()) thread_.join();
  // Held connections are closed only after the join, when Handle can no longer add to them.
  for (int fd : held_) close(fd);
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string HttpServer::HostPort() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> HttpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int HttpServer::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool HttpServer::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Handle notifies after each request. This returns false if the timeout passes with fewer than
  // `count` requests.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void HttpServer::Serve() {
  // Connections are handled one after another on this thread. The loop ends when the wake pipe is
  // written or poll fails.
  while (WaitReady(listener_, POLLIN, wake_[0], -1)) {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
    }
    Handle(client);
  }
}

void HttpServer::Handle(int client) {
  // The request: up to the blank line after the headers, within a few seconds.
  std::string request;
  char buffer[4096];
  // Reading stops at the end of the headers, at 64 KiB, after 5 s without data, on a stop, or when
  // the client closes. Body bytes arriving in the same recv as the headers stay in the recorded
  // request.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    if (!WaitReady(client, POLLIN, wake_[0], 5000)) break;
    const ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    // The request is recorded, even if empty, before any answer is sent, so WaitForRequests can
    // return while the answer is still going out.
    requests_.push_back(request);
  }
  changed_.notify_all();

  // A silent connection is kept open without an answer; only the destructor closes it.
  if (options_.mode == Mode::silent) {
    std::lock_guard lock(mutex_);
    held_.push_back(client);
    return;
  }

  // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. MSG_DONTWAIT plus the
  // POLLOUT wait keeps every write interruptible by a stop. It returns false on a stop, on 5 s
  // without room to write, or on an error.
  const auto sendAll = [&](const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      if (!WaitReady(client, POLLOUT, wake_[0], 5000)) return false;
      const ssize_t n =
          send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  };

  const Response& r = options_.response;
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + r.reason + "\r\n";
  for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
  if (options_.mode == Mode::respond) {
    // The length comes from the body: Serving("1.1") sends Content-Length: 3.
    head += "Content-Length: " + std::to_string(r.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (sendAll(head + r.body)) {
      // Let the client read everything, then see it close its end.
      shutdown(client, SHUT_WR);
      // Drains until the client closes, a stop, or 5 s of silence.
      while (WaitReady(client, POLLIN, wake_[0], 5000) &&
             recv(client, buffer, sizeof buffer, 0) > 0) {
      }
    }
  } else {  // endlessBody: no length, the body never ends
    head += "Connection: close\r\n\r\n";
    // Each write is chunkBytes copies of '9', 16384 by default.
    const std::string chunk(options_.chunkBytes, '9');
    if (sendAll(head)) {
      while (sendAll(chunk)) {
        // With a zero interval the chunks go back to back. Otherwise Woken sleeps the interval and
        // ends the loop on a stop; a failed or stalled send ends it too.
        if (options_.chunkInterval.count() > 0 && Woken(options_.chunkInterval)) break;
      }
    }
  }
  close(client);
}

}  // namespace glidewisp::test
