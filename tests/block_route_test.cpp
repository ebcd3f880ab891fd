// The block route against the plain route: every query of the table runs
// both ways on small files cut into blocks of a few records, with threads
// forced onto the blocks, and the two streams must be the same bytes (but
// for the elapsed time). The route each query takes, and whether the block
// route sees it through or hands it back, is checked too, so that a route
// which silently declined everything could not pass.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "execution/block_route.hpp"
#include "routed_stream.hpp"
#include "temp_dir.hpp"
#include "vorlent/output.hpp"
#include "vorlent/query.hpp"

namespace vorlent {
namespace {

using testing::Route;
using testing::route_of;
using testing::TempDir;
using testing::without_elapsed;

// The routes that write the stream themselves.
bool writes(Route route) { return route == Route::Writer || route == Route::Sorted; }

// Rows in five categories, with quoted fields that hold the delimiter and
// line breaks, so that blocks end inside and between records; more bytes
// than the loader's first read (8 KiB), which the blocks only cut after.
std::string rows_csv() {
  std::string text = "id,category,amount,note\n";
  const char* categories[] = {"toys", "food", "books", "tools", "garden"};
  for (int i = 0; i < 400; ++i) {
    text += std::to_string(i) + "," + categories[(i * 7 + i / 3) % 5] + "," + std::to_string(i * 13 % 97) + ",";
    text += i % 6 == 0 ? "\"one, two\nthree\"" : i % 4 == 0 ? "\"a very long note that is not inline\"" : "n";
    text += "\n";
  }
  return text;
}

struct Case {
  const char* name;
  std::string query;
  Route route;
  bool declines;  // the block route hands the run back to the plain route
};

std::string read_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}


BlockSettings small_blocks(bool enabled) {
  BlockSettings settings;
  settings.enabled = enabled;
  settings.min_source_bytes = 0;
  settings.csv.first_read = 64;
  settings.csv.row_block = 90;
  settings.csv.max_row_block = 0;  // however large the file
  settings.csv.min_chunk = 40;
  settings.parallelism = RowParallelism{3, 0};
  settings.min_parallel_write_rows = 2;
  return settings;
}

// The writer route in the shapes the tests force: blocks of a few rows on
// three threads, so that blocks serialised on the threads and handed to the
// sink thread alternate with blocks of one row written on the caller; the
// whole file in one block; one thread, where no sink thread starts; texts
// handed on in calls of a byte or a few; chunks written as text handed on
// without being copied; and a sorted result gathered a row or a few at a
// time.
struct WriterShape {
  const char* name;
  BlockSettings settings;
};
std::vector<WriterShape> writer_shapes() {
  std::vector<WriterShape> shapes;
  shapes.push_back({"tiny blocks on 3 threads", small_blocks(true)});
  WriterShape one_block{"one block on 3 threads", small_blocks(true)};
  one_block.settings.csv.row_block = std::size_t{1} << 20;
  one_block.settings.csv.first_read = std::size_t{1} << 20;
  shapes.push_back(one_block);
  WriterShape one_thread{"tiny blocks on one thread", small_blocks(true)};
  one_thread.settings.parallelism = RowParallelism{1, 0};
  shapes.push_back(one_thread);
  for (std::size_t call_bytes : {1, 5}) {
    WriterShape small_calls{call_bytes == 1 ? "sink calls of one byte" : "sink calls of 5 bytes", small_blocks(true)};
    small_calls.settings.sink_call_bytes = call_bytes;
    shapes.push_back(small_calls);
  }
  WriterShape direct{"rows written as text passed on as they are", small_blocks(true)};
  direct.settings.min_direct_write = 1;
  shapes.push_back(direct);
  for (std::size_t piece_rows : {1, 5}) {
    WriterShape pieces{piece_rows == 1 ? "sorted rows gathered one at a time" : "sorted rows gathered 5 at a time",
                       small_blocks(true)};
    pieces.settings.sorted_piece_rows = piece_rows;
    shapes.push_back(pieces);
  }
  return shapes;
}

std::string stream(const std::string& query_path, const BlockSettings& settings) {
  return testing::routed_stream(query_path, settings);
}

class BlockRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.write("a.csv", rows_csv());
    dir_.write("b.csv", "category,amount,extra\nfood,5,x\n\"new\",7,y\ntoys,1,z\n");
    dir_.write("empty.csv", "");
    dir_.write("header_only.csv", "category,amount\n");
    dir_.write("bad_last_count.csv", rows_csv() + "41,toys,3\n");
    dir_.write("bad_last_utf8.csv", rows_csv() + "41,toys,3,\xC3\x28\n");
    dir_.write("rows.json", R"([{"category":"toys","amount":"1"}])");
    // Quoted notes whose lines look like records of the file: chunks that
    // begin inside them parse those lines as rows, which must count for
    // nothing.
    std::string shaped = "id,category,amount,note\n";
    for (int i = 0; i < 60; ++i)
      shaped += std::to_string(i) + ",food," + std::to_string(i) + "," +
                (i % 5 == 0 ? "\"7,food,1,x\n8,food,2,y\n9,food,3,z\"" : "n") + "\n";
    dir_.write("shaped.csv", shaped);
    // Notes longer than a block, which holds at least the loader's first
    // read, each thrice the one before, as blocks grow to hold a record:
    // blocks that end inside them hold no whole record, after blocks that do.
    std::string long_notes = "id,category,note\n";
    for (std::size_t i = 0, length = 5000; i < 12; ++i) {
      long_notes += std::to_string(i) + ",food," + (i % 3 == 0 ? std::string(length, 'a' + i) : "n") + "\n";
      if (i % 3 == 0) length *= 3;
    }
    dir_.write("long_notes.csv", long_notes);
    dir_.write("repeated_name.csv", "category,amount,category\nfood,5,x\ntoys,1,y\nfood,2,x\nfood,4,z\n");
    // Names and values that JSON escapes: quotes, backslashes, control
    // bytes (a NUL among them), and text beyond ASCII; empty fields.
    std::string escaped = "id,\"say \"\"hi\"\"\",back\\slash,ctl\n";
    for (int i = 0; i < 40; ++i) {
      escaped += std::to_string(i % 7) + ",\"q\"\"" + std::to_string(i) + "\"\"\",";
      escaped += i % 3 == 0 ? "," : "a\\b\xC3\xA9,";
      escaped += i % 4 == 0 ? std::string("t\tn\x01") + '\0' + "z" : "\xF0\x9F\x98\x80";
      escaped += "\n";
    }
    dir_.write("escaped.csv", escaped);
    // Records kept as their places in the file beside records kept as
    // values: tabs between fields, CR LF line ends, a quote or a backslash
    // inside a plain field, quoted fields, and no line end after the last.
    std::string tabs = "id\tcity\tnote\r\n";
    for (int i = 0; i < 30; ++i) {
      tabs += std::to_string(i % 4) + "\t" + (i % 3 == 0 ? "Z\xC3\xBCrich" : "Oslo") + "\t";
      tabs += i % 5 == 0   ? "say \"hi\""
              : i % 5 == 1 ? "\"quoted\""
              : i % 5 == 2 ? "c:\\x"
              : i % 5 == 3 ? "say #hi"  // after `say "hi"`, but before it escaped
                           : "n" + std::to_string(i);
      if (i != 29) tabs += "\r\n";
    }
    dir_.write("tabs.csv", tabs);
    dir_.write("one_column.csv", "v\nb\n\"a\"\nc\n\nb");
  }
  TempDir dir_;
};

