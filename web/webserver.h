// SPDX-License-Identifier: GPL-3.0-or-later
// The web touchpad's server: HTTP and WebSocket on one TCP port, every IPv4 address, run by the
// GLib main loop of the thread that creates it. It serves the touchpad page (built into the
// program) at "/" and takes touch events over a WebSocket at "/ws", one text message per event.
//
// A connection is taken only from a sender the sender check accepts; a WebSocket only with the
// pairing token among its requested subprotocols. Everything else is refused before any message
// is read. The limits (TWebLimits) bound what one client can take: message size, connections,
// message rate, and time-outs for handshakes and silent pages.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "web/limits.h"

namespace glidewisp {

inline constexpr std::uint16_t kWebTouchpadPort = 8229;

class TWebTouchpadServer {
 public:
  // Called on the server's thread for every accepted text message, one at a time. Nothing it
  // throws leaves the server.
  using MessageHandler = std::function<void(std::span<const std::uint8_t> message)>;
  // Whether an IPv4 sender (host byte order) may connect at all.
  using SenderCheck = std::function<bool(std::uint32_t sender)>;

  TWebTouchpadServer(std::string token, MessageHandler onMessage, SenderCheck acceptSender,
                     TWebLimits limits = {});
  ~TWebTouchpadServer();  // closes every connection
  TWebTouchpadServer(const TWebTouchpadServer&) = delete;
  TWebTouchpadServer& operator=(const TWebTouchpadServer&) = delete;

  // Starts listening on 0.0.0.0:port (0: a free port). Throws std::runtime_error naming the call
  // that failed, e.g. when the port is taken.
  void Listen(std::uint16_t port);
  std::uint16_t Port() const;

  // Paired WebSockets open now.
  std::size_t WebSocketCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace glidewisp
