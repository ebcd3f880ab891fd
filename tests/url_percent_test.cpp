// Percent-decoding, the form encoding of paging parameters, and how bytes
// that are not UTF-8 read.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "vorlent/url.hpp"

namespace vorlent {
namespace {

TEST(UrlPercent, DecodesEscapesAndLeavesTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%41%62", "Ab"}, {"%2f%2F", "//"}, {"%", "%"}, {"%4", "%4"}, {"%4g", "%4g"},
      {"%%41", "%A"}, {"a%00b", std::string("a\0b", 3)}, {"%C3%A9", "\xC3\xA9"}, {"%e2%82%ac%", "\xE2\x82\xAC%"},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(percent_decode(text), bytes) << text;
}

TEST(UrlPercent, FormEncodingKeepsOnlyTheUnreservedFew) {
  std::string all;
  for (int c = 0x20; c < 0x7F; ++c) all += static_cast<char>(c);
  std::string out;
  append_form_urlencoded(out, all);
  EXPECT_EQ(out,
            "+%21%22%23%24%25%26%27%28%29*%2B%2C-.%2F0123456789%3A%3B%3C%3D%3E%3F%40ABCDEFGHIJKLMNOPQRSTUVWXYZ%5B%5C%5D%5E_"
            "%60abcdefghijklmnopqrstuvwxyz%7B%7C%7D%7E");
  out.clear();
  append_form_urlencoded(out, std::string("\x00\x1F\x7F\xC3\xBC\xFF", 6));
  EXPECT_EQ(out, "%00%1F%7F%C3%BC%FF");
}

TEST(UrlPercent, BytesThatAreNotUtf8ReadAsReplacementCharacters) {
  // One U+FFFD for each longest start of a sequence that could have become
  // valid, as a UTF-8 decoder reads it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"\xFF", "%EF%BF%BD"},
      {"\xE2\x82", "%EF%BF%BD"},
      {"\xE2\x82x", "%EF%BF%BDx"},
      {"\xF0\x9F\x98", "%EF%BF%BD"},
      {"\xE0\x80\x80", "%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"\xED\xA0\x80", "%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"\xC3\xA9\xC3", "%C3%A9%EF%BF%BD"},
  };
  for (const auto& [bytes, path] : cases) {
    auto url = parse_url("http://h/" + bytes);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url_pathname(*url), "/" + path);
  }
}

}  // namespace
}  // namespace vorlent