TEST_F(BlockRoute, GivesThePlainRoutesStream) {
  const std::string group = "GROUP_BY category MAP n = COUNT(amount), total = SUM(amount), ids = id\n";
  const std::vector<Case> cases = {
      {"every row", "SOURCE OPEN('a.csv')\n", Route::Writer, false},
      {"a FILTER", "SOURCE OPEN('a.csv')\nFILTER EQ(category, 'food')\n", Route::Writer, false},
      {"FILTERs and MAP *", "SOURCE OPEN('a.csv')\nFILTER OR(EQ(category, 'food'), EQ(category, 'toys'))\nMAP *\nFILTER EQ(LEN(note), 1)\n",
       Route::Writer, false},
      {"a FILTER that keeps the last row alone", "SOURCE OPEN('a.csv')\nFILTER EQ(id, '399')\n", Route::Writer, false},
      {"a FILTER that keeps no row", "SOURCE OPEN('a.csv')\nFILTER EQ(category, 'none')\n", Route::Writer, false},
      {"quoted lines shaped like records", "SOURCE OPEN('shaped.csv')\nFILTER EQ(category, 'food')\n", Route::Writer,
       false},
      {"every row of quoted lines shaped like records", "SOURCE OPEN('shaped.csv')\n", Route::Writer, false},
      {"records longer than a block", "SOURCE OPEN('long_notes.csv')\n", Route::Writer, false},
      {"records longer than a block, filtered", "SOURCE OPEN('long_notes.csv')\nFILTER EQ(category, 'food')\n",
       Route::Writer, false},
      {"a header that repeats a name", "SOURCE OPEN('repeated_name.csv')\n", Route::Writer, false},
      {"GROUP_BY of quoted lines shaped like records", "SOURCE OPEN('shaped.csv')\nGROUP_BY category MAP n = COUNT(id)\n",
       Route::GroupBy, false},
      {"FILTER then GROUP_BY of quoted lines shaped like records",
       "SOURCE OPEN('shaped.csv')\nFILTER EQ(category, 'food')\nGROUP_BY category MAP n = COUNT(id)\n", Route::GroupBy,
       false},
      {"a FILTER that keeps rows of a few blocks far apart",
       "SOURCE OPEN('a.csv')\nFILTER OR(EQ(id, '2'), EQ(id, '3'), EQ(id, '4'), EQ(id, '250'), EQ(id, '251'))\n",
       Route::Writer, false},
      {"a file named by an expression", "SOURCE OPEN(CONCAT('a', '.csv'))\n", Route::Writer, false},
      {"an empty file", "SOURCE OPEN('empty.csv')\n", Route::Writer, false},
      {"a header alone", "SOURCE OPEN('header_only.csv')\n", Route::Writer, false},
      {"a bad field count in the last row", "SOURCE OPEN('bad_last_count.csv')\n", Route::Writer, true},
      {"invalid UTF-8 in the last row", "SOURCE OPEN('bad_last_utf8.csv')\nFILTER EQ(category, 'food')\n",
       Route::Writer, true},
      {"a missing file", "SOURCE OPEN('missing.csv')\n", Route::Writer, true},
      {"a JSON file", "SOURCE OPEN('rows.json')\n", Route::Writer, true},
      {"GROUP_BY", "SOURCE OPEN('a.csv')\n" + group, Route::GroupBy, false},
      {"several sources in one SOURCE", "SOURCE OPEN('a.csv'), OPEN('b.csv'), OPEN('header_only.csv')\n" + group,
       Route::GroupBy, false},
      {"a FILTER then GROUP_BY then more",
       "SOURCE OPEN('a.csv')\nFILTER OR(EQ(category, 'food'), EQ(category, 'books'))\n" + group + "SORT_BY n DESC\nMAP c = category, n\n",
       Route::GroupBy, false},
      {"pure MAPs then GROUP_BY",
       "SOURCE OPEN('a.csv')\nMAP kind.first = category, amount\nMAP *\nMAP <{\"parallel\": 2}> k = kind, a = amount\n"
       "GROUP_BY k.first MAP s = SUM(a)\n",
       Route::GroupBy, false},
      {"GROUP_BY on two keys and a missing one",
       "SOURCE OPEN('a.csv'), OPEN('b.csv')\nGROUP_BY category, extra MAP notes = COUNT(note)\n", Route::GroupBy,
       false},
      {"GROUP_BY without items", "SOURCE OPEN('a.csv')\nGROUP_BY category\n", Route::GroupBy, false},
      {"GROUP_BY a path into a column", "SOURCE OPEN('a.csv')\nGROUP_BY category.first MAP n = COUNT(amount)\n",
       Route::GroupBy, false},
      {"GROUP_BY with items that read the key",
       "SOURCE OPEN('a.csv')\nGROUP_BY category MAP n = COUNT(category), c = category, ids = id\n", Route::GroupBy, false},
      {"GROUP_BY of a header that repeats a name",
       "SOURCE OPEN('repeated_name.csv')\nGROUP_BY category MAP s = SUM(amount), c = category\n", Route::GroupBy, false},
      {"GROUP_BY of no row", "SOURCE OPEN('empty.csv')\n" + group, Route::GroupBy, false},
      {"GROUP_BY of a source with a bad last row", "SOURCE OPEN('a.csv'), OPEN('bad_last_count.csv')\n" + group,
       Route::GroupBy, true},
      {"GROUP_BY of rows that are no objects", "SOURCE OPEN('a.csv')\nMAP $ = amount\nGROUP_BY category MAP n = COUNT(x)\n",
       Route::GroupBy, true},
      // Loads in a MAP item or a condition keep their order on the plain route.
      {"an impure MAP item before GROUP_BY", "SOURCE OPEN('b.csv')\nMAP r = OPEN('b.csv'), category\n" + group,
       Route::Plain, false},
      {"an impure FILTER", "SOURCE OPEN('a.csv')\nFILTER EQ(LEN(OPEN('b.csv')), 3)\n", Route::Plain, false},
      {"an impure source argument", "SOURCE OPEN(TEXT(LEN(OPEN('b.csv'))))\n", Route::Plain, false},
      {"a GROUP_BY item that reads the whole view", "SOURCE OPEN('a.csv')\nGROUP_BY category MAP all = $\n",
       Route::Plain, false},
      {"a MAP before the writer", "SOURCE OPEN('a.csv')\nMAP x = amount\n", Route::Plain, false},
      {"several sources before the writer", "SOURCE OPEN('a.csv'), OPEN('b.csv')\n", Route::Plain, false},
      // Ties keep the file's order; texts compare as texts, not as numbers.
      {"SORT_BY", "SOURCE OPEN('a.csv')\nSORT_BY amount\n", Route::Sorted, false},
      {"SORT_BY two keys, one descending", "SOURCE OPEN('a.csv')\nSORT_BY category, amount DESC\n", Route::Sorted,
       false},
      {"SORT_BY three keys", "SOURCE OPEN('a.csv')\nSORT_BY category DESC, note, amount\n", Route::Sorted, false},
      {"SORT_BY four keys", "SOURCE OPEN('a.csv')\nSORT_BY note, category DESC, amount, id DESC\n", Route::Sorted,
       false},
      {"SORT_BY a key twice", "SOURCE OPEN('a.csv')\nSORT_BY category, amount DESC, category DESC, amount\n",
       Route::Sorted, false},
      {"SORT_BY a column the file lacks", "SOURCE OPEN('a.csv')\nSORT_BY size DESC, amount\n", Route::Sorted, false},
      {"SORT_BY of quoted lines shaped like records", "SOURCE OPEN('shaped.csv')\nSORT_BY amount DESC\n",
       Route::Sorted, false},
      {"SORT_BY of records longer than a block", "SOURCE OPEN('long_notes.csv')\nSORT_BY note DESC\n",
       Route::Sorted, false},
      {"SORT_BY a name the header repeats", "SOURCE OPEN('repeated_name.csv')\nSORT_BY category\n", Route::Sorted,
       false},
      {"SORT_BY of names and values JSON escapes", "SOURCE OPEN('escaped.csv')\nSORT_BY id DESC, ctl\n",
       Route::Sorted, false},
      {"SORT_BY of fields split by tabs, lines by CR LF", "SOURCE OPEN('tabs.csv')\nSORT_BY city DESC, id\n",
       Route::Sorted, false},
      {"SORT_BY texts that order otherwise escaped", "SOURCE OPEN('tabs.csv')\nSORT_BY note DESC, id\n",
       Route::Sorted, false},
      {"SORT_BY of a single column", "SOURCE OPEN('one_column.csv')\nSORT_BY v\n", Route::Sorted, false},
      {"SORT_BY of an empty file", "SOURCE OPEN('empty.csv')\nSORT_BY amount\n", Route::Sorted, false},
      {"SORT_BY of a header alone", "SOURCE OPEN('header_only.csv')\nSORT_BY amount\n", Route::Sorted, false},
      {"SORT_BY of a bad field count in the last row", "SOURCE OPEN('bad_last_count.csv')\nSORT_BY amount\n",
       Route::Sorted, true},
      {"SORT_BY of invalid UTF-8 in the last row", "SOURCE OPEN('bad_last_utf8.csv')\nSORT_BY category\n",
       Route::Sorted, true},
      {"SORT_BY of a JSON file", "SOURCE OPEN('rows.json')\nSORT_BY amount\n", Route::Sorted, true},
      {"SORT_BY a path into a column", "SOURCE OPEN('a.csv')\nSORT_BY category.first\n", Route::Plain, false},
      {"SORT_BY then more", "SOURCE OPEN('a.csv')\nSORT_BY amount\nMAP a = amount\n", Route::Plain, false},
      {"SORT_BY of several sources", "SOURCE OPEN('a.csv'), OPEN('b.csv')\nSORT_BY amount\n", Route::Plain, false},
      // Only the rows that pass go on to the plain route's sort.
      {"a FILTER then SORT_BY", "SOURCE OPEN('a.csv')\nFILTER EQ(category, 'food')\nSORT_BY amount\n",
       Route::Rows, false},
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
    Route route = route_of(plan);
    EXPECT_EQ(route, c.route);

    const std::string plain = stream(query_path, small_blocks(false));
    EXPECT_EQ(stream(query_path, small_blocks(true)), plain);
    EXPECT_EQ(stream(query_path, BlockSettings{}), plain);
    if (writes(route)) {
      for (const WriterShape& shape : writer_shapes()) EXPECT_EQ(stream(query_path, shape.settings), plain) << shape.name;
      // Batches of one row, and of more rows than a block holds.
      for (std::size_t batch_size : {1, 1000}) {
        EXPECT_EQ(testing::routed_stream(query_path, small_blocks(true), batch_size),
                  testing::routed_stream(query_path, small_blocks(false), batch_size))
            << "batches of " << batch_size;
      }
    }

    if (route != Route::GroupBy && !writes(route)) continue;
    SourceStack stack = source_stack_for(query_path);
    if (writes(route)) {
      std::string out;
      OutputBuffer sink(string_writer(out));
      Result<bool> streamed =
          stream_in_blocks(*query, *plan, query_path, stack, sink, 7, std::chrono::steady_clock::now(), small_blocks(true));
      EXPECT_EQ(streamed.value_or(c.declines), !c.declines);
      // Declining is only allowed before the first byte.
      if (c.declines) {
        EXPECT_EQ(out, "");
      }
    } else {
      auto grouped = group_in_blocks(*query, *plan, ColumnSelection::all(), query_path, stack, small_blocks(true));
      EXPECT_EQ(grouped.has_value() && grouped->has_value(), !c.declines);
    }
  }
}

