/*
 * Checks how column names are drawn from the start of a source: JSON-like text is scanned for
 * strings followed by a colon, a CSV gives its header, and a nested query file gives the columns
 * of its rows. Most tests write sources into a temporary directory and pass the path either to the
 * scanner itself or to the function that chooses by extension. One table needs no files, since it
 * derives a source path from query text.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "fifo_writer.hpp"
#include "temp_dir.hpp"
#include "vorlent/sampling.hpp"

namespace vorlent {
namespace {

using Names = std::vector<std::string>;
using vorlent::testing::TempDir;

struct KeyScanCase {
  const char* name;
  std::string json;
  Names keys;
};

TEST(JsonFieldSample, CollectsKeysLexically) {
  // A key is a complete string followed by a colon, with whitespace allowed between, so the colon
  // within "v: w" yields nothing. A string with an undefined escape is dropped and the scan goes
  // on. The bytes ED A0 80 form no valid UTF-8 character and are replaced one by one, hence three
  // U+FFFD.
  const KeyScanCase cases[] = {
      {"nested keys at any depth", R"([{"b":1,"a":{"c":2}},{"a":3,"d":[{"e":null}]}])", {"a", "b", "c", "d", "e"}},
      {"colon inside a value", R"({"k":"v: w"})", {"k"}},
      {"escaped quote in a key", R"({"x\"y" : 1})", {"x\"y"}},
      {"line break before the colon", "{\"a\"\n: 1}", {"a"}},
      {"undefined escape skipped", R"({"\q": 1, "ok": 2})", {"ok"}},
      {"escapes decoded", R"({"\u00e9\n": 1})", {"\xc3\xa9\n"}},
      {"lone surrogate skipped", R"({"\ud800": 1})", {}},
      {"raw control character skipped", "{\"a\tb\": 1}", {}},
      {"no colon after the string", R"(["a", "b"])", {}},
      {"key whose string never closes", R"({"a":1, "b)", {"a"}},
      {"quote as the last character", "{\"a\":1}\"", {"a"}},
      {"colon beyond the end", R"({"a")", {}},
      {"malformed json still scanned", R"({"a":,,,"b":]})", {"a", "b"}},
      {"invalid utf-8 becomes U+FFFD", "{\"a\xff\":1}", {"a\xef\xbf\xbd"}},
      {"surrogate bytes become three U+FFFD", "{\"a\xed\xa0\x80\":1}", {"a\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"}},
      {"duplicates once, sorted by bytes", R"({"b":1,"B":2,"b":3,"a":{"b":4}})", {"B", "a", "b"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    std::string path = dir.write("sample.json", c.json);
    auto names = json_fields_from_source_sample(path, 100);
    ASSERT_TRUE(names.has_value()) << c.name;
    EXPECT_EQ(*names, c.keys) << c.name;
  }
}

TEST(JsonFieldSample, ReadsOneSampleSizedBySampleSize) {
  struct SizeCase {
    std::size_t sample_size;
    std::size_t read_bytes;
  };
  // One unit of sample size is 4096 bytes, held between 65536 and 1048576: 16 lands exactly on the
  // floor, 17 gives 17 * 4096 = 69632, and 256 reaches the ceiling, where SIZE_MAX must end up as
  // well.
  const SizeCase cases[] = {{0, 65536},  {1, 65536},       {16, 65536},     {17, 69632},
                            {100, 409600}, {256, 1048576}, {100000, 1048576}, {SIZE_MAX, 1048576}};
  TempDir dir;
  for (const auto& c : cases) {
    // The key's colon is the last byte inside the sample, or the first past it.
    std::string inside = dir.write("inside.json", std::string(c.read_bytes - 4, ' ') + "\"k\":1");
    // One more space puts the colon at offset read_bytes, so the key's string closes inside the
    // sample but no colon is seen after it.
    std::string outside = dir.write("outside.json", std::string(c.read_bytes - 3, ' ') + "\"k\":1");
    EXPECT_EQ(*json_fields_from_source_sample(inside, c.sample_size), Names{"k"}) << c.sample_size;
    EXPECT_EQ(*json_fields_from_source_sample(outside, c.sample_size), Names{}) << c.sample_size;
  }
}

// Whatever the writer held back at its pause still belongs to the sample.
TEST(JsonFieldSample, APipeFillsTheSampleUntilItsWriterEnds) {
  TempDir dir;
  test_support::PausingFifoWriter fifo(dir.file("rows.json"), {R"([{"a":1,)", R"("b":2},{"c":)", "3}]"});
  EXPECT_EQ(*fields_from_source_sample(fifo.path(), 100), (Names{"a", "b", "c"}));
}

TEST(JsonFieldSample, CharacterCutAtTheSampleEndIsReplaced) {
  TempDir dir;
  // A key holding a three-byte character whose last byte lies past the sample.
  std::string path = dir.write("cut.json", std::string(65536 - 3, ' ') + "\"\xe2\x82\xac\":1");
  // The opening quote sits at offset 65533 and the sample ends after two of the three bytes, so
  // the string never closes and gives no name.
  EXPECT_EQ(*json_fields_from_source_sample(path, 1), Names{});
}

TEST(JsonFieldSample, Failures) {
  TempDir dir;
  auto missing = json_fields_from_source_sample(dir.file("missing.json"), 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Opening JSON source " + dir.file("missing.json"));
  EXPECT_EQ(missing.error().causes()[0], "No such file or directory (os error 2)");

  // On Linux a directory can be opened for reading and fails at the first read, so the message is
  // the system's own, without the context of opening.
  auto directory = json_fields_from_source_sample(dir.path(), 100);
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().message(), "Is a directory (os error 21)");
  EXPECT_TRUE(directory.error().causes().empty());
}

TEST(FieldSample, ChoosesTheSamplerByExtension) {
  TempDir dir;
  for (const char* name : {"data.JSON", "data.txt", "data"}) {
    std::string path = dir.write(name, R"({"z":1,"y":2})");
    EXPECT_EQ(*fields_from_source_sample(path, 100), (Names{"y", "z"})) << name;
  }
  std::string csv = dir.write("data.csv", "b,a,b\n1,2,3\n");
  // A CSV header keeps its file order and its duplicates, unlike the sorted, unique names of a
  // JSON scan.
  EXPECT_EQ(*fields_from_source_sample(csv, 100), (Names{"b", "a", "b"}));

  auto https = fields_from_source_sample(dir.file("https://example.org/x"), 100);
  ASSERT_FALSE(https.has_value());
  EXPECT_EQ(https.error().message(), "Opening JSON source " + dir.file("https://example.org/x"));
}

TEST(SourcePathForQuery, TakesTheFirstPlainStringOfTheLastSourceLine) {
  struct Case {
    const char* text;
    std::optional<std::string> path;
  };
  // A string inside a call such as OPEN does not count, and with two SOURCE lines the later one
  // wins. The path is joined to the query's directory unless it is absolute; a URL gets no
  // exception.
  const Case cases[] = {
      {"MAP a", std::nullopt},
      {"SOURCE OPEN('data.csv')", std::nullopt},
      {"SOURCE 'a.json', 'b.csv'", "dir/a.json"},
      {"SOURCE 'x.csv'\nSOURCE 'y.csv'\nMAP a", "dir/y.csv"},
      {"SOURCE '/abs/data.csv'", "/abs/data.csv"},
      {"SOURCE 'https://example.org/items'", "dir/https://example.org/items"},
  };
  for (const auto& c : cases) EXPECT_EQ(source_path_for_query("dir/q.vl", c.text), c.path) << c.text;
}

TEST(FieldSample, NestedQueryFileGivesItsColumns) {
  TempDir dir;
  dir.write("inner.vl", "SOURCE {b: 1, a: 2}, {c: 3}, 5\n");
  // The number 5 adds no column; the names of the two objects are merged and sorted.
  EXPECT_EQ(*fields_from_source_sample(dir.file("inner.vl"), 100), (Names{"a", "b", "c"}));
  auto missing = fields_from_source_sample(dir.file("missing.vl"), 100);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "Resolving VL source " + dir.file("missing.vl"));
}

}  // namespace
}  // namespace vorlent
