// SPDX-License-Identifier: GPL-3.0-or-later
// Reading the version file of the product web site: which number it names, and whether that
// number is newer than the program's own.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace glidewisp {

// Reads the latest version number from the body of the version file. Only the first three bytes
// count (the whole body when it is shorter). The text is invalid when it holds a comma; otherwise
// characters with codes 0 to 32 are trimmed from both ends and the rest must be a decimal real:
//   [+|-] digits [ "." [digits] ] [ (e|E) [+|-] digits ]
// At least one digit comes before the point, so "1." reads as 1 and ".5" is invalid. "." is the
// only separator in every locale; "nan", "inf", hex and anything else are invalid (nullopt).
std::optional<long double> ReadVersionNumber(std::span<const std::uint8_t> body);

// True when `latest` is a valid number strictly greater than `own`; an invalid number, or one that
// cannot be ordered against `own`, is never newer.
bool IsNewerVersion(std::optional<long double> latest, long double own);

}  // namespace glidewisp