// Sources below the size bound take the plain route; from it on, the block
// route. A GROUP_BY straight after the SOURCE, and a stream of the SOURCE's
// rows as they are or only sorted, take the block route at any size.
TEST_F(BlockRoute, TakesSourcesFromTheSizeBoundOn) {
  const std::string csv = dir_.write("c.csv", rows_csv());
  const std::uint64_t size = rows_csv().size();
  const std::string grouped = "SOURCE OPEN('c.csv'), OPEN('b.csv')\nMAP *\nGROUP_BY category MAP n = COUNT(amount)\n";
  const std::string grouped_at_once = "SOURCE OPEN('c.csv'), OPEN('b.csv')\nGROUP_BY category MAP n = COUNT(amount)\n";
  const std::uint64_t both = size + std::filesystem::file_size(dir_.file("b.csv"));
  struct Bound {
    std::string query;
    std::uint64_t min_bytes;
    bool blocks;
  };
  const std::vector<Bound> bounds = {
      {"SOURCE OPEN('c.csv')\nFILTER EQ(LEN(note), 1)\n", size, true},
      {"SOURCE OPEN('c.csv')\nFILTER EQ(LEN(note), 1)\n", size + 1, false},
      {"SOURCE OPEN('c.csv')\n", size + 1, true},
      {"SOURCE OPEN('c.csv')\n", std::uint64_t{1} << 40, true},
      {"SOURCE OPEN('c.csv')\nSORT_BY amount\n", std::uint64_t{1} << 40, true},
      {grouped, both, true},  // the sources of a SOURCE count together
      {grouped, both + 1, false},
      {grouped_at_once, both + 1, true},
      {grouped_at_once, std::uint64_t{1} << 40, true},
  };
  for (const Bound& b : bounds) {
    SCOPED_TRACE(b.query + std::to_string(b.min_bytes));
    const std::string query_path = dir_.write("q.vl", b.query);
    Result<Query> query = parse_query(b.query);
    std::optional<BlockPlan> plan = query ? plan_block_route(*query) : std::nullopt;
    if (!plan) {
      ADD_FAILURE() << "no plan";
      continue;
    }
    BlockSettings settings = small_blocks(true);
    settings.min_source_bytes = b.min_bytes;
    SourceStack stack = source_stack_for(query_path);
    if (writes(route_of(plan))) {
      std::string out;
      OutputBuffer sink(string_writer(out));
      Result<bool> streamed =
          stream_in_blocks(*query, *plan, query_path, stack, sink, 7, std::chrono::steady_clock::now(), settings);
      EXPECT_EQ(streamed.value_or(!b.blocks), b.blocks);
    } else {
      auto grouped = group_in_blocks(*query, *plan, ColumnSelection::all(), query_path, stack, settings);
      EXPECT_EQ(grouped.has_value() && grouped->has_value(), b.blocks);
    }
  }
}

