/*
 * Checks the JSON Lines result stream at three levels: single messages, whole in-memory results,
 * and query files read from disk. Most tests collect the bytes in a string through an
 * OutputBuffer, split them into lines, and compare the meta line, the batch lines and the start of
 * the done line, whose elapsed time varies. The parallel tests treat a one-thread run as the
 * reference and demand the same bytes from each parallel tuning. The failure tests count writer
 * calls, to show that the first error ends the stream. The query tests write a file into a folder
 * of their own and run it from there.
 */
#include <filesystem>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "execution/stream.hpp"
#include "vorlent/json.hpp"
#include "vorlent/result.hpp"
#include "vorlent/stream.hpp"

namespace vorlent {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The lines of a stream; every line must end with a line feed.
std::vector<std::string> lines_of(const std::string& stream) {
  // An empty stream gives no lines, so callers check the count or the status before they index.
  // "a\nb" records a test failure and gives only "a": the unterminated tail is dropped, not
  // returned as a line.
  std::vector<std::string> lines;
  std::size_t begin = 0;
  while (begin < stream.size()) {
    std::size_t end = stream.find('\n', begin);
    EXPECT_NE(end, std::string::npos) << "unterminated line";
    if (end == std::string::npos) break;
    lines.push_back(stream.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

std::vector<Value> rows_of(std::string_view json_array) { return parse_json(json_array).value().as_array(); }

// The sink is not flushed here, so the text is complete only because write_result_jsonl flushes
// the sink before it returns. Tests that call write_stream_message directly have to flush for
// themselves.
std::string write_rows(std::vector<Value> rows, std::size_t batch_size, std::string_view source = "q.vl") {
  std::string out;
  OutputBuffer sink(string_writer(out));
  Result<void> written =
      write_result_jsonl(QueryResult::make(std::move(rows)), source, sink, batch_size, std::chrono::steady_clock::now());
  EXPECT_TRUE(written);
  return out;
}

// Each row's value is its own index, so a lost, repeated or reordered row shows up as a wrong
// number.
TEST(StreamBatches, SplitsRowsIntoBatchLines) {
  struct Case {
    std::size_t rows;
    std::size_t batch_size;
    std::vector<std::pair<std::uint64_t, std::size_t>> batches;  // start, number of rows
  };
  // A batch size of 0 acts like 1: three rows give three batches of one. Exact multiples (4 by 4,
  // 6 by 3) must not leave an empty batch at the end, no rows give no batch at all, and SIZE_MAX
  // must not overflow when the end of a batch is worked out.
  for (const Case& c : std::vector<Case>{
           {2500, 1000, {{0, 1000}, {1000, 1000}, {2000, 500}}},
           {3, 0, {{0, 1}, {1, 1}, {2, 1}}},
           {3, 1, {{0, 1}, {1, 1}, {2, 1}}},
           {4, 4, {{0, 4}}},
           {4, 10, {{0, 4}}},
           {6, 3, {{0, 3}, {3, 3}}},
           {0, 5, {}},
           {0, 0, {}},
           {3, SIZE_MAX, {{0, 3}}},
       }) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows by " + std::to_string(c.batch_size));
    std::vector<Value> rows;
    for (std::size_t i = 0; i < c.rows; ++i) rows.emplace_back(i);
    std::vector<std::string> lines = lines_of(write_rows(std::move(rows), c.batch_size));
    // The two extra lines are meta and done: 2500 rows by 1000 make 3 batches and so 5 lines. The
    // loop below skips the meta line with b + 1.
    ASSERT_EQ(lines.size(), c.batches.size() + 2);
    // Runs on across the batches instead of starting again in each, so it also proves that one
    // batch begins where the last one stopped.
    std::uint64_t next_row = 0;
    for (std::size_t b = 0; b < c.batches.size(); ++b) {
      Value batch = parse_json(lines[b + 1]).value();
      EXPECT_EQ(batch.as_object().find("start")->as_unsigned(), c.batches[b].first);
      const Array& batch_rows = batch.as_object().find("rows")->as_array();
      ASSERT_EQ(batch_rows.size(), c.batches[b].second);
      for (const Value& row : batch_rows) EXPECT_EQ(row.as_unsigned(), next_row++);
    }
    // The trailing comma closes the number; without it an expected count of 3 would also accept
    // 30.
    EXPECT_THAT(lines.back(), StartsWith(R"({"type":"done","rowCount":)" + std::to_string(c.rows) + ","));
  }
}

// The stream's own records begin with "type" and are not sorted by name: "start" comes before
// "rows" and "columns" before "source". Only members inside rows are sorted.
TEST(StreamLines, WritesFixedRecordsInTheirOwnOrder) {
  std::vector<std::string> lines = lines_of(write_rows(rows_of("[1,2,3]"), 2));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"type":"meta","columns":[],"source":"q.vl"})");
  EXPECT_EQ(lines[1], R"({"type":"batch","start":0,"rows":[1,2]})");
  EXPECT_EQ(lines[2], R"({"type":"batch","start":2,"rows":[3]})");
  EXPECT_THAT(lines[3], StartsWith(R"({"type":"done","rowCount":3,"elapsedMs":)"));
}

// Columns are the sorted union of the member names of rows that are objects themselves. Here that
// is a and b from the first row and c from the last; d sits only in an object inside an array row,
// so it is not a column.
TEST(StreamLines, RowsKeepSortedMembersAndAnyKind) {
  std::vector<std::string> lines =
      lines_of(write_rows(rows_of(R"([{"b":1,"a":"x\n"},null,"t",[{"d":1,"c":2}],{"c":true}])"), 10));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"type":"meta","columns":["a","b","c"],"source":"q.vl"})");
  EXPECT_EQ(lines[1], R"({"type":"batch","start":0,"rows":[{"a":"x\n","b":1},null,"t",[{"c":2,"d":1}],{"c":true}]})");
}

