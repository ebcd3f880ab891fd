#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "vorlent/parsing.hpp"

namespace vorlent {
namespace {

struct Case {
  std::string text;
  std::vector<std::string> sources;
};

TEST(LenientScan, LastSourceLineNamesThePlainStringSources) {
  const std::vector<Case> cases = {
      {"", {}},
      {"SOURCE 'a.csv'", {"a.csv"}},
      {"SOURCE \"a.csv\", 'b.json'", {"a.csv", "b.json"}},
      {"  source 'a.csv' -- main data", {"a.csv"}},
      {"\tSOURCE\t'a.csv'\t", {"a.csv"}},
      // Only plain string literals count; calls are not looked into.
      {"SOURCE OPEN('a.csv')", {}},
      {"SOURCE 'a.csv', OPEN('b.csv'), 3, x.y, ['c.csv'], {k: 'd.csv'}, true", {"a.csv"}},
      {"SOURCE a.csv", {}},
      {"SOURCE 'a\\'b.csv'", {"a\\'b.csv"}},
      {"SOURCE '', 'x'", {"", "x"}},
      // The last line that parses as SOURCE decides alone, even with nothing.
      {"SOURCE 'a.csv'\nSOURCE OPEN('b.csv')", {}},
      {"SOURCE 'a.csv'\nSOURCE 'b.csv'", {"b.csv"}},
      {"SOURCE 'a.csv'\nSOURCE 'b.csv',", {"a.csv"}},
      {"SOURCE 'a.csv'\nMAP x y z (\nMAP x", {"a.csv"}},
      {"SOURCE 'a.csv'\n-- SOURCE 'b.csv'\nFILTER ok\n\n", {"a.csv"}},
      {"MAP x\nSOURCE 'a.csv'", {"a.csv"}},
      // The whole text need not be valid, and other statements never count.
      {"SOURCE 'a.csv' MAP x", {}},
      {"SOURC 'a.csv'", {}},
      // LF and CR LF end lines; a lone CR stays in its line.
      {"SOURCE 'a.csv'\r\n", {"a.csv"}},
      {"SOURCE 'a.csv'\r\nMAP x\r\n", {"a.csv"}},
      {"SOURCE 'a.csv'\r", {}},
      {"SOURCE 'a.csv'\rMAP x", {}},
      {"SOURCE 'a.csv'\r\r\n", {}},
      {"SOURCE 'a.csv'\nSOURCE 'b.csv'\r", {"a.csv"}},
      // A line too deep for the grammar is skipped like any other bad line.
      {"SOURCE 'a.csv'\nSOURCE " + std::string(100'000, '[') + "'b.csv'", {"a.csv"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_query_lenient(c.text).sources, c.sources) << c.text;
}

}  // namespace
}  // namespace vorlent
