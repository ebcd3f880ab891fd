#include "execution/row_parallelism.hpp"

#include "execution/row_chunks.hpp"

namespace vorlent {

namespace {

// Below this many rows the threads' start-up costs more than they save.
constexpr std::size_t kParallelMinRows = 10'000;

}  // namespace

RowParallelism default_row_parallelism() noexcept { return {available_cores(), kParallelMinRows}; }

void release_rows(std::vector<Value>& rows, const RowParallelism& parallelism) {
  for_each_chunk(split_rows(rows.size(), parallelism), parallelism, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) rows[i] = Value();
  });
  rows = {};
}

}  // namespace vorlent
