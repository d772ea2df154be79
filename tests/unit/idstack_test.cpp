// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/idstack.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/namespaces.h"

namespace glidewisp {
namespace {

// Runs a shell command through popen and collects all of its standard output. The exit status is
// ignored, and the result is empty if the pipe cannot be opened.
std::string Run(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  // pclose also waits for the command to finish, so no child is left behind.
  pclose(pipe);
  return output;
}

// True only when `ip -V` exits with status 0; every test here skips without it, because the
// expected values come from ip's own listing.
bool HaveIp() {
  return std::system("ip -V >/dev/null 2>&1") == 0;
}

// One row of the system listing, with the prefix length as a number, such as 24 for "/24".
struct IpAddress {
  std::string interface;
  std::string address;
  int prefix;
};

// `ip -4 -o addr` in its order, without the addresses of interfaces flagged LOOPBACK.
std::vector<IpAddress> IpListing() {
  // Loopback names are collected first because the address lines of `ip -o addr` do not carry the
  // link flags.
  std::set<std::string> loopback;
  std::istringstream links(Run("ip -o link"));
  for (std::string line; std::getline(links, line);) {
    // "1: lo: <LOOPBACK,UP,LOWER_UP> mtu ..."; a veth shows as "v0@v1:".
    std::istringstream words(line);
    std::string index, name, flags;
    words >> index >> name >> flags;
    // Cuts the name at the first '@' or ':', so "v0@v1:" becomes "v0" and "lo:" becomes "lo".
    name = name.substr(0, name.find_first_of("@:"));
    if (flags.find("LOOPBACK") != std::string::npos) loopback.insert(name);
  }
  std::vector<IpAddress> listing;
  std::istringstream addresses(Run("ip -4 -o addr"));
  for (std::string line; std::getline(addresses, line);) {
    // "4: eth0    inet 192.0.2.2/24 brd ... scope global eth0\ ..."
    std::istringstream words(line);
    std::string index, name, family, cidr;
    words >> index >> name >> family >> cidr;
    if (family != "inet" || loopback.count(name)) continue;
    const auto slash = cidr.find('/');
    listing.push_back({name, cidr.substr(0, slash), std::stoi(cidr.substr(slash + 1))});
  }
  return listing;
}

std::string PrefixToMask(int prefix) {
  const std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  // in_addr holds network byte order, hence htonl before inet_ntop.
  in_addr address{htonl(mask)};
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

// Ends every line with a newline, the last one too; an empty vector gives an empty string.
std::string Join(const std::vector<std::string>& lines) {
  std::string joined;
  for (const auto& line : lines) joined += line + "\n";
  return joined;
}

// Runs the setup commands and the body in a fresh network namespace, so the test interfaces never
// touch the host. The result says whether the run happened; callers skip when it did not.
template <typename Body>
test::NamespacedRun InNewNetworkNamespace(const std::vector<std::string>& setup, Body body) {
  return test::InNewNamespaces(CLONE_NEWNET, setup, body);
}

// Checks this machine's real interfaces against ip's listing, in the same order, with no loopback
// address among them.
TEST(LocalAddresses, MatchTheSystemListingOnThisMachine) {
  if (!HaveIp()) GTEST_SKIP() << "iproute2 not installed";
  const auto listing = IpListing();
  std::vector<std::string> expected;
  for (const auto& entry : listing) expected.push_back(entry.address);
  const auto addresses = LocalIPv4Addresses();
  EXPECT_EQ(addresses, expected);
  EXPECT_EQ(std::count(addresses.begin(), addresses.end(), "127.0.0.1"), 0);

  // The IPv4 entries carry their netmask.
  std::vector<std::string> masks, expected_masks;
  // Only the AF_INET entries are kept, in their order, so they line up with the IPv4 rows of the
  // listing.
  for (const auto& entry : LocalAddressEntries())
    if (entry.Family == AF_INET) masks.push_back(entry.SubNetMask);
  for (const auto& entry : listing) expected_masks.push_back(PrefixToMask(entry.prefix));
  EXPECT_EQ(masks, expected_masks);
}

// Only lo is present, even with a non-127 address added to it, so the expected output "entries 0"
// means no addresses were listed and no entries were given.
TEST(LocalAddresses, OnlyLoopbackGivesAnEmptyList) {
  if (!HaveIp()) GTEST_SKIP() << "iproute2 not installed";
  const auto result =
      InNewNetworkNamespace({"ip link set lo up", "ip addr add 10.1.2.3/8 dev lo"}, [] {
        return Join(LocalIPv4Addresses()) + "entries " +
               std::to_string(LocalAddressEntries().size()) + "\n";
      });
  if (!result.ran) GTEST_SKIP() << result.skipReason;
  EXPECT_EQ(result.output, "entries 0\n");
}

TEST(LocalAddresses, EveryAddressInEnumerationOrder) {
  if (!HaveIp()) GTEST_SKIP() << "iproute2 not installed";
  const auto result = InNewNetworkNamespace(
      {
          "ip link set lo up",
          // A container bridge that is down still counts.
          "ip link add br0 type bridge",
          "ip addr add 172.17.0.1/16 dev br0",
          // Two addresses on one interface, and the same address again on another.
          "ip link add v0 type veth peer name v1",
          "ip link set v0 up",
          "ip addr add 192.168.1.23/24 dev v0",
          "ip addr add 192.168.1.24/24 dev v0",
          "ip addr add 192.168.1.23/32 dev v1",
          // A point-to-point tunnel.
          "ip tuntap add dev tun0 mode tun",
          "ip link set tun0 up",
          "ip addr add 10.8.0.1 peer 10.8.0.2 dev tun0",
          // An IPv6-only interface.
          "ip link add v2 type veth peer name v3",
          "ip -6 addr add fd00::5/64 dev v2",
      },
      [] {
        // Writes four sections separated by "--": our address list, ip's list, the IPv6 entries,
        // and the interface nets.
        std::string out = Join(LocalIPv4Addresses()) + "--\n";
        for (const auto& entry : IpListing()) out += entry.address + "\n";
        out += "--\n";
        for (const auto& entry : LocalAddressEntries())
          if (entry.Family == AF_INET6) out += entry.IPAddress + "\n";
        out += "--\n";
        for (const auto& net : LocalInterfaceNets()) {
          // LocalInterfaceNets gives host-order numbers, hence htonl before each number is
          // printed.
          in_addr a{htonl(net.Address)}, m{htonl(net.Netmask)}, p{htonl(net.PeerAddress)};
          // 16 bytes holds the longest dotted quad plus its terminator, the same size as
          // INET_ADDRSTRLEN.
          char at[16], mt[16], pt[16];
          inet_ntop(AF_INET, &a, at, sizeof at);
          inet_ntop(AF_INET, &m, mt, sizeof mt);
          inet_ntop(AF_INET, &p, pt, sizeof pt);
          out += std::string(at) + " " + mt + (net.PointToPoint ? " peer " + std::string(pt) : "") +
                 "\n";
        }
        return out;
      });
  if (!result.ran) GTEST_SKIP() << result.skipReason;

  // Starts with one empty part, so the lines before the first "--" land in parts[0].
  std::vector<std::vector<std::string>> parts(1);
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    if (line == "--")
      parts.emplace_back();
    else
      parts.back().push_back(line);
  }
  // Four sections are expected; any other count means the body's output cannot be compared, so the
  // test stops here.
  ASSERT_EQ(parts.size(), 4u) << result.output;
  const auto& addresses = parts[0];
  // Same order as the system's own listing.
  EXPECT_EQ(addresses, parts[1]);
  // Every address once per entry: duplicates kept, down interfaces included, loopback left out.
  auto sorted = addresses;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"10.8.0.1", "172.17.0.1", "192.168.1.23",
                                              "192.168.1.23", "192.168.1.24"}));
  EXPECT_EQ(addresses.front(), "172.17.0.1");  // br0 was created first
  const auto first = std::find(addresses.begin(), addresses.end(), "192.168.1.23");
  const auto second = std::find(addresses.begin(), addresses.end(), "192.168.1.24");
  // Both addresses were added to v0 in this order, and the listing keeps that order.
  EXPECT_LT(first, second);
  // IPv6 entries are enumerated but never listed.
  EXPECT_NE(std::find(parts[2].begin(), parts[2].end(), "fd00::5"), parts[2].end());
  EXPECT_EQ(std::find(parts[2].begin(), parts[2].end(), "::1"), parts[2].end());
  // The interface subnets for the sender rule, the tunnel with its peer; the bridge that is down
  // is listed above but carries no traffic, so it widens nothing.
  const auto& nets = parts[3];
  // The tunnel address has the host mask /32 and carries its peer.
  EXPECT_NE(std::find(nets.begin(), nets.end(), "10.8.0.1 255.255.255.255 peer 10.8.0.2"),
            nets.end());
  // The bridge that is down gives no net at all, though its address is listed in the first
  // section.
  EXPECT_EQ(std::find(nets.begin(), nets.end(), "172.17.0.1 255.255.0.0"), nets.end());
  EXPECT_NE(std::find(nets.begin(), nets.end(), "192.168.1.24 255.255.255.0"), nets.end());
}

