// SPDX-License-Identifier: GPL-3.0-or-later
// The pairing token and the per-connection rate limit of the web touchpad.
#include "web/pairing.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "web/limits.h"

namespace glidewisp {
namespace {

constexpr std::string_view kToken = "0123456789abcdef0123456789abcdef";

TEST(PairingToken, Is128RandomBitsInHexadecimal) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string token = MakePairingToken();
    ASSERT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(PairingToken, OfferedAmongTheSubprotocols) {
  const std::string t(kToken);
  struct Case {
    std::string header;
    bool offered;
  };
  const Case cases[] = {
      {"glidewisp, " + t, true},
      {t, true},
      {t + ",glidewisp", true},
      {"glidewisp,\t" + t + " \t", true},
      {"a, b, " + t + ", c", true},
      {"", false},
      {"glidewisp", false},
      {"glidewisp, ", false},
      {",,,", false},
      {"glidewisp, " + t.substr(0, 31), false},                // cut short
      {"glidewisp, " + t + "0", false},                        // one more digit
      {"glidewisp, 0123456789ABCDEF0123456789ABCDEF", false},  // other case
      {"glidewisp, x" + t, false},
      {"glidewisp " + t, false},  // not separated by a comma
      {"glidewisp; " + t, false},
      {std::string("glidewisp, ") + '\0' + t, false},
  };
  for (const Case& c : cases) EXPECT_EQ(OffersToken(c.header, t), c.offered) << c.header;
  EXPECT_FALSE(OffersToken("glidewisp, ", ""));  // an empty token never matches
  EXPECT_FALSE(OffersToken("", ""));
}

TEST(PairingToken, SameTokenComparesWholeTexts) {
  EXPECT_TRUE(SameToken(kToken, kToken));
  EXPECT_FALSE(SameToken(kToken.substr(1), kToken));
  EXPECT_FALSE(SameToken("1123456789abcdef0123456789abcdef", kToken));  // first byte
  EXPECT_FALSE(SameToken("0123456789abcdef0123456789abcdee", kToken));  // last byte
  EXPECT_FALSE(SameToken("", kToken));
}

TEST(PairingToken, LinkCarriesTheTokenInTheFragment) {
  EXPECT_EQ(TouchpadLink("192.168.1.20", 8229, kToken),
            "http://192.168.1.20:8229/#0123456789abcdef0123456789abcdef");
}

TEST(RateLimit, AllowsTheRateWithBurstsOfOneSecond) {
  using namespace std::chrono_literals;
  const TRateLimit::Clock::time_point t0{};
  TRateLimit limit(10, t0);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(limit.Take(t0)) << i;
  EXPECT_FALSE(limit.Take(t0));
  EXPECT_FALSE(limit.Take(t0 + 50ms));  // half a message earned
  EXPECT_TRUE(limit.Take(t0 + 100ms));
  EXPECT_FALSE(limit.Take(t0 + 100ms));
  // Steady at the rate: one every 100 ms, for a long time.
  for (int i = 2; i < 200; ++i) EXPECT_TRUE(limit.Take(t0 + i * 100ms)) << i;
  // A long pause earns no more than one second's worth.
  const auto later = t0 + 1h;
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(limit.Take(later)) << i;
  EXPECT_FALSE(limit.Take(later));
  // A clock that goes back earns nothing.
  EXPECT_FALSE(limit.Take(later - 10s));
}

}  // namespace
}  // namespace glidewisp