TEST(StreamLines, NoRowsGiveMetaAndDoneOnly) {
  std::vector<std::string> lines = lines_of(write_rows({}, 1000));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"type":"meta","columns":[],"source":"q.vl"})");
  EXPECT_THAT(lines[1], StartsWith(R"({"type":"done","rowCount":0,"elapsedMs":)"));
}

// The path is neither normalised nor made absolute, only escaped as JSON text. The third path has
// quotes and a backslash, so the expected line is built with write_json_text instead of by plain
// concatenation.
TEST(StreamLines, SourceIsThePathAsGiven) {
  for (std::string_view source : {"../x/q.vl", "./q.vl", "dir/\"odd\"\\name.vl"}) {
    std::vector<std::string> lines = lines_of(write_rows({}, 1, source));
    ASSERT_FALSE(lines.empty());
    std::string expected = R"({"type":"meta","columns":[],"source":)";
    write_json_text(expected, source);
    EXPECT_EQ(lines[0], expected + "}");
  }
}

TEST(StreamLines, ElapsedMsIsAFloatCountedFromTheStart) {
  std::string out;
  OutputBuffer sink(string_writer(out));
  // The start time is a parameter, so a moment in the past gives a known lower bound without
  // sleeping. There is no upper bound to check, because a busy machine may take longer.
  auto two_seconds_ago = std::chrono::steady_clock::now() - std::chrono::seconds(2);
  ASSERT_TRUE(write_result_jsonl(QueryResult::make({}), "q.vl", sink, 1, two_seconds_ago));
  std::string done = lines_of(out).back();
  // The key with its quotes and colon is 12 characters long, so the text starts at the number; the
  // pop_back then removes the closing brace of the record.
  std::string elapsed_text = done.substr(done.find(R"("elapsedMs":)") + 12);
  elapsed_text.pop_back();
  // A whole number of milliseconds still needs a point or an exponent, or a reader would parse it
  // as an integer.
  EXPECT_NE(elapsed_text.find_first_of(".e"), std::string::npos) << elapsed_text;
  Value elapsed = parse_json(elapsed_text).value();
  ASSERT_TRUE(elapsed.is_float());
  EXPECT_GE(elapsed.as_float(), 2000.0);
}

