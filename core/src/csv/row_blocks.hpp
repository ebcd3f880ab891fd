// Parsing the rows of one buffer full of CSV, on several threads when it is
// large.
#pragma once

#include "csv/reader.hpp"
#include "csv/rows.hpp"

namespace vorlent::csv {

// Appends the rows of the records that start in the reader's unread bytes, in
// file order. The outcome is the same as one parse_rows over the whole range:
// the stop position, a record cut by the end of the bytes read so far, or the
// first faulty record in file order (rows before it are appended). The bytes
// are shared out to worker threads in chunks of at least `min_chunk`.
ChunkEnd parse_block_rows(const CsvReader& reader, const RowShape& shape, std::size_t min_chunk, Array& rows);

// The outcome parse_block_rows would give for a file of `column_count`
// columns, found the same way but without making any row.
ChunkEnd check_block_rows(const CsvReader& reader, std::size_t column_count, std::size_t min_chunk);

}  // namespace vorlent::csv
