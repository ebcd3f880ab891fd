// The JSON-lines result stream: a meta line, batch lines of rows, a done line.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "vorlent/error.hpp"
#include "vorlent/output.hpp"
#include "vorlent/result.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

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

}  // namespace vorlent
