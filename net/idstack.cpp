// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/idstack.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>

namespace glidewisp {

namespace {

// freeifaddrs runs on every path, including when visit throws.
struct IfaddrsDeleter {
  void operator()(ifaddrs* chain) const { ::freeifaddrs(chain); }
};
using IfaddrsChain = std::unique_ptr<ifaddrs, IfaddrsDeleter>;

// Calls `visit` for every element of the enumeration that has an address, in order. A failing
// enumeration visits nothing.
template <typename Visit>
void ForEachInterfaceAddress(Visit&& visit) {
  ifaddrs* raw = nullptr;
  // On failure there is nothing to free and nothing is visited.
  if (::getifaddrs(&raw) != 0) return;
  IfaddrsChain chain(raw);
  for (const ifaddrs* element = chain.get(); element != nullptr; element = element->ifa_next) {
    // Skipping address-less entries lets every visitor dereference ifa_addr without a check.
    if (element->ifa_addr == nullptr) continue;
    visit(*element);
  }
}

std::uint32_t HostOrder(const sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET) return 0;
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

std::string Text(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = "";
  // Null, or a family other than IPv4 and IPv6, yields an empty string. The buffer is large enough
  // for IPv6 text.
  if (address == nullptr) return {};
  if (address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text,
                sizeof text);
  } else if (address->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
                sizeof text);
  }
  return text;
}

}  // namespace

std::vector<TIdStackLocalAddress> LocalAddressEntries() {
  std::vector<TIdStackLocalAddress> entries;
  ForEachInterfaceAddress([&](const ifaddrs& element) {
    // Loopback is dropped here but kept in LocalInterfaceNets.
    if (element.ifa_flags & IFF_LOOPBACK) return;
    const int family = element.ifa_addr->sa_family;
    if (family == AF_INET) {
      entries.push_back({AF_INET, Text(element.ifa_addr), Text(element.ifa_netmask)});
    } else if (family == AF_INET6) {
      // IPv6 entries carry no netmask text.
      entries.push_back({AF_INET6, Text(element.ifa_addr), {}});
    }
  });
  return entries;
}

std::vector<std::string> LocalIPv4Addresses() {
  std::vector<std::string> addresses;
  for (auto& entry : LocalAddressEntries())
    if (entry.Family == AF_INET) addresses.push_back(std::move(entry.IPAddress));
  return addresses;
}

std::vector<TInterfaceNet> LocalInterfaceNets() {
  std::vector<TInterfaceNet> nets;
  ForEachInterfaceAddress([&](const ifaddrs& element) {
    // IPv4 only, and only on interfaces that are up.
    if (element.ifa_addr->sa_family != AF_INET || !(element.ifa_flags & IFF_UP)) return;
    TInterfaceNet net;
    net.Address = HostOrder(element.ifa_addr);
    net.Netmask = HostOrder(element.ifa_netmask);
    if (element.ifa_flags & IFF_POINTOPOINT) {
      net.PointToPoint = true;
      // The peer is read only on point-to-point links. A missing destination address gives 0
      // through HostOrder.
      net.PeerAddress = HostOrder(element.ifa_dstaddr);
    }
    nets.push_back(net);
  });
  return nets;
}

namespace {
// These three are touched only under usage_lock.
std::mutex usage_lock;
int usage = 0;
std::unique_ptr<TIdStack> stack_instance;
}  // namespace

void TIdStack::IncUsage() {
  std::lock_guard lock(usage_lock);
  // The first reference creates the object and later ones only count. A count of 0 becomes 1 and
  // creates; 1 becomes 2 and only counts.
  if (usage++ == 0) stack_instance = std::make_unique<TIdStack>();
}

void TIdStack::DecUsage() {
  std::lock_guard lock(usage_lock);
  // A release at zero does nothing, so the count never goes negative. The last release destroys
  // the object.
  if (usage > 0 && --usage == 0) stack_instance.reset();
}

TIdStack* GStack() {
  std::lock_guard lock(usage_lock);
  // The lock is released on return, so the pointer stays valid only while the caller holds a usage
  // reference.
  return stack_instance.get();
}

}  // namespace glidewisp
