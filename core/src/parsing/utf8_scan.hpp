// Character stepping for the grammar and the syntax-error positions. Both must
// agree on what one character is, so they share this one definition.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorlent {

// The byte length of the character that `rest` starts with (rest must not be
// empty): a valid UTF-8 sequence counts whole, any other byte counts as one
// character on its own.
inline std::size_t utf8_char_length(std::string_view rest) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
  const auto continues = [&](std::size_t i) { return i < rest.size() && (byte(i) & 0xC0) == 0x80; };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return continues(1) ? 2 : 1;
  if (lead >= 0xE0 && lead <= 0xEF) {
    if (!continues(1) || !continues(2)) return 1;
    if (lead == 0xE0 && byte(1) < 0xA0) return 1;   // overlong
    if (lead == 0xED && byte(1) >= 0xA0) return 1;  // surrogate
    return 3;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    if (!continues(1) || !continues(2) || !continues(3)) return 1;
    if (lead == 0xF0 && byte(1) < 0x90) return 1;  // overlong
    if (lead == 0xF4 && byte(1) >= 0x90) return 1;  // beyond U+10FFFF
    return 4;
  }
  return 1;
}

}  // namespace vorlent
