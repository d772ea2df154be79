// SPDX-License-Identifier: GPL-3.0-or-later
// WebSocket clients for tests: a well-behaved one (libsoup, on a main context of its own) and a
// raw TCP connection for clients that misbehave on purpose.
//
//   auto client = glidewisp::test::WebSocketClient::Connect("ws://127.0.0.1:8229/ws",
//                                                           {"glidewisp", token});
//   client.status;                      // 101 when open, else the HTTP status (0: no answer)
//   client.socket->Send("B1:10,20");
//   client.socket->WaitClosed(5s);      // the close code the server sent, once it is closed
//
// Nothing here depends on GoogleTest; failures are thrown as std::runtime_error.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/scopedfd.h"

namespace glidewisp::test {

class WebSocketClient {
 public:
  struct Result {
    unsigned status = 0;
    std::unique_ptr<WebSocketClient> socket;  // set when the handshake succeeded
  };
  static Result Connect(const std::string& url, const std::vector<std::string>& protocols,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Sends nothing once the connection is closed.
  void Send(const std::string& text);
  void SendBinary(const std::string& bytes);
  // Runs the client's loop until the connection is closed; its close code (1006 when it ended
  // without one), or nullopt when it is still open after the time-out.
  std::optional<unsigned> WaitClosed(std::chrono::milliseconds timeout);
  bool Open();

 private:
  struct Impl;
  explicit WebSocketClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A plain TCP connection to 127.0.0.1:port (or `address`), nothing sent.
ScopedFd ConnectTcp(std::uint16_t port, const std::string& address = "127.0.0.1");
// Writes all of `bytes`; false when the peer has gone.
bool SendRaw(int fd, const std::string& bytes);
// Whether the peer has closed the connection within the time-out (reads and drops what comes).
bool WaitPeerClosed(int fd, std::chrono::milliseconds timeout);

}  // namespace glidewisp::test
