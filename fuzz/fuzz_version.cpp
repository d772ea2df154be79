// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the reading of the version file. Besides the sanitizers, it traps when a result breaks
// what the reader guarantees: only the first three bytes count, a comma always invalidates, a
// valid number is never NaN and is what the C library reads from the same trimmed text.
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "unit1_version.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace glidewisp;
  const std::span<const std::uint8_t> body(data, size);
  const auto value = ReadVersionNumber(body);

  const auto head = body.first(size < 3 ? size : 3);
  Check(ReadVersionNumber(head) == value);

  std::string text(head.begin(), head.end());
  if (text.find(',') != std::string::npos) Check(!value);
  if (!value) return 0;

  Check(!std::isnan(*value));
  Check(IsNewerVersion(value, 1.0L) == (*value > 1.0L));

  // The process runs in the "C" locale, where strtold reads "." too.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 32) text.erase(0, 1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 32) text.pop_back();
  char* end = nullptr;
  const long double expected = std::strtold(text.c_str(), &end);
  Check(end == text.c_str() + text.size());
  Check(*value == expected);
  return 0;
}
