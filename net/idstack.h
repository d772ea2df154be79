// SPDX-License-Identifier: GPL-3.0-or-later
// This machine's interface addresses: the list of local IPv4 addresses shown to the user, and
// the interface subnets the sender rule checks against. Both come from one getifaddrs walk.
#pragma once

#include <string>
#include <vector>

#include "net/senderrule.h"

namespace glidewisp {

// One usable interface address (loopback interfaces and address-less entries are left out).
struct TIdStackLocalAddress {
  int Family = 0;          // AF_INET or AF_INET6
  std::string IPAddress;   // dotted decimal, or the IPv6 text form
  std::string SubNetMask;  // IPv4 only; empty when the interface has none
};

// The entries in the order of the enumeration, duplicates kept; empty when it fails.
std::vector<TIdStackLocalAddress> LocalAddressEntries();

// The IPv4 addresses of LocalAddressEntries(), one text per entry, in order.
std::vector<std::string> LocalIPv4Addresses();

// Every IPv4 address of an interface that is up, with its netmask and, on point-to-point links,
// its peer; the loopback interface included (its range is accepted anyway). An interface that is
// down carries no traffic, so its subnet must not widen the sender rule. Empty when the
// enumeration fails.
std::vector<TInterfaceNet> LocalInterfaceNets();

// The shared IP stack object: exists while someone holds a usage reference.
class TIdStack {
 public:
  static void IncUsage();
  static void DecUsage();

  // The local address list, refilled on every read; the caller gets its own copy.
  std::vector<std::string> LocalAddresses() const { return LocalIPv4Addresses(); }
};

// The shared object, or nullptr while nobody holds a usage reference.
TIdStack* GStack();

// Holds a usage reference for its lifetime.
class TIdStackUsage {
 public:
  TIdStackUsage() { TIdStack::IncUsage(); }
  ~TIdStackUsage() { TIdStack::DecUsage(); }
  TIdStackUsage(const TIdStackUsage&) = delete;
  TIdStackUsage& operator=(const TIdStackUsage&) = delete;
};

}  // namespace glidewisp
