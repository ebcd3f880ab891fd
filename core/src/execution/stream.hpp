// The tuning of the JSON-lines writer: how it spreads serialisation over threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

#include "vorlent/error.hpp"
#include "vorlent/output.hpp"
#include "vorlent/result.hpp"

namespace vorlent {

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