// Messages are written as given, with no checks between them: the batch starts at 7 although no
// rows came before it.
TEST(StreamMessages, EachVariantIsOneLine) {
  std::string out;
  OutputBuffer sink(string_writer(out));
  std::vector<std::string> columns{"x", "y"};
  Array rows{Value(1), Value("z")};
  write_stream_message(sink, {StreamMessage::Meta{columns, "a.vl"}});
  write_stream_message(sink, {StreamMessage::Batch{7, rows}});
  write_stream_message(sink, {StreamMessage::Done{2, 12.0}});
  // write_stream_message may leave its bytes in the buffer, so out is complete only after this
  // flush.
  ASSERT_TRUE(sink.flush());
  EXPECT_EQ(out,
            "{\"type\":\"meta\",\"columns\":[\"x\",\"y\"],\"source\":\"a.vl\"}\n"
            "{\"type\":\"batch\",\"start\":7,\"rows\":[1,\"z\"]}\n"
            "{\"type\":\"done\",\"rowCount\":2,\"elapsedMs\":12.0}\n");
}

// A writer that accepts `budget` calls, then fails every later one.
OutputBuffer::Writer failing_writer(std::string& out, int budget, int& calls) {
  // The writer holds references to out and calls, so both must outlive the sink that owns it. A
  // call is counted before it is judged, so a stream that stops at the first refusal leaves calls
  // at budget + 1.
  return [&out, budget, &calls](std::string_view bytes) -> Result<void> {
    if (++calls > budget) return fail("No space left on device (os error 28)");
    out.append(bytes);
    return {};
  };
}

TEST(StreamFailures, AWriteFailureStopsTheStreamWithTheSinksError) {
  struct Case {
    int budget;
    std::size_t capacity;
  };
  // Failing on the meta line, inside the batches, and on the final flush.
  for (const Case& c : std::vector<Case>{{0, 16}, {3, 64}, {0, 1 << 20}}) {
    SCOPED_TRACE(c.budget);
    std::string out;
    int calls = 0;
    // With 16 bytes the meta line alone overflows the buffer and forces a write. With 1 << 20
    // bytes the whole stream fits, so the first writer call is the final flush.
    OutputBuffer sink(failing_writer(out, c.budget, calls), c.capacity);
    std::vector<Value> rows;
    for (int i = 0; i < 100; ++i) rows.emplace_back(i);
    Result<void> written =
        write_result_jsonl(QueryResult::make(std::move(rows)), "q.vl", sink, 10, std::chrono::steady_clock::now());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "No space left on device (os error 28)");
    EXPECT_TRUE(written.error().causes().empty());
    EXPECT_EQ(calls, c.budget + 1) << "no write is attempted after the failure";
    // In the last case the done line was already buffered when the flush failed; it must still not
    // show up in the output.
    EXPECT_THAT(out, ::testing::Not(HasSubstr("\"done\"")));
  }
}

// Rows of every kind, some long enough to fill several sink chunks.
std::vector<Value> mixed_rows(std::size_t count) {
  // The rows depend only on the count, so two calls with the same count build equal rows. Callers
  // rely on this, because each run consumes its rows and the next needs a fresh set.
  std::vector<Value> rows;
  for (std::size_t i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    switch (i % 6) {
      case 0: rows.emplace_back(i); break;
      case 1: rows.push_back(parse_json(R"({"z":)" + n + R"(,"a":"line\n\"quoted\" \u00e9"})").value()); break;
      case 2: rows.emplace_back(); break;
      case 3: rows.emplace_back(std::string(i % 50, 'x') + n); break;
      case 4: rows.push_back(parse_json(R"([{"b":[1.5,-2,true]},{}])").value()); break;
      default: rows.push_back(parse_json(R"({"k":{"n":)" + n + R"(,"t":")" + std::string(300, 'y') + R"("}})").value());
    }
  }
  return rows;
}

