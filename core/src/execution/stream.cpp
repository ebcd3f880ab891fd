// The JSON-lines result stream: meta, batch and done lines.
#include "vorlent/stream.hpp"

#include "execution/batch_lines.hpp"
#include "execution/block_route.hpp"
#include "execution/stream.hpp"
#include "vorlent/json.hpp"
#include "vorlent/parsing.hpp"
#include "vorlent/pipeline.hpp"
#include "vorlent/query.hpp"
#include "vorlent/result.hpp"
#include "vorlent/text_file.hpp"

namespace vorlent {

namespace {

// Writes a query's result as one JSON object per line: a meta line with columns and source, the
// batches of rows, then a done line with row count and elapsed time. stream_query_routed reads and
// parses the query, tries the block route when a plan allows it, and otherwise runs the pipeline
// whole and hands the result to write_result_jsonl. The line writers return nothing: a failure
// stays in the shared OutputBuffer, which has to be checked between steps.
void write_meta(OutputBuffer& sink, const StreamMessage::Meta& meta) {
  sink.write(R"({"type":"meta","columns":[)");
  bool first = true;
  for (const std::string& column : meta.columns) {
    if (!first) sink.put(',');
    first = false;
    write_json_text(sink, column);
  }
  sink.write(R"(],"source":)");
  write_json_text(sink, meta.source);
  sink.put('}');
}

// With no rows the head is followed directly by the tail, so the two must form a complete object
// by themselves.
void write_batch(OutputBuffer& sink, const StreamMessage::Batch& batch) {
  stream_lines::write_batch_head(sink, batch.start);
  bool first = true;
  for (const Value& row : batch.rows) {
    if (!first) sink.put(',');
    first = false;
    write_json(sink, row);
  }
  sink.write(stream_lines::kBatchTail);
}

void write_done(OutputBuffer& sink, const StreamMessage::Done& done) {
  sink.write(R"({"type":"done","rowCount":)");
  write_json(sink, Value(done.row_count));
  sink.write(R"(,"elapsedMs":)");
  // A non-finite duration becomes null, as the writer has no other form for it.
  write_json(sink, Value(done.elapsed_ms));
  sink.put('}');
}

// Splits the time into whole seconds and leftover nanoseconds before converting: 1.5 s becomes 1
// and 500000000, then (1 + 0.5) * 1000 = 1500.0. The steady clock keeps changes of the system time
// out of the result.
double milliseconds_since(std::chrono::steady_clock::time_point started) {
  using namespace std::chrono;
  auto elapsed = steady_clock::now() - started;
  auto whole_seconds = duration_cast<seconds>(elapsed);
  auto nanos = duration_cast<nanoseconds>(elapsed - whole_seconds);
  return (static_cast<double>(whole_seconds.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
}

// Call only once sink.failed() is true, since the stored error is dereferenced unchecked.
Result<void> sink_failure(const OutputBuffer& sink) { return fail(*sink.error()); }

}  // namespace

// The last branch takes whatever is neither Meta nor Batch, so a new kind of message needs a
// branch of its own here.
void write_stream_message(OutputBuffer& sink, const StreamMessage& message) {
  std::visit(
      [&](const auto& line) {
        using Line = std::decay_t<decltype(line)>;
        if constexpr (std::is_same_v<Line, StreamMessage::Meta>)
          write_meta(sink, line);
        else if constexpr (std::is_same_v<Line, StreamMessage::Batch>)
          write_batch(sink, line);
        else
          write_done(sink, line);
      },
      message.message);
  // Ends the line for all three kinds; the writers above leave the newline out.
  sink.put('\n');
}

Result<void> write_result_jsonl(QueryResult result, std::string_view source, OutputBuffer& sink,
                                std::size_t batch_size, std::chrono::steady_clock::time_point started) {
  return write_result_jsonl(std::move(result), source, sink, batch_size, started, StreamTuning::for_this_process());
}

Result<void> write_result_jsonl(QueryResult result, std::string_view source, OutputBuffer& sink,
                                std::size_t batch_size, std::chrono::steady_clock::time_point started,
                                const StreamTuning& tuning) {
  std::vector<std::string> columns = columns_from_descriptor(result.keys);
  write_stream_message(sink, {StreamMessage::Meta{columns, source}});
  if (sink.failed()) return sink_failure(sink);

  std::vector<Value>& rows = result.rows;
  if (tuning.threads > 1 && rows.size() >= tuning.min_parallel_rows)
    write_batch_rows_parallel(sink, rows, batch_size, tuning);
  else
    stream_lines::write_batch_rows(sink, rows, 0, rows.size(), batch_size, [&] { return sink.failed(); });
  if (sink.failed()) return sink_failure(sink);

  // The time is taken here, so it covers writing the rows but not the flush below. The count is
  // read from the same vector, which therefore must keep its size while the batches are written.
  write_stream_message(sink, {StreamMessage::Done{rows.size(), milliseconds_since(started)}});
  if (sink.failed()) return sink_failure(sink);
  // The done line may still be in the buffer, so a failure to write it out can show only here.
  return sink.flush();
}

// The outermost entry point of a run: a refused allocation anywhere below ends
// it with an error value, under the context of the step that ran out.
Result<void> stream_query_jsonl(const std::string& query_path, OutputBuffer& sink, std::size_t batch_size) {
  return stream_query_routed(query_path, sink, batch_size, BlockSettings{});
}

Result<void> stream_query_routed(const std::string& query_path, OutputBuffer& sink, std::size_t batch_size,
                                 const BlockSettings& settings) {
  // Started before the file is read, so the reported time includes reading and parsing the query.
  auto started = std::chrono::steady_clock::now();
  Result<Query> query = catch_out_of_memory([&]() -> Result<Query> {
    Result<std::string> text = read_text_file(query_path);
    if (!text) return fail(std::move(text.error()).context("Reading query file " + query_path));
    return parse_query(*text);
  });
  if (!query) return forward_error(query);
  // The route: a CSV source whose rows only FILTERs follow goes to the
  // writer block by block, and one that is only sorted goes as texts; any
  // other query, or one the block route declines before writing anything,
  // is run whole and then written.
  if (std::optional<BlockPlan> plan = settings.enabled ? plan_block_route(*query) : std::nullopt;
      plan && (plan->into == BlockEnd::Writer || plan->into == BlockEnd::SortedText)) {
    SourceStack source_stack = source_stack_for(query_path);
    Result<bool> streamed = catch_out_of_memory([&]() -> Result<bool> {
      return stream_in_blocks(*query, *plan, query_path, source_stack, sink, batch_size, started, settings);
    });
    // An error ends the run, and true means the block route has written the whole stream. False
    // falls through to the full run, which starts with its own meta line, so nothing may have been
    // written by then.
    if (!streamed) return forward_error(streamed);
    if (*streamed) return {};
  }
  Result<QueryResult> result = catch_out_of_memory([&] {
    // A new stack, so the full run inherits nothing from a declined block route.
    SourceStack source_stack = source_stack_for(query_path);
    return execute_pipeline_routed(*query, query_path, source_stack, PipelineOptions{}, settings);
  });
  if (!result) return fail(std::move(result.error()).context("Executing pipeline " + query_path));
  return catch_out_of_memory(
      [&] { return write_result_jsonl(std::move(*result), query_path, sink, batch_size, started); });
}

}  // namespace vorlent
