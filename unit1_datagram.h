// SPDX-License-Identifier: GPL-3.0-or-later
// The first half of the datagram handler: one touch-event datagram, read byte for byte, turned
// into its event letter, finger number and position.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace glidewisp {

// A number field that could not be converted. Its message is `"<field>" is an invalid integer`.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TTouchEvent {
  char OLAY = 0;               // event letter: B, M, E, C or any other byte
  std::int8_t PARMAK = 0;      // finger number, low 8 bits of the converted field
  std::int32_t POZISYONX = 0;  // x, low 32 bits
  std::int32_t POZISYONY = 0;  // y, low 32 bits
  bool operator==(const TTouchEvent&) const = default;
};

// The integer conversion used for all three number fields: blanks and tabs before the number, an
// optional sign, base prefixes ($ x X 0x 0X hex, % binary, & octal), NUL ends the number, at most
// 255 characters, 64-bit accumulation, result the low 32 bits. Throws EConvertError.
std::int32_t StrToInt(std::string_view text);
// The same conversion without an exception: nullopt where StrToInt throws.
std::optional<std::int32_t> TryStrToInt(std::string_view text) noexcept;

// Parses one datagram. Throws EConvertError naming the first field that failed (finger, x, y).
TTouchEvent ParseTouchDatagram(std::span<const std::uint8_t> ADATA);
// The same parse without an exception, for callers that meet many bad datagrams (an exception
// costs far more than the parse): nullopt where ParseTouchDatagram throws, with `invalid`, when
// given, set to the field that failed (a view into ADATA).
std::optional<TTouchEvent> TryParseTouchDatagram(std::span<const std::uint8_t> ADATA,
                                                 std::string_view* invalid = nullptr) noexcept;

}  // namespace glidewisp
