// Contiguous ranges of rows handed out to threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

#include "execution/row_parallelism.hpp"
#include "vorlent/parallel.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

// `rows` cut into `count` ranges whose sizes differ by at most one; range c
// is [begin(c), end(c)).
struct RowChunks {
  std::size_t rows = 0;
  std::size_t count = 1;

  std::size_t begin(std::size_t c) const noexcept { return rows / count * c + std::min(c, rows % count); }
  std::size_t end(std::size_t c) const noexcept { return begin(c + 1); }
};

// One range on the sequential path; otherwise `per_thread` ranges for each
// thread, so that ranges of unequal cost still even out.
inline RowChunks split_rows(std::size_t rows, const RowParallelism& parallelism, std::size_t per_thread = 4) {
  if (!parallelism.applies(rows)) return {rows, 1};
  return {rows, std::clamp<std::size_t>(parallelism.threads * per_thread, 1, rows)};
}

// body(chunk, begin, end) for every range; a single range runs on the caller.
template <class Body>
void for_each_chunk(const RowChunks& chunks, const RowParallelism& parallelism, Body&& body) {
  run_indexed(chunks.count, parallelism.threads,
              [&](std::size_t c) { body(c, chunks.begin(c), chunks.end(c)); });
}

// Destroys the rows (the last owners free their payloads) on the threads,
// then empties the list.
void release_rows(std::vector<Value>& rows, const RowParallelism& parallelism);

}  // namespace vorlent
