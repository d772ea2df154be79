// SPDX-License-Identifier: GPL-3.0-or-later
#include "unit1_version.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <system_error>

namespace glidewisp {

namespace {

constexpr std::size_t kSignificantBytes = 3;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// Checks `[+|-] digits ["." [digits]] [(e|E) [+|-] digits]`, the whole text.
bool IsDecimalReal(std::string_view t) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && IsDigit(t[i])) ++i;
    return i > from;
  };
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
  // A leading digit is required, so ".5" or "+" alone is rejected, while "5." passes because
  // digits after the point are optional.
  if (!digits()) return false;
  if (i < t.size() && t[i] == '.') {
    ++i;
    digits();
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

}  // namespace

std::optional<long double> ReadVersionNumber(std::span<const std::uint8_t> body) {
  const auto head = body.first(std::min(body.size(), kSignificantBytes));
  std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
  // A comma anywhere in the three bytes rejects the number, so "1,2" is never read as 1.2.
  if (text.find(',') != std::string_view::npos) return std::nullopt;

  // Bytes 0 to 32 are trimmed from both ends, so " 2\n" reads as 2.
  const auto isBlankOrControl = [](char c) { return static_cast<unsigned char>(c) <= 32; };
  while (!text.empty() && isBlankOrControl(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlankOrControl(text.back())) text.remove_suffix(1);

  // A head that is empty after trimming fails here, which keeps text.front() below from touching
  // an empty view.
  if (!IsDecimalReal(text)) return std::nullopt;
  // from_chars reads "." whatever the locale; it takes no "+".
  if (text.front() == '+') text.remove_prefix(1);
  long double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool IsNewerVersion(std::optional<long double> latest, long double own) {
  return latest.has_value() && *latest > own;  // false for NaN on either side
}

}  // namespace glidewisp