// A writer that fails from its call number `budget` + 1 on, keeping the
// bytes of the calls before.
OutputBuffer::Writer failing_writer(std::string& out, int budget, int& calls) {
  return [&out, budget, &calls](std::string_view bytes) -> Result<void> {
    if (++calls > budget) return fail("No space left on device (os error 28)");
    out.append(bytes);
    return {};
  };
}

// The writer calls of a whole run through a sink of 64 bytes.
int writer_calls(const std::string& query_path, const BlockSettings& settings) {
  std::string out;
  int calls = 0;
  OutputBuffer sink(failing_writer(out, 1 << 30, calls), 64);
  EXPECT_TRUE(stream_query_routed(query_path, sink, 7, settings));
  EXPECT_TRUE(sink.flush());
  return calls;
}

// A sink that fails part way ends the run with its own error, the bytes
// before the failure those of the whole stream, and no write after it,
// wherever it fails: on the meta line, in the first blocks, in the middle,
// on the last rows; for filtered rows and for chunks written as text.
TEST_F(BlockRoute, AFailingSinkEndsTheRunWithItsError) {
  for (const char* text :
       {"SOURCE OPEN('a.csv')\nFILTER OR(EQ(category, 'food'), EQ(category, 'books'), EQ(category, 'garden'))\n",
        "SOURCE OPEN('a.csv')\n", "SOURCE OPEN('a.csv')\nSORT_BY category, amount DESC\n"}) {
    SCOPED_TRACE(text);
    const std::string query_path = dir_.write("q.vl", text);
    Result<Query> query = parse_query(read_text(query_path));
    ASSERT_TRUE(query);
    std::optional<BlockPlan> plan = plan_block_route(*query);
    ASSERT_TRUE(plan);
    const std::string whole = stream(query_path, small_blocks(false));
    for (WriterShape shape : writer_shapes()) {
      shape.settings.sink_call_bytes = 100;
      // A sorted result in many pieces, each written apart.
      shape.settings.sorted_piece_rows = std::min<std::size_t>(shape.settings.sorted_piece_rows, 7);
      const int total_calls = writer_calls(query_path, shape.settings);
      ASSERT_GT(total_calls, 20) << shape.name;
      // The last call or two write the done line, whose length varies with
      // its elapsed time; so do the whole run's calls.
      for (int budget : {0, 1, 2, total_calls / 2, total_calls - 3}) {
        SCOPED_TRACE(std::string(shape.name) + ", failing after " + std::to_string(budget) + " writes");
        std::string out;
        int calls = 0;
        OutputBuffer sink(failing_writer(out, budget, calls), 64);
        SourceStack stack = source_stack_for(query_path);
        Result<bool> streamed =
            stream_in_blocks(*query, *plan, query_path, stack, sink, 7, std::chrono::steady_clock::now(), shape.settings);
        ASSERT_FALSE(streamed);
        EXPECT_EQ(streamed.error().message(), "No space left on device (os error 28)");
        EXPECT_TRUE(streamed.error().causes().empty());
        EXPECT_EQ(calls, budget + 1) << "no write is attempted after the failure";
        // The done line, whose elapsed time differs, is never written whole.
        const std::size_t done = whole.find(R"({"type":"done")");
        EXPECT_EQ(out.substr(0, done), whole.substr(0, std::min(out.size(), done)));
        EXPECT_TRUE(out.size() <= done || out.back() != '\n');
      }
    }
  }
}