// One thread keeps the stream on the sequential path, whose output is the reference for the
// parallel runs.
const StreamTuning kOnePath{.threads = 1};

// Writes `rows` with `tuning` through a sink of `capacity` bytes; the stream
// without the elapsed time of its done line, and the sizes of the chunks
// that reached the writer.
struct WrittenStream {
  std::string text;
  std::vector<std::size_t> chunks;
};
WrittenStream stream_rows(std::vector<Value> rows, std::size_t batch_size, const StreamTuning& tuning,
                          std::size_t capacity = 64) {
  WrittenStream written;
  OutputBuffer sink(
      [&](std::string_view bytes) -> Result<void> {
        written.text.append(bytes);
        written.chunks.push_back(bytes.size());
        return {};
      },
      capacity);
  Result<void> status = write_result_jsonl(QueryResult::make(std::move(rows)), "q.vl", sink, batch_size,
                                           std::chrono::steady_clock::now(), tuning);
  EXPECT_TRUE(status);
  // Searching from the end finds the field in the done line even if a row holds the same text.
  // What remains ends with the row count, so the streams of two runs can be compared byte for
  // byte.
  std::size_t elapsed = written.text.rfind(R"(,"elapsedMs":)");
  EXPECT_NE(elapsed, std::string::npos);
  if (elapsed != std::string::npos) written.text.erase(elapsed);
  return written;
}

// Tasks of one row, of a few bytes (so every task after the first is one
// row), of more rows than the result; windows of one task and of several.
const std::vector<StreamTuning> kParallelTunings{
    {.threads = 2, .min_parallel_rows = 0, .first_task_rows = 1, .task_bytes = 1, .tasks_per_thread = 1},
    {.threads = 4, .min_parallel_rows = 0, .first_task_rows = 3, .task_bytes = 700, .tasks_per_thread = 2},
    {.threads = 3, .min_parallel_rows = 0, .first_task_rows = 1000, .task_bytes = 1 << 20, .tasks_per_thread = 3},
    {.threads = 8, .min_parallel_rows = 0, .first_task_rows = 2, .task_bytes = 64, .tasks_per_thread = 1},
};

// Batch sizes 35, 36 and 37 lie just below, at and just above the 36-row result. Task borders and
// batch borders rarely coincide, so this also covers batches put together from several tasks and
// tasks that span several batches.
TEST(StreamParallel, WritesTheBytesOfTheOnePath) {
  for (std::size_t row_count : {0, 1, 5, 36, 211}) {
    for (std::size_t batch_size : std::initializer_list<std::size_t>{0, 1, 2, 3, 7, 35, 36, 37, 1000, SIZE_MAX}) {
      const std::string expected = stream_rows(mixed_rows(row_count), batch_size, kOnePath).text;
      for (std::size_t t = 0; t < kParallelTunings.size(); ++t) {
        SCOPED_TRACE(std::to_string(row_count) + " rows by " + std::to_string(batch_size) + ", tuning " +
                     std::to_string(t));
        WrittenStream parallel = stream_rows(mixed_rows(row_count), batch_size, kParallelTunings[t]);
        ASSERT_EQ(parallel.text, expected);
        // The sink still does the chunking: no block goes through whole.
        for (std::size_t chunk : parallel.chunks) EXPECT_LE(chunk, 64u);
      }
    }
  }
}

TEST(StreamParallel, SmallResultsStayOnTheOnePath) {
  StreamTuning tuning = kParallelTunings[0];
  // The tuning allows two threads, but one row is below the minimum of 100, so the row count alone
  // has to choose the sequential path.
  tuning.min_parallel_rows = 100;
  // The one path passes a row longer than the sink whole; the other would cut it.
  std::vector<Value> rows{Value(std::string(200, 'x'))};
  WrittenStream written = stream_rows(std::move(rows), 1, tuning);
  EXPECT_THAT(written.chunks, ::testing::Contains(::testing::Gt(64u)));
}

