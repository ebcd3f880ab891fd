// The block route: the rows of CSV sources go on a block at a time through
// the statements after the SOURCE, into a GROUP_BY or straight to the
// writer, instead of every statement building all its rows before the next
// one runs. It is taken only where it gives the plain route's output byte
// for byte; everything else, and any run it declines on the way, takes the
// plain route.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv/load.hpp"
#include "execution/row_parallelism.hpp"
#include "execution/stream.hpp"
#include "vorlent/output.hpp"
#include "vorlent/pipeline.hpp"
#include "vorlent/result.hpp"
#include "vorlent/stream.hpp"

namespace vorlent {

// Where the blocks end up.
enum class BlockEnd {
  // The result stream: the query is SOURCE of one CSV file, then pure
  // FILTERs only, so every row has the file's columns and the meta line can
  // be written from the first row that comes through. Without FILTERs, each
  // chunk is written as text where it is parsed, and no row is made.
  Writer,
  // The GROUP_BY at statements[end], which keeps of each row only its key
  // and the columns its items read; the plain route goes on after it.
  GroupBy,
  // The plain route at statements[end], given only the rows that pass the
  // FILTERs before it (filter_blocks.hpp).
  Rows,
  // The result stream of SOURCE of one CSV file, then a SORT_BY of the
  // file's columns (statements[end]) and nothing else: each row is written
  // as text where it is parsed, the texts are sorted by the rows' values at
  // the key columns and written in that order, and no row is made.
  SortedText,
};

// A query that may take the block route: statements[0] is a SOURCE whose
// sources are loads with pure arguments (evaluating them twice shows
// nothing, so the route can look at them before it commits), and
// statements [1, end) are FILTERs with pure conditions and MAPs of pure
// items, which may run on any stretch of rows apart from the others.
struct BlockPlan {
  std::size_t end = 1;
  BlockEnd into = BlockEnd::Writer;
  // When not 0, statements [1, filtered) are pure FILTERs, at least one,
  // and MAPs of `*` alone: a plan whose own route declines may still give
  // the plain route, from statements[filtered] on, only the rows that pass
  // them. A Rows plan ends there.
  std::size_t filtered = 0;
};

std::optional<BlockPlan> plan_block_route(const Query& query);

// A SOURCE whose loads each name a local regular .csv or .json file by a
// text, which load_query_source would read with load_csv_source or
// load_json_source: a route that declines reads them again, which a pipe
// would not allow. Evaluating a plan's pure arguments here shows nothing.
// nullopt for any other load.
struct SourceFile {
  std::string path;
  bool is_json = false;
  std::uint64_t bytes = 0;
};
std::optional<std::vector<SourceFile>> local_source_files(const Statement::Source& source,
                                                          const std::string& base_path, SourceStack& source_stack);

// A taker of CSV chunks that has `use` change each chunk's rows on the
// thread that parsed them, with a copy of `source_stack` of its own, and
// keeps what is left in `kept`, a slot per chunk of the block at hand.
csv::ChunkTaker keeping_chunks(std::vector<std::vector<Value>>& kept, const SourceStack& source_stack,
                               std::function<void(std::vector<Value>& rows, SourceStack& stack)> use);

// How the block route reads and spreads its work; tests shrink the blocks
// and force the threads onto small inputs.
struct BlockSettings {
  bool enabled = true;  // false: every query takes the plain route
  // Sources of fewer bytes in all are not streamed through FILTERs, nor
  // grouped in blocks after other statements: their rows fit in memory with
  // room to spare, and the plain route, which reads, evaluates and writes at
  // once on the threads, is faster on them. (A SOURCE streamed as it is,
  // or only sorted, makes no row on the block route, which is then faster
  // at any size.)
  std::uint64_t min_source_bytes = std::uint64_t{256} << 20;
  // The same for sources with JSON files whose rows only FILTERs see: below
  // it the two routes take the same time; from 16 MB on, the blocks take a
  // quarter less CPU time. And the stretch of text one thread reads and
  // filters at once.
  std::uint64_t min_json_bytes = std::uint64_t{8} << 20;
  std::size_t json_block_bytes = std::size_t{1} << 20;
  csv::ReadSizes csv{};
  RowParallelism parallelism = default_row_parallelism();
  // Blocks of at least this many rows are serialised on parallelism.threads.
  std::size_t min_parallel_write_rows = 8192;
  // Serialised rows reach the sink's writer in calls of this many bytes.
  std::size_t sink_call_bytes = std::size_t{256} << 10;
  // But pieces of at least this many bytes of the chunks written as text
  // where they were parsed reach it as they are: the sink thread, which
  // alone writes the whole stream, then copies nothing itself.
  std::size_t min_direct_write = std::size_t{16} << 10;
  // The rows of a sorted result whose texts one thread gathers at a time,
  // a few hundred kilobytes.
  std::size_t sorted_piece_rows = 4096;
};

// The rows of the plan's GROUP_BY when every source is a CSV file that
// loads, each source built with the columns in `columns`; nullopt when the
// route declines (a source that is no CSV file or fails to load, sources
// smaller than settings.min_source_bytes when statements come before the
// GROUP_BY, a group whose view needs the whole rows), and the query must run on the plain route from its start.
Result<std::optional<std::vector<Value>>> group_in_blocks(const Query& query, const BlockPlan& plan,
                                                          const ColumnSelection& columns, const std::string& base_path,
                                                          SourceStack& source_stack, const BlockSettings& settings);

// Runs a Writer or SortedText plan and writes the whole stream (meta,
// batches, done, flush) to `sink`; false, with nothing written, when the
// route declines.
Result<bool> stream_in_blocks(const Query& query, const BlockPlan& plan, const std::string& query_path,
                              SourceStack& source_stack, OutputBuffer& sink, std::size_t batch_size,
                              std::chrono::steady_clock::time_point started, const BlockSettings& settings);

// execute_pipeline_with_stack with the route's settings.
Result<QueryResult> execute_pipeline_routed(const Query& query, const std::string& base_path,
                                            SourceStack& source_stack, const PipelineOptions& options,
                                            const BlockSettings& settings);

// stream_query_jsonl with the route's settings.
Result<void> stream_query_routed(const std::string& query_path, OutputBuffer& sink, std::size_t batch_size,
                                 const BlockSettings& settings);

// The method of a call of OPEN, POST or PUT, which load sources.
std::optional<HttpMethod> source_call_method(const Expression& expression);

// The source stack of a run of the query file at `query_path`.
SourceStack source_stack_for(const std::string& query_path);

}  // namespace vorlent
