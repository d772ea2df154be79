// SPDX-License-Identifier: GPL-3.0-or-later
#include "net/senderrule.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glidewisp {
namespace {

std::uint32_t Ip(const char* text) {
  in_addr address{};
  EXPECT_EQ(inet_pton(AF_INET, text, &address), 1) << text;
  return ntohl(address.s_addr);
}

TInterfaceNet Net(const char* address, const char* netmask) {
  return {Ip(address), Ip(netmask), 0, false};
}

TInterfaceNet PointToPoint(const char* address, const char* netmask, const char* peer) {
  return {Ip(address), Ip(netmask), Ip(peer), true};
}

const std::vector<TInterfaceNet> kNone;
// A machine on a public network, and one with a VPN point-to-point link.
const std::vector<TInterfaceNet> kPublicLan = {Net("127.0.0.1", "255.0.0.0"),
                                               Net("203.0.113.20", "255.255.255.0")};
const std::vector<TInterfaceNet> kVpn = {
    PointToPoint("198.51.100.1", "255.255.255.255", "198.51.100.2")};
// Zero netmasks (no subnet) must not open up the whole internet.
const std::vector<TInterfaceNet> kZeroMask = {PointToPoint("198.51.100.1", "0.0.0.0", "0.0.0.0"),
                                              Net("192.0.2.7", "0.0.0.0")};

struct Case {
  const char* sender;
  const std::vector<TInterfaceNet>* interfaces;
  bool plausible;
};

TEST(SenderRule, PlausibleSenders) {
  const Case cases[] = {
      // Loopback and the private and local ranges, with or without interfaces.
      {"127.0.0.1", &kNone, true},
      {"127.255.255.254", &kNone, true},
      {"10.0.0.1", &kNone, true},
      {"10.255.255.255", &kNone, true},
      {"172.16.0.1", &kNone, true},
      {"172.31.255.254", &kNone, true},
      {"192.168.1.23", &kNone, true},
      {"169.254.10.20", &kNone, true},
      {"100.64.0.1", &kNone, true},
      {"100.127.255.254", &kNone, true},
      // Just outside those ranges.
      {"126.255.255.255", &kNone, false},
      {"128.0.0.1", &kNone, false},
      {"9.255.255.255", &kNone, false},
      {"11.0.0.0", &kNone, false},
      {"172.15.255.255", &kNone, false},
      {"172.32.0.0", &kNone, false},
      {"192.167.255.255", &kNone, false},
      {"192.169.0.0", &kNone, false},
      {"169.253.255.255", &kNone, false},
      {"169.255.0.0", &kNone, false},
      {"100.63.255.255", &kNone, false},
      {"100.128.0.0", &kNone, false},
      {"8.8.8.8", &kNone, false},
      {"0.0.0.0", &kNone, false},
      {"255.255.255.255", &kNone, false},
      // Inside the subnet of one of the machine's interfaces.
      {"203.0.113.1", &kPublicLan, true},
      {"203.0.113.254", &kPublicLan, true},
      {"203.0.114.1", &kPublicLan, false},
      {"203.0.112.255", &kPublicLan, false},
      // A point-to-point link: the peer and the link's own /32, nothing beyond.
      {"198.51.100.2", &kVpn, true},
      {"198.51.100.1", &kVpn, true},
      {"198.51.100.3", &kVpn, false},
      // Without netmask and peer an interface stands for its own address only.
      {"8.8.8.8", &kZeroMask, false},
      {"198.51.100.2", &kZeroMask, false},
      {"198.51.100.1", &kZeroMask, true},
      {"192.0.2.7", &kZeroMask, true},
      {"192.0.2.8", &kZeroMask, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPlausibleSender(Ip(c.sender), *c.interfaces), c.plausible) << c.sender;
  }
}

// The live rule with a scripted interface list and clock.
class SenderRuleLive : public ::testing::Test {
 protected:
  TSenderRule rule{[this] {
                     ++enumerations;
                     return interfaces;
                   },
                   [this] { return now; }};
  std::vector<TInterfaceNet> interfaces = {Net("203.0.113.20", "255.255.255.0")};
  std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
  int enumerations = 0;
};

TEST_F(SenderRuleLive, KnownSendersReadTheListAtMostOnceASecond) {
  EXPECT_TRUE(rule.Accept(Ip("203.0.113.5")));
  now += std::chrono::milliseconds(999);
  EXPECT_TRUE(rule.Accept(Ip("203.0.113.6")));
  EXPECT_EQ(enumerations, 1);
  now += std::chrono::hours(1);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(rule.Accept(Ip("203.0.113.7")));
  EXPECT_EQ(enumerations, 2);
}

TEST_F(SenderRuleLive, UnknownSenderRereadsAtMostOnceASecond) {
  EXPECT_FALSE(rule.Accept(Ip("198.51.100.9")));  // first use reads the list
  EXPECT_EQ(enumerations, 1);

  // The machine joins a new network; within the same second nobody looks.
  interfaces.push_back(Net("198.51.100.1", "255.255.255.0"));
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(rule.Accept(Ip("198.51.100.9")));
  now += std::chrono::milliseconds(999);
  EXPECT_FALSE(rule.Accept(Ip("198.51.100.9")));
  EXPECT_EQ(enumerations, 1);

  // A second after the last read, the unknown sender makes the rule look again.
  now += std::chrono::milliseconds(1);
  EXPECT_TRUE(rule.Accept(Ip("198.51.100.9")));
  EXPECT_EQ(enumerations, 2);

  // Leaving that network: once the list is a second old, the next sender from it is refused,
  // though it was accepted all along.
  interfaces.pop_back();
  now += std::chrono::milliseconds(999);
  EXPECT_TRUE(rule.Accept(Ip("198.51.100.9")));
  EXPECT_EQ(enumerations, 2);
  now += std::chrono::milliseconds(1);
  EXPECT_FALSE(rule.Accept(Ip("198.51.100.9")));
  EXPECT_EQ(enumerations, 3);
  EXPECT_FALSE(rule.Accept(Ip("8.8.4.4")));
  EXPECT_EQ(enumerations, 3);  // throttled again
}

TEST_F(SenderRuleLive, PrivateSendersNeverTriggerARead) {
  interfaces.clear();
  EXPECT_TRUE(rule.Accept(Ip("10.0.0.1")));
  for (int i = 0; i < 3; ++i) {
    now += std::chrono::seconds(2);
    EXPECT_TRUE(rule.Accept(Ip("172.20.1.1")));
    EXPECT_TRUE(rule.Accept(Ip("127.0.0.1")));
  }
  EXPECT_EQ(enumerations, 0);
}

}  // namespace
}  // namespace glidewisp
