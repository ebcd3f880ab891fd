// The result set and its key schema, the pipeline executor, the data sources
// and nested query files, field sampling and the JSON-lines result writer.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <variant>
#include <vector>

#include "vorlent/columns.hpp"
#include "vorlent/error.hpp"
#include "vorlent/output.hpp"
#include "vorlent/parallel.hpp"
#include "vorlent/syntax.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

// ---- result set ----

// Lets the schema maps be probed with a string_view, so merging a row
// allocates nothing for keys already seen.
struct KeyNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view name) const noexcept { return std::hash<std::string_view>{}(name); }
};

// The schema of object keys seen across rows. `children` absent: a leaf.
struct KeyDescriptor {
  using Children = std::unordered_map<std::string, KeyDescriptor, KeyNameHash, std::equal_to<>>;
  std::unique_ptr<Children> children;

  static KeyDescriptor from_value(const Value& value);
  static void merge_value(Children& children, const Value& value);
};

struct QueryResult {
  std::vector<Value> rows;
  KeyDescriptor keys;

  static QueryResult make(std::vector<Value> rows);  // QueryResult::new
  // The same, with the schema built for chunks of `rows_per_chunk` rows on up
  // to `threads` threads and the chunk schemas joined; it gives exactly the
  // schema of the one-pass build.
  static QueryResult make(std::vector<Value> rows, std::size_t rows_per_chunk, std::size_t threads);
};

// The sorted top-level key names.
std::vector<std::string> columns_from_descriptor(const KeyDescriptor& root);

// ---- executor ----

// Worker count of a MAP over `row_count` rows: 0 for the sequential path,
// otherwise min("parallel", rows), kept below kMaxMapWorkers.
inline constexpr std::size_t kMaxMapWorkers = 1024;
std::size_t map_worker_count(const Value& config, std::size_t row_count) noexcept;

Result<QueryResult> execute_pipeline(const Query& query, const std::string& base_path);
Result<QueryResult> execute_pipeline_with_stack(const Query& query, const std::string& base_path,
                                                SourceStack& source_stack);
// Settings of a run that change how it gets its result, never the result.
struct PipelineOptions {
  // Sources build only the columns that a later statement or the output can
  // see (columns_seen_after).
  bool prune_columns = true;
};
Result<QueryResult> execute_pipeline_with_stack(const Query& query, const std::string& base_path,
                                                SourceStack& source_stack, const PipelineOptions& options);

// For every statement, which top-level members of its output rows a later
// statement or an output line can see. Rows are seen only through paths, so
// members that no path names can be left out of them without changing any
// result; the final rows are seen whole.
std::vector<ColumnSelection> columns_seen_after(const Query& query);
// The top-level member names that the expression's paths read from its row,
// sorted; nullopt when it reads the whole row (a path of "$" alone).
std::optional<std::vector<std::string>> columns_read_by(const Expression& expression);
// The items of one MAP with their target keys made once, so that the output
// rows share the keys instead of each holding its own copy of a long name.
struct MapPlan {
  std::span<const MapExpr> items;
  std::vector<std::vector<Key>> targets;  // one per item; empty for `*`

  explicit MapPlan(std::span<const MapExpr> items);
};
Value map_row(const Value& row, const MapPlan& plan, const std::string& base_path, SourceStack& source_stack);
// The parallel path of MAP: the same rows as the sequential path, in order.
Result<std::vector<Value>> apply_map_parallel(std::vector<Value> rows, std::span<const MapExpr> items,
                                              const std::string& base_path, const SourceStack& source_stack,
                                              std::size_t workers);

// The thread engine behind apply_map_parallel, open for any per-row function
// so that its failure handling can be exercised directly. `start_worker`
// starts one thread (it may throw std::system_error, as EvaluationThread does).
// A worker's std::bad_alloc is raised again on the caller's thread once the
// workers have joined; any other fault fails the statement.
using RowMapper = std::function<Value(const Value& row, SourceStack& source_stack)>;
using WorkerStarter = std::function<EvaluationThread(std::function<void()> work)>;
EvaluationThread start_worker_thread(std::function<void()> work);
Result<std::vector<Value>> map_rows_parallel(std::vector<Value> rows, std::size_t workers,
                                             const SourceStack& source_stack, const RowMapper& map_one,
                                             const WorkerStarter& start_worker = start_worker_thread);

// How far a statement may spread its rows over threads. Fewer rows than
// `min_rows`, or a single thread, keep the plain sequential path. Every path
// gives the same rows in the same order; tests force the threaded ones onto
// small inputs.
struct RowParallelism {
  std::size_t threads = 1;
  std::size_t min_rows = 0;

  bool applies(std::size_t rows) const noexcept { return threads > 1 && rows > 1 && rows >= min_rows; }
};
// The process's cores, for inputs large enough to pay for starting threads.
RowParallelism default_row_parallelism() noexcept;

// True when the expression only computes its value from its row: every call
// in it names a built-in without effects or dependence on time and chance
// (not OPEN, POST, PUT, RAND, TODAY or UMAP, nor a name that is no built-in)
// whose result stays about the size of its arguments (not RANGE or
// CROSSJOIN). Such an expression may be evaluated for many rows at once, in
// any order.
bool is_pure_expression(const Expression& expression) noexcept;
bool are_pure_items(std::span<const MapExpr> items) noexcept;

