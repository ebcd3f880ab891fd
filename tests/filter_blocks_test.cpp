// The rows of files that only FILTERs see, read and filtered block by block,
// against the plain route: every query of the table runs both ways on small
// files cut into blocks of a few bytes, on three threads, and the two streams
// must be the same bytes (but for the elapsed time). Whether the route keeps
// the rows or hands the run back is checked too, so that a route which
// silently declined everything could not pass.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "execution/block_route.hpp"
#include "execution/filter_blocks.hpp"
#include "routed_stream.hpp"
#include "temp_dir.hpp"
#include "vorlent/output.hpp"
#include "vorlent/query.hpp"

namespace vorlent {
namespace {

using testing::Route;
using testing::route_of;
using testing::TempDir;

// Rows in four categories with nested members, escapes, texts that look
// like the boundary between two elements, and blanks of every kind, so that
// blocks begin at right and wrong guesses.
std::string rows_json() {
  const char* categories[] = {"food", "toys", "books", "garden"};
  const char* notes[] = {"plain", "},{ not a boundary", "caf\\u00e9 \\ud83d\\ude00", "\\\"},{\\\"", "caf\xc3\xa9"};
  std::string text = "[\n";
  for (int i = 0; i < 300; ++i) {
    if (i > 0) text += i % 7 == 0 ? " ,\r\n\t" : ",\n";
    text += "{\"id\":" + std::to_string(i) + ",\"category\":\"" + categories[(i * 7 + i / 3) % 4] + "\",";
    text += "\"amount\":" + std::to_string(i * 13 % 97) + (i % 5 == 0 ? ".5" : "") + ",";
    text += "\"meta\":{\"kind\":\"" + std::string(i % 3 == 0 ? "a" : "b") + "\",\"tags\":[1,\"x\",{\"k\":null}]},";
    text += "\"note\":\"" + std::string(notes[i % 5]) + "\"";
    if (i % 11 == 0) text += ",\"extra\":[true,false,null,-1.5e3]";
    text += "}";
  }
  return text + "\n]";
}

struct Case {
  const char* name;
  std::string query;
  Route route;
  bool keeps;  // the block route keeps the rows rather than handing the run back
};


BlockSettings small_blocks(bool enabled, std::size_t block_bytes = 7) {
  BlockSettings settings;
  settings.enabled = enabled;
  settings.min_source_bytes = 0;
  settings.min_json_bytes = 0;
  settings.json_block_bytes = block_bytes;
  settings.csv.first_read = 64;
  settings.csv.row_block = 90;
  settings.csv.max_row_block = 0;  // however large the file
  settings.csv.min_chunk = 40;
  settings.parallelism = RowParallelism{3, 0};
  settings.min_parallel_write_rows = 2;
  return settings;
}

std::string stream(const std::string& query_path, const BlockSettings& settings) {
  return testing::routed_stream(query_path, settings);
}

class FilterBlocks : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string rows = rows_json();
    dir_.write("rows.json", rows);
    dir_.write("rows.txt", rows);
    dir_.write("fail_start.json", "[{\"category\":\"food\",}," + rows.substr(2));
    std::string middle = rows;
    middle[middle.find(':', middle.size() / 2)] = '#';
    dir_.write("fail_middle.json", middle);
    dir_.write("fail_last.json", rows.substr(0, rows.size() - 1));
    dir_.write("trailing_text.json", rows + "x");
    dir_.write("trailing_comma.json", rows.substr(0, rows.size() - 3) + "},\n]");
    dir_.write("object.json", R"({"category":"food","rows":[{"category":"food"}]})");
    dir_.write("scalar.json", R"("food")");
    dir_.write("empty_array.json", " [ ]\n");
    dir_.write("empty.json", "");
    dir_.write("mixed.json", R"([1,"food",null,{"category":"food","id":1},[{"category":"food"}],{"category":"toys"},true,{}])");
    dir_.write("one.json", R"([{"category":"food","id":"only"}])");
    dir_.write("other_names.json", R"([{"category":"food","size":3},{"category":"toys","size":4},{"category":"food","b":{"c":1}}])");
    dir_.write("a.csv", "id,category,amount\n1,food,5\n2,toys,7\n3,food,\"1,5\"\n4,garden,2\n");
    dir_.write("inner.vl", "SOURCE OPEN('rows.json')\nFILTER EQ(category, 'toys')\n");
    dir_.write("bad.csv", "id,category,amount\n1,food,5\n2,toys\n");
    // Quoted line breaks and commas, so that chunks begin inside fields.
    std::string notes = "id,category,note\n";
    for (int i = 0; i < 120; ++i)
      notes += std::to_string(i) + "," + (i % 3 == 0 ? "food" : "toys") + "," +
               (i % 4 == 0 ? "\"one,\ntwo\n3,food,x\"" : "plain") + "\n";
    dir_.write("notes.csv", notes);
  }
  TempDir dir_;
};

