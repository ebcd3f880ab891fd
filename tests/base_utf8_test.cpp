#include <gtest/gtest.h>
#include <string>
#include <string_view>

#include "vorlent/utf8.hpp"

namespace vorlent {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The edges of every lead byte's range of second bytes, one byte inside and
// one outside; 0 is "no well-formed sequence".
TEST(BaseUtf8, SequenceLengthsAtEveryBoundary) {
  struct Case {
    std::string_view bytes;
    std::size_t length;
  };
  const Case cases[] = {
      {"\x00", 1}, {"\x7F", 1}, {"\x80", 0}, {"\xBF", 0},
      {"\xC0\x80", 0},          // overlong NUL
      {"\xC1\xBF", 0},          // overlong U+007F
      {"\xC2\x80", 2}, {"\xDF\xBF", 2}, {"\xC2\x7F", 0}, {"\xC2\xC0", 0}, {"\xC2", 0},
      {"\xE0\x9F\xBF", 0},      // overlong U+07FF
      {"\xE0\xA0\x80", 3}, {"\xE1\x80\x80", 3}, {"\xEC\xBF\xBF", 3},
      {"\xED\x9F\xBF", 3},      // U+D7FF, the last before the surrogates
      {"\xED\xA0\x80", 0},      // U+D800, a surrogate
      {"\xEE\x80\x80", 3}, {"\xEF\xBF\xBF", 3},
      {"\xE2\x82", 0}, {"\xE2\x28\xA1", 0}, {"\xE2\x82\x28", 0},
      {"\xF0\x8F\xBF\xBF", 0},  // overlong U+FFFF
      {"\xF0\x90\x80\x80", 4}, {"\xF3\xBF\xBF\xBF", 4},
      {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF
      {"\xF4\x90\x80\x80", 0},  // beyond U+10FFFF
      {"\xF5\x80\x80\x80", 0}, {"\xFF", 0}, {"\xF0\x9F\x98", 0}, {"\xF0\x9F\x98\x28", 0},
      {"a\xFF", 1},             // only the first character counts
  };
  for (const Case& c : cases) {
    const std::string_view bytes = c.bytes.empty() ? std::string_view("\0", 1) : c.bytes;
    EXPECT_EQ(utf8_sequence_length(bytes), c.length) << testing::PrintToString(std::string(bytes));
  }
}

TEST(BaseUtf8, ValidatesWholeTextsOnBothPaths) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"eight ascii bytes, then more", true},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
      {"abcdefgh\xC3", false},          // cut off after the eight-byte stride
      {"abcdefgh\xC3\xA9", true},
      {"abcdefg\xC0\xAFijklmnop", false},  // an overlong form across the stride
      {"abcdefg\xC3\xA9", true},            // a sequence that starts in the stride's last byte
      {"abcdefg\xFFijklmnop", false},
      {"abc\xED\xA0\x80", false},
      {"\xF4\x90\x80\x80", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(std::string(c.bytes));
}

// One U+FFFD for each longest start of a sequence that could still have
// become valid, the rest kept.
TEST(BaseUtf8, ReplacesEachMaximalInvalidPart) {
  const std::string r(kReplacement);
  struct Case {
    std::string_view bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\x80z", "a" + r + "z"},
      {"\xE2\x82", r},                      // cut off: one replacement for both bytes
      {"\xE2\x82(", r + "("},
      {"\xF0\x9F\x98", r},
      {"\xF0\x90\x80", r},                // only the second byte has the narrower range
      {"\xF0\x80\x80", r + r + r},          // 0x80 cannot follow 0xF0
      {"\xED\xA0\x80", r + r + r},          // a surrogate's second byte is out of range
      {"\xF4\x90\x80\x80", r + r + r + r},
      {"\xC0\xAF", r + r},
      {"\xFF\xFE", r + r},
      {"\xE1\x80\xE1\x80\x80", r + "\xE1\x80\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_with_replacements(c.bytes), c.expected) << testing::PrintToString(std::string(c.bytes));
}

TEST(BaseUtf8, DecodesValidTexts) {
  struct Case {
    std::string_view text;
    std::size_t at;
    char32_t code_point;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", 0, U'A', 1},
      {"\x7F", 0, 0x7F, 1},
      {"\xC2\x80", 0, 0x80, 2},
      {"x\xC3\xA9", 1, 0xE9, 2},
      {"\xDF\xBF", 0, 0x7FF, 2},
      {"\xE0\xA0\x80", 0, 0x800, 3},
      {"\xE3\x80\x80", 0, 0x3000, 3},
      {"\xEF\xBF\xBF", 0, 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0, 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0, 0x10FFFF, 4},
      {"\xE2\x82", 0, 0xFFFD, 1},  // cut off by the end of the text
      {"a\xF0\x9F\x98", 1, 0xFFFD, 1},
  };
  for (const Case& c : cases) {
    std::size_t length = 0;
    EXPECT_EQ(decode_utf8_at(c.text, c.at, length), c.code_point) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(length, c.length) << testing::PrintToString(std::string(c.text));
  }
}

TEST(BaseUtf8, LengthsFromLeadBytes) {
  struct Case {
    unsigned char lead;
    std::size_t length;
  };
  const Case cases[] = {{0x00, 1}, {0x7F, 1}, {0xC2, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF4, 4}};
  for (const Case& c : cases) EXPECT_EQ(utf8_length_from_lead(c.lead), c.length) << int{c.lead};
}

}  // namespace
}  // namespace vorlent
