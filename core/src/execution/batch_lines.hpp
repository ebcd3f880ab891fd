// The batch lines of the result stream, written for any stretch of rows. A
// stretch may begin or end inside a batch, so the parallel path can cut the
// rows into tasks that ignore batch boundaries and still give, once the
// tasks are joined in order, the bytes of the one-pass path.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "vorlent/json.hpp"
#include "vorlent/output.hpp"
#include "vorlent/value.hpp"

namespace vorlent::stream_lines {

inline void append(OutputBuffer& out, std::string_view bytes) { out.write(bytes); }
inline void append(std::string& out, std::string_view bytes) { out.append(bytes); }
inline void append(OutputBuffer& out, char c) { out.put(c); }
inline void append(std::string& out, char c) { out.push_back(c); }

// Everything of a batch line before its first row.
template <class Out>
void write_batch_head(Out& out, std::uint64_t start) {
  append(out, R"({"type":"batch","start":)");
  write_json(out, Value(start));
  append(out, R"(,"rows":[)");
}

inline constexpr std::string_view kBatchTail = "]}";

// Writes rows [begin, end) of a result of rows.size() rows cut into batches
// of `batch_size` (0 acts as 1): each row opens its batch line or follows a
// comma, and the last row of a batch closes the line. Each row is moved out
// and destroyed once written. Stops early, between rows, when `stopped()`
// turns true.
template <class Out, class Stopped>
void write_batch_rows(Out& out, std::vector<Value>& rows, std::size_t begin, std::size_t end,
                      std::size_t batch_size, Stopped&& stopped) {
  const std::size_t per_batch = std::max<std::size_t>(batch_size, 1);
  std::size_t in_batch = begin % per_batch;
  for (std::size_t i = begin; i < end && !stopped(); ++i) {
    if (in_batch == 0)
      write_batch_head(out, i);
    else
      append(out, ',');
    {
      Value row = std::move(rows[i]);
      write_json(out, row);
    }
    if (++in_batch == per_batch || i + 1 == rows.size()) {
      append(out, kBatchTail);
      append(out, '\n');
      in_batch = 0;
    }
  }
}

}  // namespace vorlent::stream_lines

namespace vorlent {

struct StreamTuning;

// All batch lines of `rows`, serialised on up to tuning.threads threads and
// written to `sink` in order; stops at the sink's first failure, after which
// nothing more is written. The rows written are destroyed on the way.
void write_batch_rows_parallel(OutputBuffer& sink, std::vector<Value>& rows, std::size_t batch_size,
                               const StreamTuning& tuning);

}  // namespace vorlent
