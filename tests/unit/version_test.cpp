// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the version file: which bodies offer a newer version to a program at 1.0, which
// texts read as what number, and that the reading does not follow the C locale.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "unit1_version.h"

namespace glidewisp {
namespace {

constexpr long double kOwnVersion = 1.0L;

std::optional<long double> Read(const std::string& body) {
  const std::vector<std::uint8_t> bytes(body.begin(), body.end());
  return ReadVersionNumber(bytes);
}

struct BodyCase {
  std::string body;
  bool offer;
};

const std::vector<BodyCase> kBodies = {
    {"1.1", true},
    {"1.1\n", true},  // only three bytes count
    {"1.1\r\nmore text", true},
    {"2", true},
    {"1.0", false},
    {"0.9", false},
    {"1.05", false},  // read as 1.0
    {"1.15", true},   // read as 1.1
    {" 1.2", false},  // " 1." reads as 1
    {"1,5", false},   // a comma makes it invalid
    {"abc", false},
    {"", false},
    {"\xEF\xBB\xBF"
     "1.1",
     false},         // a UTF-8 byte-order mark
    {"10.5", true},  // "10." reads as 10
    {"\t2\n", true},
    {"2e0", true},
    {"-2", false},
    {"nan", false},
    {"inf", false},
};

TEST(UpdateCheck, OffersOnlyAStrictlyNewerValidVersion) {
  for (const auto& c : kBodies) {
    SCOPED_TRACE("body \"" + c.body + "\"");
    EXPECT_EQ(IsNewerVersion(Read(c.body), kOwnVersion), c.offer);
  }
}

struct TextCase {
  std::string text;
  std::optional<long double> value;  // nullopt: invalid
};

const std::vector<TextCase> kTexts = {
    {"1.1", 1.1L},
    {"2", 2.0L},
    {"007", 7.0L},
    {"+2", 2.0L},
    {"-1", -1.0L},
    {"1.", 1.0L},  // the fraction may be the point alone
    {"1e2", 100.0L},
    {"1E2", 100.0L},
    {"2e-", std::nullopt},
    {"1e", std::nullopt},  // an exponent needs digits
    {"1e+", std::nullopt},
    {".5", std::nullopt},  // a digit must come before the point
    {".", std::nullopt},
    {"+", std::nullopt},
    {"-.1", std::nullopt},
    {"+-1", std::nullopt},
    {"1-", std::nullopt},
    {"1 1", std::nullopt},  // blanks only around the number
    {"..1", std::nullopt},
    {"1..", std::nullopt},
    {"nan", std::nullopt},
    {"NaN", std::nullopt},
    {"inf", std::nullopt},
    {"0x1", std::nullopt},
    {"1,", std::nullopt},
    {",", std::nullopt},
    {std::string("\0"
                 "1\x7F",
                 3),
     std::nullopt},  // DEL (127) is not trimmed
    {std::string("\0"
                 "1\x01",
                 3),
     1.0L},  // codes 0 to 32 are trimmed
    {"\x20\x09"
     "3",
     3.0L},
    {"  ", std::nullopt},
    {"\xC2\xA0"
     "1",
     std::nullopt},  // a no-break space is not trimmed
};

TEST(ReadVersionNumber, ReadsTheFirstThreeBytesAsADecimalReal) {
  for (const auto& c : kTexts) {
    SCOPED_TRACE("text \"" + c.text + "\"");
    const auto value = Read(c.text);
    ASSERT_EQ(value.has_value(), c.value.has_value())
        << (value ? "read as " + std::to_string(static_cast<double>(*value)) : "invalid");
    if (c.value) {
      EXPECT_EQ(*value, *c.value);
    }
  }
}

TEST(IsNewerVersion, IsFalseForInvalidAndUnorderedNumbers) {
  EXPECT_FALSE(IsNewerVersion(std::nullopt, kOwnVersion));
  EXPECT_FALSE(IsNewerVersion(std::nanl(""), kOwnVersion));
  EXPECT_FALSE(IsNewerVersion(2.0L, std::nanl("")));
  EXPECT_FALSE(IsNewerVersion(1.0L, 1.0L));
  EXPECT_TRUE(IsNewerVersion(1.0L + 1e-15L, 1.0L));
}

// A locale whose decimal separator is a comma, for LC_NUMERIC. When the system has none
// installed, one is compiled into a temporary directory that LOCPATH points to.
class CommaLocale {
 public:
  CommaLocale() {
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) return;
    char dir[] = "/tmp/glidewisp-locale-XXXXXX";
    if (!mkdtemp(dir)) return;
    directory_ = dir;
    const std::string command =
        "localedef -i de_DE -f UTF-8 '" + directory_ + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return;
    setenv("LOCPATH", directory_.c_str(), 1);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  }
  ~CommaLocale() {
    std::setlocale(LC_NUMERIC, "C");
    if (!directory_.empty()) {
      unsetenv("LOCPATH");
      std::error_code ignored;
      std::filesystem::remove_all(directory_, ignored);
    }
  }
  bool Active() const { return std::localeconv()->decimal_point == std::string(","); }

 private:
  std::string directory_;
};

TEST(ReadVersionNumber, ReadsThePointInACommaLocale) {
  CommaLocale locale;
  if (!locale.Active()) GTEST_SKIP() << "no locale with a decimal comma can be set up here";
  EXPECT_EQ(Read("1.1"), 1.1L);
  EXPECT_EQ(Read("1.5"), 1.5L);
  EXPECT_EQ(Read("1,5"), std::nullopt);
  EXPECT_TRUE(IsNewerVersion(Read("1.1"), kOwnVersion));
}

}  // namespace
}  // namespace glidewisp
