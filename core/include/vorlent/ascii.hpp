// ASCII letter case. Only the 26 letters change case; every other byte stays
// as it is, so folding a UTF-8 text leaves its other characters untouched and
// a name with a non-ASCII letter never folds into an ASCII one.
#pragma once

#include <string>
#include <string_view>

namespace vorlent {

constexpr char ascii_lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

inline std::string to_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

inline std::string to_ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

// True when `text` with its letters lowered is `lower`, which is written in
// lower case already.
constexpr bool equals_ascii_lower(std::string_view text, std::string_view lower) noexcept {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (ascii_lower(text[i]) != lower[i]) return false;
  return true;
}

// True when `text` with its letters raised is `upper`, which is written in
// upper case already.
constexpr bool equals_ascii_upper(std::string_view text, std::string_view upper) noexcept {
  if (text.size() != upper.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (ascii_upper(text[i]) != upper[i]) return false;
  return true;
}

constexpr bool starts_with_ascii_lower(std::string_view text, std::string_view lower_prefix) noexcept {
  return text.size() >= lower_prefix.size() && equals_ascii_lower(text.substr(0, lower_prefix.size()), lower_prefix);
}

}  // namespace vorlent
