// SPDX-License-Identifier: GPL-3.0-or-later
// Which senders may drive the pointer: a datagram is accepted only from a host that can
// plausibly be the user's phone.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace glidewisp {

// One IPv4 interface address of this machine, host byte order.
struct TInterfaceNet {
  std::uint32_t Address = 0;
  std::uint32_t Netmask = 0;
  std::uint32_t PeerAddress = 0;  // point-to-point links: the far end, else 0
  bool PointToPoint = false;
};

// Loopback, the private and local ranges (10/8, 172.16/12, 192.168/16, 169.254/16, 100.64/10),
// or one of `interfaces`: its own address, its subnet (a zero netmask counts as none), or on a
// point-to-point link its peer.
bool IsPlausibleSender(std::uint32_t sender, const std::vector<TInterfaceNet>& interfaces);

// The live check: keeps the interface list and reads it again when it is older than a second
// and a sender outside the fixed ranges asks, so at most once a second. Thread-safe.
class TSenderRule {
 public:
  using Enumerate = std::function<std::vector<TInterfaceNet>()>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  TSenderRule();  // enumerates this machine's interfaces with getifaddrs
  TSenderRule(Enumerate enumerate, Clock clock);
  bool Accept(std::uint32_t sender);

 private:
  Enumerate enumerate_;
  Clock clock_;
  std::mutex mutex_;
  std::vector<TInterfaceNet> interfaces_;
  bool have_interfaces_ = false;
  std::chrono::steady_clock::time_point last_read_{};
};

}  // namespace glidewisp
