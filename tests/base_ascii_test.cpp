#include <gtest/gtest.h>
#include <string>
#include <string_view>

#include "vorlent/ascii.hpp"

namespace vorlent {
namespace {

// Every byte value: only the 26 letters of each case change, and a UTF-8
// lead or continuation byte never does.
TEST(BaseAscii, OnlyTheTwentySixLettersChangeCase) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool upper = b >= 'A' && b <= 'Z';
    const bool lower = b >= 'a' && b <= 'z';
    EXPECT_EQ(ascii_lower(c), upper ? static_cast<char>(b + 32) : c) << b;
    EXPECT_EQ(ascii_upper(c), lower ? static_cast<char>(b - 32) : c) << b;
  }
}

TEST(BaseAscii, FoldsWholeTexts) {
  struct Case {
    std::string_view text, lower, upper;
  };
  const Case cases[] = {
      {"", "", ""},
      {"Content-Length", "content-length", "CONTENT-LENGTH"},
      {"@[`{", "@[`{", "@[`{"},  // the neighbours of both letter ranges
      {"\xc3\x89t\xc3\xa9", "\xc3\x89t\xc3\xa9", "\xc3\x89T\xc3\xa9"},
      {std::string_view("a\0Z", 3), std::string_view("a\0z", 3), std::string_view("A\0Z", 3)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_ascii_lower(c.text), c.lower) << c.text;
    EXPECT_EQ(to_ascii_upper(c.text), c.upper) << c.text;
  }
}

TEST(BaseAscii, ComparesAgainstAFoldedText) {
  struct Case {
    std::string_view text, folded;
    bool lower_equal, upper_equal, lower_prefix;
  };
  const Case cases[] = {
      {"TRUE", "true", true, false, true},
      {"tRuE", "true", true, false, true},
      {"true", "TRUE", false, true, false},
      {"desc", "DESC", false, true, false},
      {"descending", "DESC", false, false, false},
      {"des", "DESC", false, false, false},
      {"tru", "true", false, false, false},     // shorter
      {"trueX", "true", false, false, true},    // longer: a prefix only
      {"Location: /x", "location:", false, false, true},
      {"\xc3\xa9", "\xc3\xa9", true, true, true},  // other bytes compare as they are
      {"@", "`", false, false, false},         // '@' and '`' are 32 apart but no letters
      {"[", "{", false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equals_ascii_lower(c.text, c.folded), c.lower_equal) << c.text << " " << c.folded;
    EXPECT_EQ(equals_ascii_upper(c.text, c.folded), c.upper_equal) << c.text << " " << c.folded;
    EXPECT_EQ(starts_with_ascii_lower(c.text, c.folded), c.lower_prefix) << c.text << " " << c.folded;
  }
}

static_assert(equals_ascii_upper("Post", "POST"));

}  // namespace
}  // namespace vorlent
