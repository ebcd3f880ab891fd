// The CSV loader with its read sizes open to choice, so that tests can force
// records across every kind of buffer and chunk boundary in small files.
#pragma once

#include <cstddef>
#include <string>

#include "vorlent/columns.hpp"
#include "vorlent/error.hpp"
#include "vorlent/value.hpp"

namespace vorlent::csv {

struct ReadSizes {
  std::size_t first_read = std::size_t{64} << 10;  // holds the header of nearly every file
  std::size_t row_block = std::size_t{16} << 20;  // bytes parsed per round of worker threads
  std::size_t min_chunk = std::size_t{256} << 10;  // smallest piece handed to one worker
  bool map_file = true;  // rows of a regular file come from a mapping of it rather than reads
};

Result<Value> load_csv_rows(const std::string& path, const ReadSizes& sizes,
                            const ColumnSelection& columns = ColumnSelection::all());

}  // namespace vorlent::csv