// FILTER: the rows whose condition is truthy, in order.
std::vector<Value> filter_rows(std::vector<Value> rows, const Expression& condition,
                               const std::string& base_path, SourceStack& source_stack,
                               const RowParallelism& parallelism = default_row_parallelism());
// MAP without a "parallel" setting: map_row of every row, in order. Pure
// items spread over threads; any other item keeps the order of evaluation.
std::vector<Value> map_rows(std::vector<Value> rows, std::span<const MapExpr> items, const std::string& base_path,
                            SourceStack& source_stack, const RowParallelism& parallelism = default_row_parallelism());

// GROUP_BY: one output row per group, in first-seen order.
std::vector<Value> group_rows(std::vector<Value> rows, const Statement::GroupBy& statement,
                              const std::string& base_path, SourceStack& source_stack,
                              const RowParallelism& parallelism = default_row_parallelism());
// SORT_BY: a stable sort by the keys in order, each by compare_values.
std::vector<Value> sort_rows(std::vector<Value> rows, const Statement::SortBy& statement,
                             const RowParallelism& parallelism = default_row_parallelism());

// Column paths: no segment is special; arrays are never entered.
// The value at `path`, borrowed; nullptr where there is none.
const Value* find_path(const Value& value, std::span<const std::string> path) noexcept;
void set_path(Object& members, std::span<const std::string> path, Value value);
// The same with prepared keys, which every row then shares.
void set_path(Object& members, std::span<const Key> path, Value value);
// null < boolean < number < text < array < object; numbers as doubles.
std::weak_ordering compare_values(const Value& a, const Value& b) noexcept;

std::vector<std::string> split_path(std::string_view dotted);

// A column path read from row after row. It remembers at which member each
// segment was found: rows of one result mostly share their members, so the
// next row is checked there before it is searched. find_path's results.
struct ColumnPath {
  std::vector<std::string> segments;
  std::vector<std::size_t> hints;

  explicit ColumnPath(std::string_view dotted);
  const Value* find(const Value& row) noexcept;
};

// ---- sources ----

Result<Value> load_query_source(const std::string& base_path, SourceStack& source_stack, std::string_view source,
                                HttpMethod method, std::vector<std::pair<std::string, std::string>> headers,
                                std::optional<Value> body, std::optional<Value> paging,
                                const ColumnSelection& columns = ColumnSelection::all());
// open_source (query.hpp) for a load whose rows are seen only through
// the selected columns: a CSV file builds just those. Other sources ignore
// the selection.
Value open_source_columns(const Value* arg, const std::string& base_path, SourceStack& source_stack,
                          HttpMethod method, const ColumnSelection& columns);
std::string resolve_source(const std::string& base_path, std::string_view source);
Result<QueryResult> load_vl_source(const std::string& path, SourceStack& source_stack);
Result<std::vector<std::string>> fields_from_vl_source(const std::string& path);

// The extension of the final path component, ASCII-lower-cased; empty when
// there is none.
std::string source_extension(std::string_view path);

// ---- field sampling ----

std::optional<std::string> source_path_for_query(const std::string& query_path, std::string_view query_text);
Result<std::vector<std::string>> fields_from_source_sample(const std::string& path, std::size_t sample_size);
Result<std::vector<std::string>> json_fields_from_source_sample(const std::string& path, std::size_t sample_size);

// ---- JSON-lines result writer ----

// One line of the result stream. A batch borrows its rows.
struct StreamMessage {
  struct Meta {
    std::span<const std::string> columns;
    std::string_view source;
  };
  struct Batch {
    std::uint64_t start = 0;
    std::span<const Value> rows;
  };
  struct Done {
    std::uint64_t row_count = 0;
    double elapsed_ms = 0.0;
  };
  std::variant<Meta, Batch, Done> message;
};

// Serialises the message straight into the sink, then a line feed.
void write_stream_message(OutputBuffer& sink, const StreamMessage& message);

// Runs the query file and writes meta, batch and done lines to `sink`.
Result<void> stream_query_jsonl(const std::string& query_path, OutputBuffer& sink, std::size_t batch_size);

// The writing half of stream_query_jsonl: meta, the rows moved out batch by
// batch, done (timed from `started`), then the flush.
Result<void> write_result_jsonl(QueryResult result, std::string_view source, OutputBuffer& sink,
                                std::size_t batch_size, std::chrono::steady_clock::time_point started);

// How the batch lines of a large result are serialised on worker threads
// into private buffers and written in order. Below `min_parallel_rows`, or
// with one thread, every line goes straight into the sink.
struct StreamTuning {
  std::size_t threads = 1;
  std::size_t min_parallel_rows = 0;
  // The first tasks take this many rows; later ones as many as make about
  // `task_bytes` of text at the average row size seen so far.
  std::size_t first_task_rows = 1;
  std::size_t task_bytes = 1;
  // Tasks serialised but not yet written, per thread: bounds the memory.
  std::size_t tasks_per_thread = 1;

  // The engine's settings for the cores of this process.
  static StreamTuning for_this_process();
};
Result<void> write_result_jsonl(QueryResult result, std::string_view source, OutputBuffer& sink,
                                std::size_t batch_size, std::chrono::steady_clock::time_point started,
                                const StreamTuning& tuning);

}  // namespace vorlent
