// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the pairing check of the web touchpad: a Sec-WebSocket-Protocol header value from the
// network against the token. The input's first byte picks the token's length (up to 40 bytes,
// taken from the input after it); the rest is the header. Besides the sanitizers, it traps when
// the check disagrees with a plain reading of the list, or the comparison with ==.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/pairing.h"

namespace {

bool ReferenceOffers(std::string_view header, std::string_view token) {
  if (token.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = header.find(',', start);
    std::string_view name = header.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::size_t first = name.find_first_not_of(" \t");
    name = first == std::string_view::npos ? std::string_view() : name.substr(first);
    name = name.substr(0, name.find_last_not_of(" \t") + 1);
    if (name == token) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t length = std::min<std::size_t>(data[0] % 41, input.size());
  const std::string_view token = input.substr(0, length);
  const std::string_view header = input.substr(length);

  if (glidewisp::OffersToken(header, token) != ReferenceOffers(header, token)) __builtin_trap();
  if (glidewisp::SameToken(header, token) != (header == token)) __builtin_trap();
  return 0;
}
