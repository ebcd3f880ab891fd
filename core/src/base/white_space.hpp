// Unicode White_Space (the 25 code points of the property), for texts that
// trim or skip blanks as text functions do. The JSON and CSV readers and the
// HTTP head lines keep their own narrower blanks: their formats fix them.
#pragma once

#include <string_view>

#include "vorlent/utf8.hpp"

namespace vorlent {

constexpr bool is_unicode_white_space(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The valid UTF-8 text without the white space at its start.
inline std::string_view skip_leading_white_space(std::string_view text) noexcept {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length;
    if (!is_unicode_white_space(decode_utf8_at(text, at, length))) break;
    at += length;
  }
  return text.substr(at);
}

// The valid UTF-8 text without the white space at either end.
inline std::string_view trim_white_space(std::string_view text) noexcept {
  text = skip_leading_white_space(text);
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0u) == 0x80u) --start;
    std::size_t length;
    if (!is_unicode_white_space(decode_utf8_at(text, start, length))) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// True when the valid UTF-8 text holds nothing but white space (or nothing).
inline bool is_white_space_only(std::string_view text) noexcept {
  return skip_leading_white_space(text).empty();
}

}  // namespace vorlent
