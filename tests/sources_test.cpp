/*
 * Checks how a source named in a query becomes a value: its text is joined to the directory of the
 * query file, and the file is loaded, which runs it when it is itself a query. Nested loads share
 * a SourceStack of the query files being opened, which stops cycles and must regain its former
 * content after each load, failed or not. A failure is an error from load_vl_source but null from
 * an OPEN inside a query.
 */
#include <filesystem>
#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "vorlent/json.hpp"
#include "vorlent/parsing.hpp"
#include "vorlent/query.hpp"
#include "vorlent/sources.hpp"

namespace vorlent {
namespace {

using vorlent::testing::TempDir;

TEST(ResolveSource, JoinsRelativeSourcesToTheQueryDirectory) {
  struct Case {
    const char* base;
    const char* source;
    const char* resolved;
  };
  // The directory is the text before the last slash, ignoring a trailing one, so "a/b/" gives "a";
  // "q.vl" has none and adds no prefix, while "" and "/" both become ".". Nothing is normalized,
  // which keeps "dir/../x" as written, and an absolute source drops the base.
  const Case cases[] = {
      {"q.vl", "data.csv", "data.csv"},
      {"dir/q.vl", "data.csv", "dir/data.csv"},
      {"dir/q.vl", "../x/data.csv", "dir/../x/data.csv"},
      {"/srv/q.vl", "/tmp/a.json", "/tmp/a.json"},
      {"", "data.csv", "./data.csv"},
      {"/", "data.csv", "./data.csv"},
      {"dir/q.vl", "", "dir/"},
      {"q.vl", "", ""},
      {"/q.vl", "data.csv", "/data.csv"},
      {"./q.vl", "data.csv", "./data.csv"},
      {"a/b/", "data.csv", "a/data.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_source(c.base, c.source), c.resolved) << c.base << " + " << c.source;
}

TEST(SourceExtension, LastDotOfTheFinalComponentFoldedToLowerCase) {
  struct Case {
    const char* path;
    const char* extension;
  };
  // A dot that starts the component, as in ".csv", marks no extension. A trailing slash is
  // ignored, so "a.b/" gives "b", while the dot in "dir.csv/data" belongs to a directory and does
  // not count.
  const Case cases[] = {
      {"data.CSV", "csv"}, {"data.Csv", "csv"},   {"data.csv.json", "json"}, {".csv", ""},
      {"dir/.csv", ""},    {"dir.csv/data", ""}, {"q.VL", "vl"},            {"noext", ""},
      {"a.b/", "b"},       {"", ""},              {"..", ""},                {"file.", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(source_extension(c.path), c.extension) << c.path;
}

// Passes the value by address, as open_source takes a pointer that may be null. Failures come back
// as a null value, not as an error.
Value open(const Value& arg, const std::string& base, SourceStack& stack) {
  return open_source(&arg, base, stack, HttpMethod::Get);
}

TEST(OpenSource, TextsAndSourceObjects) {
  TempDir dir;
  dir.write("a.csv", "b,a\n1,2\n");
  dir.write("a.json", R"([1, {"x": true}])");
  std::string base = dir.file("q.vl");
  SourceStack stack;
  // CSV fields stay strings, and members print in name order although the header has b first.
  EXPECT_EQ(to_json(open(Value("a.csv"), base, stack)), R"([{"a":"2","b":"1"}])");
  EXPECT_EQ(to_json(open(Value("A.CSV"), base, stack)), "null");  // no such file
  EXPECT_EQ(to_json(open(Value("a.json"), base, stack)), R"([1,{"x":true}])");
  auto object = parse_json(R"({"src":"a.csv","headers":{"X":"1"},"body":{}})");
  EXPECT_EQ(to_json(open(*object, base, stack)), R"([{"a":"2","b":"1"}])");
  EXPECT_EQ(to_json(open(*parse_json(R"({"src":5})"), base, stack)), "null");
  for (const char* unusable : {"null", "[1]", "true", "3"})
    EXPECT_EQ(to_json(open(*parse_json(unusable), base, stack)), "null") << unusable;
  EXPECT_EQ(to_json(open_source(nullptr, base, stack, HttpMethod::Get)), "null");
  // Only the exact lower-case scheme is HTTP; this is a relative file name.
  EXPECT_EQ(to_json(open(Value("HTTP://example.org/a.json"), base, stack)), "null");
  EXPECT_TRUE(stack.empty());
}

Result<Value> load(const std::string& base, SourceStack& stack, std::string_view source) {
  return load_query_source(base, stack, source, HttpMethod::Get, {}, std::nullopt, std::nullopt);
}

TEST(NestedQueryFiles, RowsResolveAgainstTheirOwnDirectory) {
  TempDir dir;
  dir.write("sub/data.csv", "n\n1\n2\n");
  dir.write("sub/inner.vl", "SOURCE OPEN('data.csv')\n");
  SourceStack stack;
  auto rows = load(dir.file("q.vl"), stack, "sub/inner.vl");
  ASSERT_TRUE(rows.has_value()) << rows.error().message();
  // data.csv exists only under sub/, so a lookup beside q.vl would have given a null row instead.
  EXPECT_EQ(to_json(*rows), R"([{"n":"1"},{"n":"2"}])");
  EXPECT_TRUE(stack.empty());
}

TEST(NestedQueryFiles, CyclesBecomeNullAndTheStackIsRestored) {
  TempDir dir;
  dir.write("b.vl", "SOURCE OPEN('b.vl')\n");
  dir.write("a.vl", "SOURCE OPEN('link.vl')\n");
  std::filesystem::create_symlink(dir.file("a.vl"), dir.file("link.vl"));
  dir.write("twice.vl", "SOURCE OPEN('b.vl'), OPEN('b.vl')\n");

  SourceStack stack;
  // The outer load succeeds: just the inner OPEN of the same file is refused, and its null becomes
  // the single row.
  EXPECT_EQ(to_json(*load(dir.file("q.vl"), stack, "b.vl")), "[null]");
  // a.vl opens itself through the link: caught although the names differ.
  EXPECT_EQ(to_json(*load(dir.file("q.vl"), stack, "a.vl")), "[null]");
  EXPECT_EQ(to_json(*load(dir.file("q.vl"), stack, "twice.vl")), "[null,null]");
  EXPECT_TRUE(stack.empty());

  // Entries are canonical paths, so the seed must be one too; otherwise a temporary directory
  // reached through a link would not match.
  SourceStack outer{std::filesystem::canonical(dir.file("b.vl")).string()};
  auto direct = load_vl_source(dir.file("b.vl"), outer);
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ(direct.error().message(), "Recursive VL source reference: " + dir.file("b.vl"));
  EXPECT_TRUE(direct.error().causes().empty());
  EXPECT_EQ(outer.size(), 1u);
}

TEST(NestedQueryFiles, FailuresCarryTheirContextAndLeaveTheStackAlone) {
  TempDir dir;
  dir.write("syntax.vl", "SOURCE 1\nMAP a,\n");
  dir.write("fails.vl", "SOURCE {items: 'x'}\nMAP_MANY items\n");
  dir.write("uses_failing.vl", "SOURCE OPEN('fails.vl'), OPEN('fails.vl')\n");
  // The foreign entry reveals a load that clears the stack instead of removing just its own entry.
  SourceStack stack{"/outer.vl"};

  auto missing = load_vl_source(dir.file("missing.vl"), stack);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().chain(), (std::vector<std::string>{"Resolving VL source " + dir.file("missing.vl"),
                                                               "No such file or directory (os error 2)"}));

  auto syntax = load_vl_source(dir.file("syntax.vl"), stack);
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error().message(), "Parsing VL source " + dir.file("syntax.vl"));
  EXPECT_EQ(syntax.error().causes()[0], "Parsing Vorlent query");

  auto failing = load_vl_source(dir.file("fails.vl"), stack);
  ASSERT_FALSE(failing.has_value());
  EXPECT_EQ(failing.error().message(), "Executing VL source " + dir.file("fails.vl"));
  EXPECT_EQ(failing.error().causes()[0], "MAP_MANY column 'items' must be an array, got \"x\"");

  // The sibling load after a failure is no cycle: both yield null.
  EXPECT_EQ(to_json(*load(dir.file("q.vl"), stack, "uses_failing.vl")), "[null,null]");
  EXPECT_EQ(stack, SourceStack{"/outer.vl"});
}

TEST(NestedQueryFiles, LongChainsStopAtTheNestingBound) {
  TempDir dir;
  const int levels = 100;
  // Files n0 to n99 each open the next and n100 ends the chain. They are all different, so the
  // cycle check cannot fire and the depth bound alone has to stop them.
  for (int i = 0; i < levels; ++i)
    dir.write("n" + std::to_string(i) + ".vl", "SOURCE OPEN('n" + std::to_string(i + 1) + ".vl')\n");
  dir.write("n" + std::to_string(levels) + ".vl", "SOURCE 'end'\n");
  SourceStack stack;
  auto rows = load(dir.file("q.vl"), stack, "n0.vl");
  ASSERT_TRUE(rows.has_value());
  // Somewhere down the chain the bound turns the load into null.
  std::string text = to_json(*rows);
  // Rows of an inner file pass up through each OPEN, so without the bound the result would be
  // ["end"].
  EXPECT_EQ(text.find("end"), std::string::npos);
  EXPECT_NE(text.find("null"), std::string::npos);
  EXPECT_TRUE(stack.empty());
}

}  // namespace
}  // namespace vorlent
