// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/pairing.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace glidewisp {

// getrandom may return fewer bytes than asked for, so the loop goes on until all 16 are filled.
// EINTR is retried; any other error throws.
std::string MakePairingToken() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t have = 0;
  while (have < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + have, bytes.size() - have, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::system_category(), "getrandom");
    }
    have += static_cast<std::size_t>(got);
  }
  // Each byte becomes two digits, high nibble first; for example, 0x3c gives "3c", and 16 bytes
  // give 32 characters.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string token;
  for (const std::uint8_t byte : bytes) {
    token += kDigits[byte >> 4];
    token += kDigits[byte & 0xF];
  }
  return token;
}

bool SameToken(std::string_view presented, std::string_view token) {
  // Different lengths return at once, so the timing tells only whether the lengths match.
  if (presented.size() != token.size()) return false;
  // No early exit: every byte is looked at whatever the first difference.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < token.size(); ++i)
    difference |= static_cast<unsigned char>(presented[i] ^ token[i]);
  return difference == 0;
}

bool OffersToken(std::string_view protocols, std::string_view token) {
  // Without this check, an empty name in the list (as in "a, ,b") would match an empty token.
  if (token.empty()) return false;
  bool offered = false;
  while (true) {
    const std::size_t comma = protocols.find(',');
    // With no comma left, substr(0, npos) takes the rest of the list as the last name.
    std::string_view name = protocols.substr(0, comma);
    while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    // Every name is compared, so the time does not tell where in the list the token stood.
    offered |= SameToken(name, token);
    if (comma == std::string_view::npos) break;
    protocols.remove_prefix(comma + 1);
  }
  return offered;
}

// The token follows '#', so a browser keeps it out of the request line.
std::string TouchpadLink(std::string_view address, unsigned port, std::string_view token) {
  return "http://" + std::string(address) + ":" + std::to_string(port) + "/#" + std::string(token);
}

}  // namespace glidewisp