TEST(StreamParallel, AWriteFailureStopsTheStreamWithTheSinksError) {
  // The writer calls of a whole run, the final flush included.
  int total_calls = 0;
  {
    std::string out;
    OutputBuffer sink(failing_writer(out, 1 << 30, total_calls), 256);
    ASSERT_TRUE(write_result_jsonl(QueryResult::make(mixed_rows(400)), "q.vl", sink, 7,
                                   std::chrono::steady_clock::now(), kParallelTunings[1]));
  }
  ASSERT_GT(total_calls, 10);
  const std::string complete = stream_rows(mixed_rows(400), 7, kOnePath, 256).text;
  // Failing at the first write (the meta line), in the middle of the rows,
  // at the last chunk of rows, and at the final flush.
  for (int budget : {0, 1, total_calls / 2, total_calls - 2, total_calls - 1}) {
    for (const StreamTuning& tuning : kParallelTunings) {
      SCOPED_TRACE(std::to_string(budget) + " writes on " + std::to_string(tuning.threads) + " threads");
      std::string out;
      int calls = 0;
      OutputBuffer sink(failing_writer(out, budget, calls), 256);
      Result<void> written = write_result_jsonl(QueryResult::make(mixed_rows(400)), "q.vl", sink, 7,
                                                std::chrono::steady_clock::now(), tuning);
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().message(), "No space left on device (os error 28)");
      EXPECT_TRUE(written.error().causes().empty());
      EXPECT_EQ(calls, budget + 1) << "no write is attempted after the failure";
      // What got out must be an unbroken prefix of the sequential stream: workers may be ahead
      // when the write fails, but nothing they produced may appear out of order or after a gap.
      EXPECT_EQ(out, complete.substr(0, out.size()));
      EXPECT_THAT(out, ::testing::Not(HasSubstr("\"done\"")));
    }
  }
}

// Gives each test a folder for its query and data files. The path is worked out when the fixture
// is constructed, which happens while the test is current, so the test name is already known.
class StreamQueryFile : public ::testing::Test {
 protected:
  // One folder per test and process: ctest runs tests side by side.
  std::filesystem::path dir_ =
      std::filesystem::path(::testing::TempDir()) /
      ("stream_test_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
       std::to_string(::getpid()));
  void SetUp() override { std::filesystem::create_directories(dir_); }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write_file(const std::string& name, std::string_view bytes) {
    std::filesystem::path file = dir_ / name;
    // Binary mode keeps line feeds and invalid UTF-8 bytes unchanged. The temporary stream closes
    // at the end of this statement, so the file is complete before its path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file.string();
  }
};

// A query file that can't be read is an error of the run itself, unlike a data file that fails to
// load inside a query. The second file is invalid because the byte E9 opens a multi-byte sequence
// and a plain quote follows it.
TEST_F(StreamQueryFile, AnUnreadableFileWritesNothing) {
  struct Case {
    std::string path;
    const char* cause;
  };
  for (const Case& c : std::vector<Case>{
           {(dir_ / "missing.vl").string(), "No such file or directory (os error 2)"},
           {write_file("latin1.vl", "SOURCE 'caf\xe9'\n"), "stream did not contain valid UTF-8"},
       }) {
    SCOPED_TRACE(c.path);
    std::string out;
    OutputBuffer sink(string_writer(out));
    Result<void> streamed = stream_query_jsonl(c.path, sink, 1000);
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error().message(), "Reading query file " + c.path);
    EXPECT_THAT(streamed.error().causes(), ElementsAre(c.cause));
    // Flushing first makes the check strict: a meta line still waiting in the buffer would now
    // reach out.
    ASSERT_TRUE(sink.flush());
    EXPECT_EQ(out, "");
  }
}

