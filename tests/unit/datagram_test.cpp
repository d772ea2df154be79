// SPDX-License-Identifier: GPL-3.0-or-later
// Touch-event datagrams: the integer conversion of the three number fields, and how a datagram
// is cut into letter, finger, x and y.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "unit1_datagram.h"

namespace glidewisp {

void PrintTo(const TTouchEvent& e, std::ostream* os) {
  *os << "{OLAY=0x" << std::hex << int(static_cast<unsigned char>(e.OLAY)) << std::dec
      << " PARMAK=" << int(e.PARMAK) << " X=" << e.POZISYONX << " Y=" << e.POZISYONY << "}";
}

namespace {

using namespace std::string_literals;

// Shows control and non-ASCII bytes of a case in the failure message.
std::string Visible(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

constexpr std::nullopt_t kRejected = std::nullopt;

struct ConversionCase {
  std::string text;
  std::optional<std::int32_t> expected;  // kRejected: EConvertError
};

const std::vector<ConversionCase> kConversions = {
    // plain decimal, signs, leading blanks and zeros
    {"0", 0},
    {"-0", 0},
    {"+7", 7},
    {"-5", -5},
    {"00012", 12},
    {"-0012", -12},
    {" \t \t42", 42},
    {"\t-3", -3},
    {"", kRejected},
    {"+", kRejected},
    {"-", kRejected},
    {"   ", kRejected},
    {"\t", kRejected},
    {"42 ", kRejected},  // blanks only before the number
    {"4 2", kRejected},
    {"- 5", kRejected},
    {"+-5", kRejected},
    {"\n5", kRejected},  // only spaces and tabs are skipped
    {"\v5", kRejected},
    {"5\n", kRejected},
    {"5\r\n", kRejected},
    {"1.0", kRejected},
    {"1e3", kRejected},
    {"1F", kRejected},
    {"\xB9", kRejected},
    {"1\xFF", kRejected},
    // base prefixes, each after an optional sign
    {"$1F", 31},
    {"$1f", 31},
    {"x1F", 31},
    {"X1f", 31},
    {"0x1F", 31},
    {"0X1F", 31},
    {"%101", 5},
    {"&17", 15},
    {"-$10", -16},
    {"+0x10", 16},
    {"-%1", -1},
    {" \t&777", 511},
    {"$000", 0},
    {"0x0", 0},
    {"0x00a", 10},
    {"$", kRejected},
    {"x", kRejected},
    {"0x", kRejected},  // the zero belongs to the prefix: no digit follows
    {"0X", kRejected},
    {"%", kRejected},
    {"&", kRejected},
    {"-$", kRejected},
    {"$-1", kRejected},  // a sign comes before the prefix, never after
    {"$ 1", kRejected},
    {"00x1", kRejected},  // "0x" is a prefix only right after the sign
    {"0$1", kRejected},
    {"$$1", kRejected},
    {"$G", kRejected},
    {"%2", kRejected},
    {"&8", kRejected},
    {"&19", kRejected},
    // 64-bit limits: base 10 is signed, the other bases unsigned
    {"9223372036854775807", -1},
    {"9223372036854775808", kRejected},
    {"+9223372036854775808", kRejected},
    {"-9223372036854775808", 0},
    {"-9223372036854775809", kRejected},
    {"000000000000009223372036854775807", -1},  // leading zeros do not count
    {"18446744073709551615", kRejected},
    {"99999999999999999999999", kRejected},
    {"$FFFFFFFFFFFFFFFF", -1},
    {"-$FFFFFFFFFFFFFFFF", 1},
    {"$10000000000000000", kRejected},
    {"$FFFFFFFFFFFFFFFF0", kRejected},
    {"&1777777777777777777777", -1},
    {"&2000000000000000000000", kRejected},
    {"%" + std::string(64, '1'), -1},
    {"%1" + std::string(64, '0'), kRejected},
    // low 32 bits, no range check
    {"2147483647", 2147483647},
    {"2147483648", -2147483647 - 1},
    {"-2147483649", 2147483647},
    {"4294967296", 0},
    {"4294967297", 1},
    {"$FFFFFFFF", -1},
    {"1234567890123", 1912276171},
    // NUL ends the number; what follows it is not looked at
    {"20\0"s, 20},
    {"20\0\0\0"s, 20},
    {"20\0garbage, 1.5"s, 20},
    {"5\0"
     "99999999999999999999999"s,
     5},
    {"$1\0zz"s, 1},
    {"0\0"s, 0},  // a skipped leading zero is a digit
    {"-00\0"s, 0},
    {"\0"s, kRejected},
    {"  \0"s, kRejected},
    {"\0"
     "5"s,
     kRejected},
    {"-\0"s, kRejected},
    {"$\0"s, kRejected},
    {"0x\0"s, kRejected},
    {"2x\0"s, kRejected},  // a bad character before the NUL still counts
    // at most 255 characters, blanks and NULs included
    {std::string(254, ' ') + "7", 7},
    {std::string(255, ' ') + "7", kRejected},
    {std::string(255, '0'), 0},
    {std::string(256, '0'), kRejected},
    {"7" + std::string(254, '\0'), 7},
    {"7" + std::string(255, '\0'), kRejected},
};

TEST(StrToInt, ConvertsOrRejectsEachText) {
  for (const auto& c : kConversions) {
    SCOPED_TRACE("text \"" + Visible(c.text) + "\"");
    if (c.expected) {
      EXPECT_EQ(StrToInt(c.text), *c.expected);
    } else {
      try {
        const std::int32_t value = StrToInt(c.text);
        ADD_FAILURE() << "accepted as " << value;
      } catch (const EConvertError& e) {
        // what() stops at a NUL; compare what a reader of the message sees
        const std::string message = "\"" + c.text + "\" is an invalid integer";
        EXPECT_STREQ(e.what(), message.c_str());
      }
    }
  }
}

struct DatagramCase {
  std::string datagram;
  std::optional<TTouchEvent> event;
  std::string rejectedField;  // the field named by the error when `event` is empty
};

TTouchEvent Event(char letter, std::int8_t finger, std::int32_t x, std::int32_t y) {
  return {letter, finger, x, y};
}

const std::vector<DatagramCase> kDatagrams = {
    {"B1:120,455", Event('B', 1, 120, 455), ""},
    {"M2:-5,+7", Event('M', 2, -5, 7), ""},
    {"E3:0x1F,$20", Event('E', 3, 31, 32), ""},
    {"M1:%101,&17", Event('M', 1, 5, 15), ""},
    {"C4:0,0", Event('C', 4, 0, 0), ""},
    {"b1:10,20", Event('b', 1, 10, 20), ""},
    {"B 1:10,20", Event('B', 1, 10, 20), ""},
    {"B1: 10,\t20", Event('B', 1, 10, 20), ""},
    {"B1:-2147483648,2147483647", Event('B', 1, -2147483647 - 1, 2147483647), ""},
    {"B1:4294967297,2", Event('B', 1, 1, 2), ""},
    // finger: low 8 bits, two's complement
    {"B257:1,2", Event('B', 1, 1, 2), ""},
    {"B256:1,2", Event('B', 0, 1, 2), ""},
    {"B255:1,2", Event('B', -1, 1, 2), ""},
    {"B128:0,0", Event('B', -128, 0, 0), ""},
    {"B-3:0,0", Event('B', -3, 0, 0), ""},
    {"B-129:0,0", Event('B', 127, 0, 0), ""},
    {"B$FFFFFFFFFFFFFFFF:0,0", Event('B', -1, 0, 0), ""},
    // any byte is a letter, NUL and bytes above 0x7F included
    {"\0"
     "1:2,3"s,
     Event('\0', 1, 2, 3), ""},
    {"\xFF"
     "1:2,3",
     Event('\xFF', 1, 2, 3), ""},
    {"::1,2:3"s, std::nullopt, ""},  // letter ":" leaves an empty finger field
    // NUL bytes end a number
    {"B1:10,20\0\0\0"s, Event('B', 1, 10, 20), ""},
    {"B1:2\0,3"s, Event('B', 1, 2, 3), ""},
    {"B1:10,20" + std::string(253, '\0'), Event('B', 1, 10, 20), ""},
    {"B1:10,20" + std::string(254, '\0'), std::nullopt, "20" + std::string(254, '\0')},
    // the error names the first field that fails, finger before x before y
    {"", std::nullopt, ""},
    {"B", std::nullopt, ""},
    {"B1", std::nullopt, ""},      // no colon: empty finger field
    {"B1:10", std::nullopt, ""},   // no comma: empty x field
    {"B:1,2", std::nullopt, ""},   // empty finger
    {"B1:,5", std::nullopt, ""},   // empty x
    {"B1:5,", std::nullopt, ""},   // empty y
    {",1:2,3", std::nullopt, ""},  // the comma before the colon empties x
    {"B1:10 ,20", std::nullopt, "10 "},
    {"B1:10,20\n", std::nullopt, "20\n"},
    {"B1:10,20\r\n", std::nullopt, "20\r\n"},
    {"B1:1,2,3", std::nullopt, "2,3"},
    {"B1:10:20,30", std::nullopt, "10:20"},
    {"B1,2:3,4", std::nullopt, "1,2"},
    {"Bx:y,z", std::nullopt, "x"},
    {"B1:y,z", std::nullopt, "y"},
    {"B1:2,z", std::nullopt, "z"},
    {"B1:2.5,3", std::nullopt, "2.5"},
    {"\xC3\xA9"
     "1:1,2",
     std::nullopt,
     "\xA9"
     "1"},  // first byte of a two-byte character
};

TEST(ParseTouchDatagram, SplitsAndConvertsTheFields) {
  for (const auto& c : kDatagrams) {
    SCOPED_TRACE("datagram \"" + Visible(c.datagram) + "\"");
    const std::vector<std::uint8_t> bytes(c.datagram.begin(), c.datagram.end());
    if (c.event) {
      EXPECT_EQ(ParseTouchDatagram(bytes), *c.event);
    } else {
      try {
        const TTouchEvent e = ParseTouchDatagram(bytes);
        ADD_FAILURE() << "accepted as " << testing::PrintToString(e);
      } catch (const EConvertError& e) {
        // what() stops at a NUL; compare what a reader of the message sees
        const std::string message = "\"" + c.rejectedField + "\" is an invalid integer";
        EXPECT_STREQ(e.what(), message.c_str());
      }
    }
  }
}

// The handler reads the receive buffer only through the span it is given.
TEST(ParseTouchDatagram, ReadsNoByteBeyondTheDatagram) {
  const std::string buffer = "B1:10,2099";
  const std::span<const std::uint8_t> datagram(reinterpret_cast<const std::uint8_t*>(buffer.data()),
                                               buffer.size() - 2);
  EXPECT_EQ(ParseTouchDatagram(datagram), Event('B', 1, 10, 20));
}

}  // namespace
}  // namespace glidewisp
