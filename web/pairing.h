// SPDX-License-Identifier: GPL-3.0-or-later
// Pairing the web touchpad with the user's phone: a random token, made anew at every start and
// kept in memory only, travels in the fragment of the page's link (never in a request line) and
// comes back with the page's WebSocket request, where it is compared in constant time.
#pragma once

#include <string>
#include <string_view>

namespace glidewisp {

// The WebSocket subprotocol the page asks for, beside the token.
inline constexpr std::string_view kTouchpadProtocol = "glidewisp";

// 128 bits from the kernel's random source as 32 lowercase hexadecimal digits. Throws
// std::system_error when no random bytes can be had.
std::string MakePairingToken();

// Equal texts, in a time that depends on the lengths only.
bool SameToken(std::string_view presented, std::string_view token);

// Whether a Sec-WebSocket-Protocol header value (a comma-separated list of protocol names with
// optional blanks) holds `token` as one of its names. An empty token is never offered.
bool OffersToken(std::string_view protocols, std::string_view token);

// The page's address for one of this machine's addresses: http://ADDRESS:PORT/#TOKEN.
std::string TouchpadLink(std::string_view address, unsigned port, std::string_view token);

}  // namespace glidewisp
