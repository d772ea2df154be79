// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit1_datagram.h"

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace glidewisp {

namespace {

constexpr std::size_t kMaxNumberLength = 255;
constexpr std::uint64_t kMaxDecimal = 9223372036854775807u;          // with no sign or "+"
constexpr std::uint64_t kMaxNegativeDecimal = 9223372036854775808u;  // with "-"
constexpr std::uint64_t kMaxOtherBase = std::numeric_limits<std::uint64_t>::max();

[[noreturn]] void Reject(std::string_view text) {
  throw EConvertError("\"" + std::string(text) + "\" is an invalid integer");
}

// The value of a digit character in bases up to 16, or 16 for anything that is no digit.
unsigned DigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  return 16;
}

// Characters are counted from 1. The clamps make every start and count valid: a start below 1
// counts as 1, the count is cut at the end of the text, and a count of 0 or less or a start past
// the end gives the empty text.
std::string_view Substring(std::string_view text, std::ptrdiff_t start, std::ptrdiff_t count) {
  if (start < 1) start = 1;
  const auto length = static_cast<std::ptrdiff_t>(text.size());
  if (start > length || count <= 0) return {};
  if (count > length - start + 1) count = length - start + 1;
  return text.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count));
}

// Position (from 1) of the first `c` in the text, 0 when there is none.
std::ptrdiff_t Position(std::string_view text, char c) {
  const auto at = text.find(c);
  return at == std::string_view::npos ? 0 : static_cast<std::ptrdiff_t>(at) + 1;
}

}  // namespace

std::int32_t StrToInt(std::string_view text) {
  const std::optional<std::int32_t> value = TryStrToInt(text);
  if (!value) Reject(text);
  return *value;
}

std::optional<std::int32_t> TryStrToInt(std::string_view text) noexcept {
  if (text.size() > kMaxNumberLength) return std::nullopt;

  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
  const auto more = [&] { return i < text.size(); };

  while (more() && (text[i] == ' ' || text[i] == '\t')) ++i;

  bool negative = false;
  if (more() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }

  // "0x" is a prefix only as a pair: a lone "0" is an ordinary leading zero.
  unsigned base = 10;
  if (more()) {
    const char c = text[i];
    if (c == '$' || c == 'x' || c == 'X') {
      base = 16;
      i += 1;
    } else if (c == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X')) {
      base = 16;
      i += 2;
    } else if (c == '%') {
      base = 2;
      i += 1;
    } else if (c == '&') {
      base = 8;
      i += 1;
    }
  }

  // A skipped leading zero counts as a digit; a zero that is part of "0x" does not.
  bool sawDigit = false;
  while (more() && text[i] == '0') {
    sawDigit = true;
    ++i;
  }

  const std::uint64_t limit =
      base != 10 ? kMaxOtherBase : (negative ? kMaxNegativeDecimal : kMaxDecimal);
  std::uint64_t value = 0;
  for (; more(); ++i) {
    const char c = text[i];
    if (c == '\0') break;  // the rest of the text is ignored
    const unsigned digit = DigitValue(c);
    if (digit >= base) return std::nullopt;
    // value * base + digit > limit, tested without leaving 64 bits.
    if (value > (limit - digit) / base) return std::nullopt;
    value = value * base + digit;
    sawDigit = true;
  }
  if (!sawDigit) return std::nullopt;

  if (negative) value = 0 - value;  // modulo 2^64
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

TTouchEvent ParseTouchDatagram(std::span<const std::uint8_t> ADATA) {
  std::string_view invalid;
  const std::optional<TTouchEvent> event = TryParseTouchDatagram(ADATA, &invalid);
  if (!event) Reject(invalid);
  return *event;
}

std::optional<TTouchEvent> TryParseTouchDatagram(std::span<const std::uint8_t> ADATA,
                                                 std::string_view* invalid) noexcept {
  // The bytes as they came, one character per byte, NULs and bytes above 0x7F included.
  const std::string_view METIN(reinterpret_cast<const char*>(ADATA.data()), ADATA.size());
  const auto L = static_cast<std::ptrdiff_t>(METIN.size());

  TTouchEvent event;
  const std::string_view letter = Substring(METIN, 1, 1);
  event.OLAY = letter.empty() ? '\0' : letter.front();

  // The fields in order; the first that is no integer rejects the datagram.
  const auto convert = [&](std::string_view field, std::int32_t& to) {
    const std::optional<std::int32_t> value = TryStrToInt(field);
    if (value) {
      to = *value;
    } else if (invalid) {
      *invalid = field;
    }
    return value.has_value();
  };
  const std::ptrdiff_t p = Position(METIN, ':');
  std::int32_t finger = 0;
  if (!convert(Substring(METIN, 2, p - 2), finger)) return std::nullopt;
  event.PARMAK = static_cast<std::int8_t>(static_cast<std::uint8_t>(finger & 0xFF));

  const std::ptrdiff_t q = Position(METIN, ',');
  if (!convert(Substring(METIN, p + 1, q - p - 1), event.POZISYONX)) return std::nullopt;
  if (!convert(Substring(METIN, q + 1, L - q), event.POZISYONY)) return std::nullopt;
  return event;
}

}  // namespace glidewisp
