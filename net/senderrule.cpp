// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/senderrule.h"

#include <utility>

#include "net/idstack.h"

namespace glidewisp {

namespace {

struct Range {
  std::uint32_t network;
  std::uint32_t mask;
};

// Loopback and the ranges a phone on the user's own network, VPN or carrier-grade NAT has.
constexpr Range kLocalRanges[] = {
    {0x7F000000, 0xFF000000},  // 127.0.0.0/8
    {0x0A000000, 0xFF000000},  // 10.0.0.0/8
    {0xAC100000, 0xFFF00000},  // 172.16.0.0/12
    {0xC0A80000, 0xFFFF0000},  // 192.168.0.0/16
    {0xA9FE0000, 0xFFFF0000},  // 169.254.0.0/16
    {0x64400000, 0xFFC00000},  // 100.64.0.0/10
};

constexpr std::chrono::seconds kReenumerateInterval{1};

bool InLocalRanges(std::uint32_t sender) {
  for (const Range& range : kLocalRanges)
    if ((sender & range.mask) == range.network) return true;
  return false;
}

}  // namespace

bool IsPlausibleSender(std::uint32_t sender, const std::vector<TInterfaceNet>& interfaces) {
  if (InLocalRanges(sender)) return true;
  for (const TInterfaceNet& net : interfaces) {
    if (sender == net.Address) return true;
    // A zero netmask would make the whole internet "our subnet".
    if (net.Netmask != 0 && (sender & net.Netmask) == (net.Address & net.Netmask)) return true;
    if (net.PointToPoint && net.PeerAddress != 0 && sender == net.PeerAddress) return true;
  }
  return false;
}

TSenderRule::TSenderRule()
    : TSenderRule(LocalInterfaceNets, [] { return std::chrono::steady_clock::now(); }) {}

TSenderRule::TSenderRule(Enumerate enumerate, Clock clock)
    : enumerate_(std::move(enumerate)), clock_(std::move(clock)) {}

// A list older than a second is read again whatever it would decide, so a network that has
// gone away stops counting as promptly as a new one starts to.
bool TSenderRule::Accept(std::uint32_t sender) {
  if (InLocalRanges(sender)) return true;
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  if (!have_interfaces_ || now - last_read_ >= kReenumerateInterval) {
    interfaces_ = enumerate_();
    last_read_ = now;
    have_interfaces_ = true;
  }
  return IsPlausibleSender(sender, interfaces_);
}

}  // namespace glidewisp
