#include <gtest/gtest.h>
#include <string>
#include <string_view>

#include "base/white_space.hpp"

namespace vorlent {
namespace {

// The whole property, and the neighbours of every range and single code
// point, which must not count.
TEST(BaseWhiteSpace, HoldsExactlyTheWhiteSpaceProperty) {
  const char32_t white[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                            0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                            0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  const char32_t other[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,   0xA1,
                            0x167F, 0x1681, 0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A, 0x202E, 0x2030,
                            0x205E, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0x10FFFF};
  for (char32_t c : white) EXPECT_TRUE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c : other) EXPECT_FALSE(is_unicode_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(BaseWhiteSpace, TrimsAndSkipsWholeCharacters) {
  struct Case {
    std::string_view text, skipped, trimmed;
    bool only_space;
  };
  const Case cases[] = {
      {"", "", "", true},
      {" \t\n\r\v\f", "", "", true},
      {"\xC2\xA0" "a b" "\xE3\x80\x80", "a b\xE3\x80\x80", "a b", false},
      {"\xE2\x80\xA8\xE2\x80\xA9", "", "", true},  // line and paragraph separators
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x", false},  // a zero-width space is no space
      {"x\xEF\xBB\xBF", "x\xEF\xBB\xBF", "x\xEF\xBB\xBF", false},          // nor is a byte-order mark
      {" 2024-01-02\xE2\x80\x83", "2024-01-02\xE2\x80\x83", "2024-01-02", false},
      // Characters whose last bytes are 0x85 and 0xA0 are neither NEL nor NBSP.
      {"\xC5\x85\xC4\xA0", "\xC5\x85\xC4\xA0", "\xC5\x85\xC4\xA0", false},
      {" \xE2\x82", "\xE2\x82", "\xE2\x82", false},   // a cut-off sequence is no space
  };
  for (const Case& c : cases) {
    const std::string shown = testing::PrintToString(std::string(c.text));
    EXPECT_EQ(skip_leading_white_space(c.text), c.skipped) << shown;
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << shown;
    EXPECT_EQ(is_white_space_only(c.text), c.only_space) << shown;
  }
}

}  // namespace
}  // namespace vorlent