// Blocks serialised on the threads reach the writer in calls of up to
// sink_call_bytes, past the sink's own buffer; the sink still cuts what is
// written on the caller into calls of its size.
TEST_F(BlockRoute, BlockTextsReachTheWriterInCallsOfTheSetSize) {
  const std::string query_path = dir_.write("q.vl", "SOURCE OPEN('a.csv')\n");
  for (std::size_t call_bytes : {100, 1000}) {
    BlockSettings settings = small_blocks(true);
    settings.csv.row_block = 4000;
    settings.sink_call_bytes = call_bytes;
    std::string out;
    std::vector<std::size_t> calls;
    OutputBuffer sink(
        [&](std::string_view bytes) -> Result<void> {
          out.append(bytes);
          calls.push_back(bytes.size());
          return {};
        },
        64);
    ASSERT_TRUE(stream_query_routed(query_path, sink, 7, settings));
    ASSERT_TRUE(sink.flush());
    EXPECT_EQ(without_elapsed(out), stream(query_path, small_blocks(false)));
    EXPECT_EQ(std::ranges::max(calls), call_bytes);
    EXPECT_GT(std::ranges::count(calls, call_bytes), 10);
  }
}

// A sink slower than the parsing: the next blocks are parsed while the
// sink thread still writes the ones before, and none may be written over,
// also after a block without a whole record.
TEST_F(BlockRoute, ASlowSinkGetsEveryBlockWhole) {
  for (const char* text : {"SOURCE OPEN('a.csv')\n", "SOURCE OPEN('a.csv')\nFILTER EQ(LEN(note), 1)\n",
                           "SOURCE OPEN('long_notes.csv')\n", "SOURCE OPEN('a.csv')\nSORT_BY note DESC\n"}) {
    SCOPED_TRACE(text);
    const std::string query_path = dir_.write("q.vl", text);
    BlockSettings settings = small_blocks(true);
    settings.sink_call_bytes = 256;
    std::string out;
    OutputBuffer sink(
        [&](std::string_view bytes) -> Result<void> {
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          out.append(bytes);
          return {};
        },
        64);
    ASSERT_TRUE(stream_query_routed(query_path, sink, 7, settings));
    ASSERT_TRUE(sink.flush());
    EXPECT_EQ(without_elapsed(out), stream(query_path, small_blocks(false)));
  }
}