TEST(LocalAddresses, SenderRuleFollowsNetworksThatComeAndGo) {
  if (!HaveIp()) GTEST_SKIP() << "iproute2 not installed";
  const auto result = InNewNetworkNamespace(
      {"ip link set lo up", "ip link add v0 type veth peer name v1", "ip link set v0 up",
       "ip link set v1 up", "ip addr add 203.0.113.20/24 dev v0"},
      [] {
        // The clock starts at an arbitrary 100 s; only the steps of one second made later matter.
        auto now = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
        // The time lambda captures now by reference, so each later change to now is seen by the
        // rule.
        TSenderRule rule(LocalInterfaceNets, [&] { return now; });
        in_addr sender{};
        inet_pton(AF_INET, "198.51.100.9", &sender);
        in_addr neighbour{};
        inet_pton(AF_INET, "203.0.113.99", &neighbour);
        std::string out;
        const auto ask = [&](const char* step) {
          out += step;
          // Accept takes a host-order address, hence ntohl on the parsed value.
          out +=
              rule.Accept(ntohl(neighbour.s_addr)) ? " neighbour accepted" : " neighbour dropped";
          out += rule.Accept(ntohl(sender.s_addr)) ? ", sender accepted\n" : ", sender dropped\n";
        };
        const auto change = [&](const char* command) {
          // A failed command is written into the output, so the final comparison shows it.
          if (std::system(command) != 0) out += std::string(command) + " failed\n";
        };
        ask("start:");
        change("ip addr add 198.51.100.1/24 dev v1");
        ask("added:");
        now += std::chrono::seconds(1);
        ask("a second later:");
        // Both ends of the veth pair go down; the last line, both dropped, shows that down
        // interfaces widen nothing.
        change("ip link set v1 down");
        change("ip link set v0 down");
        ask("down:");
        now += std::chrono::seconds(1);
        ask("a second later:");
        return out;
      });
  if (!result.ran) GTEST_SKIP() << result.skipReason;
  EXPECT_EQ(result.output,
            "start: neighbour accepted, sender dropped\n"
            "added: neighbour accepted, sender dropped\n"
            "a second later: neighbour accepted, sender accepted\n"
            "down: neighbour accepted, sender accepted\n"
            "a second later: neighbour dropped, sender dropped\n");
}

// GStack is null until the first IncUsage creates the stack. A second IncUsage returns the same
// stack, and only the DecUsage that brings the count back to zero makes GStack null again. This
// assumes no other test holds a usage.
TEST(IdStack, ExistsWhileReferenced) {
  EXPECT_EQ(GStack(), nullptr);
  TIdStack::IncUsage();
  TIdStack* stack = GStack();
  ASSERT_NE(stack, nullptr);
  TIdStack::IncUsage();
  EXPECT_EQ(GStack(), stack);
  // The stack's own address list matches the free function's list.
  EXPECT_EQ(stack->LocalAddresses(), LocalIPv4Addresses());
  TIdStack::DecUsage();
  EXPECT_EQ(GStack(), stack);
  TIdStack::DecUsage();
  EXPECT_EQ(GStack(), nullptr);
}

}  // namespace
}  // namespace glidewisp
