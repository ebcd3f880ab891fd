// UTF-8: checking, stepping and decoding. Three readings exist on purpose:
// utf8_sequence_length and is_valid_utf8 are strict (overlong forms,
// surrogates and code points beyond U+10FFFF are invalid); utf8_with_replacements
// keeps what is valid and marks the rest; utf8_length_from_lead and
// decode_utf8_at trust that the text is valid already, as the texts of values
// are, and look at as few bytes as they can.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlent {

bool is_valid_utf8(std::string_view bytes) noexcept;

// The byte length of the well-formed UTF-8 sequence that `rest` starts with,
// or 0 when it starts with none (overlong forms, surrogates, code points
// beyond U+10FFFF and cut-off sequences included). `rest` must not be empty.
inline std::size_t utf8_sequence_length(std::string_view rest) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  unsigned char low = 0x80, high = 0xBF;
  std::size_t length;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (rest.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  return length;
}

// The text with every invalid UTF-8 sequence replaced by U+FFFD, as a
// decoder without BOM handling reads it: one U+FFFD for each longest start
// of a sequence that could still have become valid.
std::string utf8_with_replacements(std::string_view bytes);

// The byte length of the character that a valid text's `lead` byte starts.
constexpr std::size_t utf8_length_from_lead(unsigned char lead) noexcept {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The code point that starts at `text[at]` of a valid UTF-8 text, and its
// byte length. A sequence cut off by the end of the text reads as U+FFFD,
// one byte long.
inline char32_t decode_utf8_at(std::string_view text, std::size_t at, std::size_t& length) noexcept {
  const auto lead = static_cast<unsigned char>(text[at]);
  length = utf8_length_from_lead(lead);
  if (length == 1) return lead;
  if (at + length > text.size()) {
    length = 1;
    return 0xFFFD;
  }
  char32_t c = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) c = c << 6 | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return c;
}

}  // namespace vorlent