// Runs a query text written to a file; the stream, or the error.
struct Streamed {
  std::string out;
  Result<void> status;
};

class StreamQueryText : public StreamQueryFile {
 protected:
  // Every query goes to the same file name, so a second call in one test replaces the first query.
  // query_path() and the queries that open 'q.vl' depend on that name.
  Streamed stream(std::string_view query, std::size_t batch_size = 1000) {
    std::string path = write_file("q.vl", query);
    Streamed run{"", {}};
    OutputBuffer sink(string_writer(run.out));
    run.status = stream_query_jsonl(path, sink, batch_size);
    // The flush also runs after a failed query, so a test that expects no output sees bytes left
    // in the buffer as well.
    EXPECT_TRUE(sink.flush());
    return run;
  }
  std::string query_path() const { return (dir_ / "q.vl").string(); }
};

// The failed load becomes a null source value, which counts as one row. The run succeeds and
// reports a row count of 1.
TEST_F(StreamQueryText, AFailedLoadStillStreamsOneNullRow) {
  Streamed run = stream("SOURCE OPEN('missing.csv')\n");
  ASSERT_TRUE(run.status) << run.status.error().message();
  std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 3u);
  // The path is pasted in unescaped, so this holds only while the temporary folder's path needs no
  // JSON escaping.
  EXPECT_EQ(lines[0], R"({"type":"meta","columns":[],"source":")" + query_path() + R"("})");
  EXPECT_EQ(lines[1], R"({"type":"batch","start":0,"rows":[null]})");
  EXPECT_THAT(lines[2], StartsWith(R"({"type":"done","rowCount":1,"elapsedMs":)"));
}

// FILTER drops z, whose n is 0. MAP_MANY makes one row per tag, so x with tags p and q gives two
// rows, each with n = 3, and the x without tags gives none. Grouping then yields x with total 6
// and tags pq, and y with total 1 and tags r; sorting puts y first. With a batch size of 1 the two
// rows take two lines.
TEST_F(StreamQueryText, RunsTheStatementsInOrder) {
  Streamed run = stream(
      "-- tags per owner, smallest total first\n"
      "SOURCE [{b: 'x', n: 3, tags: [{t: 'p'}, {t: 'q'}]}, {b: 'y', n: 1, tags: [{t: 'r'}]},\t"
      "{b: 'x', n: 2, tags: []}, {b: 'z', n: 0, tags: [{t: 's'}]}]\n"
      "FILTER n\n"
      "\n"
      "MAP_MANY tags INCLUDE b, n\n"
      "GROUP_BY b MAP total = SUM(n), tags = CONCAT(t)\n"
      "SORT_BY total\n"
      "MAP label = CONCAT(b, ':', tags), total\n",
      1);
  ASSERT_TRUE(run.status) << run.status.error().message();
  std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"type":"meta","columns":["label","total"],"source":")" + query_path() + R"("})");
  EXPECT_EQ(lines[1], R"({"type":"batch","start":0,"rows":[{"label":"y:r","total":1}]})");
  EXPECT_EQ(lines[2], R"({"type":"batch","start":1,"rows":[{"label":"x:pq","total":6}]})");
  EXPECT_THAT(lines[3], StartsWith(R"({"type":"done","rowCount":2,"elapsedMs":)"));
}