TEST_F(FilterBlocks, GivesThePlainRoutesStream) {
  const std::string food = "FILTER EQ(category, 'food')\n";
  const std::vector<Case> cases = {
      {"a FILTER", "SOURCE OPEN('rows.json')\n" + food, Route::Writer, true},
      {"FILTERs, MAP * and SORT_BY",
       "SOURCE OPEN('rows.json')\nFILTER OR(EQ(category, 'food'), EQ(category, 'toys'))\nMAP *\n"
       "FILTER EQ(meta.kind, 'b')\nSORT_BY amount DESC\n",
       Route::Rows, true},
      {"a FILTER on a nested member, then a MAP", "SOURCE OPEN('rows.json')\nFILTER EQ(AT(meta.tags, 1), 'x')\nMAP id, t = meta.tags, note\n",
       Route::Rows, true},
      {"a FILTER then GROUP_BY", "SOURCE OPEN('rows.json')\n" + food + "GROUP_BY meta.kind MAP n = COUNT(id), s = SUM(amount)\n",
       Route::GroupBy, true},
      {"a FILTER on texts with escapes", "SOURCE OPEN('rows.json')\nFILTER OR(EQ(note, '},{ not a boundary'), EQ(note, 'café'))\n",
       Route::Writer, true},
      {"a FILTER that keeps no row", "SOURCE OPEN('rows.json')\nFILTER EQ(category, 'none')\n", Route::Writer, true},
      {"a FILTER that keeps the last row alone", "SOURCE OPEN('rows.json')\nFILTER EQ(id, 299)\n", Route::Writer, true},
      {"a FILTER that keeps the first row alone", "SOURCE OPEN('rows.json')\nFILTER EQ(id, 0)\nSORT_BY id\n", Route::Rows, true},
      {"a FILTER that keeps every row", "SOURCE OPEN('rows.json')\nFILTER EQ(EQ(category, 'none'), false)\n", Route::Writer, true},
      {"one element", "SOURCE OPEN('one.json')\n" + food, Route::Writer, true},
      {"elements that are no objects", "SOURCE OPEN('mixed.json')\nFILTER OR(EQ(category, 'food'), EQ(LEN(category), 0))\n",
       Route::Writer, true},
      {"rows of other names", "SOURCE OPEN('other_names.json')\n" + food, Route::Writer, true},
      {"several files", "SOURCE OPEN('rows.json'), OPEN('other_names.json'), OPEN('one.json'), OPEN('a.csv')\n" + food,
       Route::Rows, true},
      {"a CSV file before SORT_BY", "SOURCE OPEN('a.csv')\n" + food + "SORT_BY amount\n", Route::Rows, true},
      {"a CSV file with line breaks in quoted fields", "SOURCE OPEN('notes.csv')\n" + food + "SORT_BY note\n",
       Route::Rows, true},
      {"a pure FILTER before an impure one", "SOURCE OPEN('rows.json')\n" + food + "FILTER EQ(LEN(OPEN('one.json')), 1)\n",
       Route::Rows, true},
      // Each of these fails to load, or loads as something other than an
      // array of elements: the plain route runs from the start.
      {"a fault in the first element", "SOURCE OPEN('fail_start.json')\n" + food, Route::Writer, false},
      {"a fault in the middle", "SOURCE OPEN('fail_middle.json')\n" + food, Route::Writer, false},
      {"no closing bracket", "SOURCE OPEN('fail_last.json')\n" + food, Route::Writer, false},
      {"text after the array", "SOURCE OPEN('trailing_text.json')\n" + food, Route::Writer, false},
      {"a trailing comma", "SOURCE OPEN('trailing_comma.json')\n" + food + "SORT_BY id\n", Route::Rows, false},
      {"an object", "SOURCE OPEN('object.json')\n" + food, Route::Writer, false},
      {"a scalar", "SOURCE OPEN('scalar.json')\n" + food, Route::Writer, false},
      {"an empty array", "SOURCE OPEN('empty_array.json')\n" + food, Route::Writer, false},
      {"an empty file", "SOURCE OPEN('empty.json')\n" + food, Route::Writer, false},
      {"a missing file", "SOURCE OPEN('missing.json')\n" + food, Route::Writer, false},
      {"a JSON file without the .json extension", "SOURCE OPEN('rows.txt')\n" + food, Route::Writer, false},
      {"a nested query file", "SOURCE OPEN('inner.vl')\nFILTER EQ(meta.kind, 'a')\nSORT_BY amount\n", Route::Rows, false},
      {"a good file and a failing one", "SOURCE OPEN('rows.json'), OPEN('fail_last.json')\n" + food, Route::Rows, false},
      {"a CSV file that fails to load", "SOURCE OPEN('rows.json'), OPEN('bad.csv')\n" + food, Route::Rows, false},
      // The plain route alone.
      {"no FILTER", "SOURCE OPEN('rows.json')\nMAP *\nSORT_BY id\n", Route::Plain, false},
      {"a MAP before the FILTER", "SOURCE OPEN('rows.json')\nMAP c = category\nFILTER EQ(c, 'food')\n", Route::Plain, false},
      {"an impure FILTER", "SOURCE OPEN('rows.json')\nFILTER EQ(LEN(OPEN('one.json')), 1)\n", Route::Plain, false},
      {"an impure source argument", "SOURCE OPEN(CONCAT('rows', TEXT(LEN(OPEN('one.json'))), '.json'))\n" + food,
       Route::Plain, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string query_path = dir_.write("q.vl", c.query);
    Result<Query> query = parse_query(c.query);
    if (!query) {
      ADD_FAILURE() << "no query";
      continue;
    }
    std::optional<BlockPlan> plan = plan_block_route(*query);
    EXPECT_EQ(route_of(plan), c.route);

    const std::string plain = stream(query_path, small_blocks(false));
    // Blocks of one byte start at every guess; of 7, between and inside
    // elements; of 100000, the whole file is one block.
    for (std::size_t block_bytes : {std::size_t{1}, std::size_t{7}, std::size_t{100000}}) {
      SCOPED_TRACE("blocks of " + std::to_string(block_bytes));
      EXPECT_EQ(stream(query_path, small_blocks(true, block_bytes)), plain);
    }
    EXPECT_EQ(stream(query_path, BlockSettings{}), plain);

    if (!plan) continue;
    SourceStack stack = source_stack_for(query_path);
    std::optional<std::vector<Value>> kept =
        filter_in_blocks(*query, *plan, ColumnSelection::all(), query_path, stack, small_blocks(true));
    EXPECT_EQ(kept.has_value(), c.keeps);
  }
}

// JSON sources of fewer bytes than the bound take the plain route; from it
// on, the blocks.
TEST_F(FilterBlocks, TakesFilesFromTheSizeBoundOn) {
  const std::string query_text = "SOURCE OPEN('rows.json'), OPEN('one.json')\nFILTER EQ(category, 'food')\n";
  const std::string query_path = dir_.write("q.vl", query_text);
  const std::uint64_t both = rows_json().size() + std::string(R"([{"category":"food","id":"only"}])").size();
  Result<Query> query = parse_query(query_text);
  ASSERT_TRUE(query.has_value());
  std::optional<BlockPlan> plan = plan_block_route(*query);
  ASSERT_TRUE(plan.has_value());
  for (auto [min_bytes, keeps] : {std::pair{both, true}, std::pair{both + 1, false}}) {
    SCOPED_TRACE(min_bytes);
    BlockSettings settings = small_blocks(true);
    settings.min_json_bytes = min_bytes;
    SourceStack stack = source_stack_for(query_path);
    EXPECT_EQ(filter_in_blocks(*query, *plan, ColumnSelection::all(), query_path, stack, settings).has_value(), keeps);
  }
  // With a CSV file among them, the JSON bound still holds; CSV files alone
  // take the route at any size.
  BlockSettings settings = small_blocks(true);
  settings.min_json_bytes = std::uint64_t{1} << 30;
  settings.min_source_bytes = std::uint64_t{1} << 30;
  for (auto [text, keeps] : {std::pair{"SOURCE OPEN('rows.json'), OPEN('a.csv')\nFILTER EQ(category, 'food')\n", false},
                             std::pair{"SOURCE OPEN('a.csv'), OPEN('notes.csv')\nFILTER EQ(category, 'food')\n", true}}) {
    SCOPED_TRACE(text);
    Result<Query> csv_query = parse_query(text);
    ASSERT_TRUE(csv_query.has_value());
    SourceStack stack = source_stack_for(query_path);
    EXPECT_EQ(filter_in_blocks(*csv_query, *plan_block_route(*csv_query), ColumnSelection::all(), query_path, stack, settings)
                  .has_value(),
              keeps);
  }
}

// A source over HTTP is never the route's: it declines before any request.
TEST_F(FilterBlocks, LeavesHttpSourcesToThePlainRoute) {
  const std::string query_text = "SOURCE OPEN('http://127.0.0.1:9/rows.json')\nFILTER EQ(category, 'food')\nSORT_BY id\n";
  Result<Query> query = parse_query(query_text);
  ASSERT_TRUE(query.has_value());
  std::optional<BlockPlan> plan = plan_block_route(*query);
  ASSERT_TRUE(plan.has_value());
  const std::string query_path = dir_.write("q.vl", query_text);
  SourceStack stack = source_stack_for(query_path);
  EXPECT_FALSE(filter_in_blocks(*query, *plan, ColumnSelection::all(), query_path, stack, small_blocks(true)).has_value());
}

}  // namespace
}  // namespace vorlent
