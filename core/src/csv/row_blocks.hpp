// Parsing the rows of one buffer full of CSV, on several threads when it is
// large.
#pragma once

#include <cstddef>

#include "csv/load.hpp"
#include "csv/reader.hpp"
#include "csv/rows.hpp"

namespace vorlent::csv {

// Appends the rows of the records that start in the reader's unread bytes, in
// file order. The outcome is the same as one parse_rows over the whole range:
// the stop position, a record cut by the end of the bytes read so far, or the
// first faulty record in file order (rows before it are appended). The bytes
// are shared out to worker threads in chunks of at least `min_chunk`.
ChunkEnd parse_block_rows(const CsvReader& reader, const RowShape& shape, std::size_t min_chunk, Array& rows);

// parse_block_rows with the rows left in chunks given to `taker` instead of
// gathered: the outcome is set to parse_block_rows', and the result is the
// number of chunks, from the first on, whose rows are those of the records
// before the outcome's stop. A fault's chunk counts, with the rows before it.
std::size_t parse_block_chunks(const CsvReader& reader, const RowShape& shape, std::size_t min_chunk,
                               const ChunkTaker& taker, ChunkEnd& outcome);

// The same with the rows of each chunk as columns.
std::size_t parse_block_column_chunks(const CsvReader& reader, const RowShape& shape, std::size_t min_chunk,
                                      const ColumnChunkTaker& taker, ChunkEnd& outcome);

// The same with the rows of each chunk as JSON text, or their values only
// (or places, see parse_row_texts).
std::size_t parse_block_text_chunks(const CsvReader& reader, const RowShape& shape, std::size_t min_chunk,
                                    const TextChunkSlots& slots, ChunkEnd& outcome, bool values_only = false,
                                    const RecordPlaces* places = nullptr);

// The outcome parse_block_rows would give for a file of `column_count`
// columns, found the same way but without making any row.
ChunkEnd check_block_rows(const CsvReader& reader, std::size_t column_count, std::size_t min_chunk);

}  // namespace vorlent::csv
