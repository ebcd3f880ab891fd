// How far the statements spread their rows over threads.
#pragma once

#include <cstddef>

namespace vorlent {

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

}  // namespace vorlent
