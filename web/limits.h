// SPDX-License-Identifier: GPL-3.0-or-later
// What the web touchpad's server allows a client, and the per-connection rate limit.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace glidewisp {

struct TWebLimits {
  // A touch event is about 10 to 20 bytes; anything longer than this closes the connection.
  std::size_t MaxMessageBytes = 256;
  // Paired pages connected at once (a phone, a second phone, a reloaded page not yet timed out).
  std::size_t MaxWebSockets = 4;
  // Connections that have not (yet) become a paired WebSocket: page loads and handshakes.
  std::size_t MaxPendingConnections = 16;
  // A phone reports touches at up to 240 Hz, five fingers at most; a page coalesces them into
  // frames of 60 to 120 Hz.
  double MaxMessagesPerSecond = 2000;
  // A connection must have sent its request and been answered (or upgraded) within this time.
  std::chrono::milliseconds HandshakeTimeout{10000};
  // The server pings a paired page this often; one that answers nothing (no message, no pong)
  // for SilenceTimeout is dropped.
  std::chrono::milliseconds PingInterval{10000};
  std::chrono::milliseconds SilenceTimeout{30000};
};

// A token bucket: `rate` messages a second on average, bursts of up to `rate` at once.
class TRateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  TRateLimit(double rate, Clock::time_point now) : rate_(rate), tokens_(rate), last_(now) {}

  // Counts one message at `now`; false once the client sends faster than the rate allows.
  bool Take(Clock::time_point now) {
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    if (elapsed > 0) {
      tokens_ = std::min(rate_, tokens_ + elapsed * rate_);
      last_ = now;
    }
    if (tokens_ < 1) return false;
    tokens_ -= 1;
    return true;
  }

 private:
  double rate_;
  double tokens_;
  Clock::time_point last_;
};

}  // namespace glidewisp