// Memory refused while a block's text is written, on the sink thread or
// on the caller, ends the run alike: the caller raises it.
TEST_F(BlockRoute, MemoryRefusedWhileWritingEndsTheRun) {
  const std::string query_path = dir_.write("q.vl", "SOURCE OPEN('a.csv')\n");
  for (const WriterShape& shape : writer_shapes()) {
    const int total_calls = writer_calls(query_path, shape.settings);
    for (int budget : {0, 1, total_calls / 2, total_calls - 3}) {
      SCOPED_TRACE(std::string(shape.name) + ", refused at write " + std::to_string(budget + 1));
      std::string out;
      int calls = 0;
      OutputBuffer sink(
          [&](std::string_view bytes) -> Result<void> {
            if (++calls > budget) throw std::bad_alloc();
            out.append(bytes);
            return {};
          },
          64);
      Result<void> streamed = stream_query_routed(query_path, sink, 7, shape.settings);
      ASSERT_FALSE(streamed);
      EXPECT_EQ(streamed.error().message(), out_of_memory().message());
      EXPECT_EQ(calls, budget + 1);
    }
  }
}

// The GROUP_BY route as the nested query file of another query sees it.
TEST_F(BlockRoute, GroupsOfANestedQueryFile) {
  dir_.write("inner.vl", "SOURCE OPEN('a.csv'), OPEN('b.csv')\nFILTER EQ(LEN(note), 1)\nGROUP_BY category MAP n = COUNT(amount)\n");
  const std::string query_path = dir_.write("q.vl", "SOURCE OPEN('inner.vl')\nSORT_BY n\n");
  EXPECT_EQ(stream(query_path, small_blocks(true)), stream(query_path, small_blocks(false)));
}

}  // namespace
}  // namespace vorlent
