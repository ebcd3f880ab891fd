// Character stepping for the grammar and the syntax-error positions. Both must
// agree on what one character is, so they share this one definition.
#pragma once

#include <cstddef>
#include <string_view>

#include "vorlent/utf8.hpp"

namespace vorlent {

// The byte length of the character that `rest` starts with (rest must not be
// empty): a valid UTF-8 sequence counts whole, any other byte counts as one
// character on its own.
inline std::size_t utf8_char_length(std::string_view rest) noexcept {
  std::size_t length = utf8_sequence_length(rest);
  return length == 0 ? 1 : length;
}

}  // namespace vorlent