// The context differs by stage: a failure while running names the query file, a syntax error sits
// under a parsing message, and the unassigned MAP item is a single message with nothing around it.
// In each case even the meta line is held back.
TEST_F(StreamQueryText, FailuresCarryTheirContextAndWriteNothing) {
  struct Case {
    const char* query;
    std::vector<std::string> chain;  // outermost first; "*" matches any text
  };
  for (const Case& c : std::vector<Case>{
           {"SOURCE [{items: 'x'}]\nMAP_MANY items\n",
            {"Executing pipeline " + query_path(), R"(MAP_MANY column 'items' must be an array, got "x")"}},
           {"SOURCE [1]\nMAP 1\n", {"MAP item without assignment must be an identifier"}},
           {"SOURCE [1]\nNOT A STATEMENT\n", {"Parsing Vorlent query", "*"}},
       }) {
    SCOPED_TRACE(c.query);
    Streamed run = stream(c.query);
    ASSERT_FALSE(run.status);
    const std::vector<std::string>& chain = run.status.error().chain();
    // Must stop the test on a mismatch, since the loop indexes c.chain with positions taken from
    // the actual chain.
    ASSERT_EQ(chain.size(), c.chain.size());
    for (std::size_t i = 0; i < chain.size(); ++i) {
      if (c.chain[i] != "*") {
        EXPECT_EQ(chain[i], c.chain[i]);
      }
    }
    EXPECT_EQ(run.out, "");
  }
}

// An item that opens the running query file is caught as a cycle on both
// paths: the workers see the stack that holds the running file.
TEST_F(StreamQueryText, AnItemOpeningTheRunningFileIsACycleOnBothPaths) {
  for (const char* config : {"", "<{parallel: 3}> "}) {
    SCOPED_TRACE(config);
    Streamed run = stream("SOURCE [1, 2, 3]\nMAP " + std::string(config) + "v = $, back = OPEN('q.vl')\n");
    ASSERT_TRUE(run.status) << run.status.error().message();
    std::vector<std::string> lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 3u);
    // The cycle gives null for that member and does not fail the run. The query names v first, but
    // members come out sorted, so back precedes v.
    EXPECT_EQ(lines[1], R"({"type":"batch","start":0,"rows":[{"back":null,"v":1},{"back":null,"v":2},{"back":null,"v":3}]})");
  }
}

// CSV fields stay text, so the order is "", "10", "100", "9", which gives c, a, d, b. A numeric
// sort would put b with 9 ahead of a with 10.
TEST_F(StreamQueryText, CsvTextsSortByBytes) {
  write_file("data.csv", "id,amount\na,10\nb,9\nc,\nd,100\n");
  Streamed run = stream("SOURCE OPEN('data.csv')\nSORT_BY amount\nMAP id\n");
  ASSERT_TRUE(run.status) << run.status.error().message();
  std::vector<std::string> lines = lines_of(run.out);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"type":"meta","columns":["id"],"source":")" + query_path() + R"("})");
  EXPECT_EQ(lines[1], R"({"type":"batch","start":0,"rows":[{"id":"c"},{"id":"a"},{"id":"d"},{"id":"b"}]})");
}

// The same MAP on both paths over enough rows that several workers share them.
TEST_F(StreamQueryText, ParallelMapStreamsWhatTheSequentialPathStreams) {
  // The two queries differ only in the parallel setting, so any difference in the output comes
  // from the path taken.
  const std::string items = "SOURCE RANGE(1, 10000)\nMAP v = $, w = {a: $, t: CONCAT('#', $)}, k = EQ($, 5000)\n";
  const std::string parallel = "SOURCE RANGE(1, 10000)\nMAP <{parallel: 8}> v = $, w = {a: $, t: CONCAT('#', $)}, k = EQ($, 5000)\n";
  Streamed sequential_run = stream(items, 700);
  Streamed parallel_run = stream(parallel, 700);
  ASSERT_TRUE(sequential_run.status);
  ASSERT_TRUE(parallel_run.status);
  std::vector<std::string> expected = lines_of(sequential_run.out);
  std::vector<std::string> actual = lines_of(parallel_run.out);
  ASSERT_EQ(actual.size(), expected.size());
  // Batches of 700 make 15 batch lines, 17 lines in all. The check keeps the comparison from
  // passing on two streams that are equally short, such as a single null row each.
  ASSERT_GT(actual.size(), 10u);
  // Everything but the timing on the done line.
  expected.pop_back();
  actual.pop_back();
  // Comparing to a bool means a mismatch reports only false instead of printing thousands of rows.
  EXPECT_TRUE(actual == expected);
}

}  // namespace
}  // namespace vorlent
