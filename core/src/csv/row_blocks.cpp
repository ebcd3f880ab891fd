#include "csv/row_blocks.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include "csv/record_check.hpp"
#include "vorlent/parallel.hpp"

namespace vorlent::csv {

namespace {

std::size_t skip_line_breaks(const char* data, std::size_t position, std::size_t end) {
  while (position < end && is_line_break(data[position])) ++position;
  return position;
}

// A guess at a record boundary: just after the first line break at or after
// `position`. It is wrong when that break lies inside a quoted field, which
// the stitching below detects.
std::size_t guess_boundary(const char* data, std::size_t position, std::size_t end) {
  while (position < end && !is_line_break(data[position])) ++position;
  return std::min(position + 1, end);
}

// Runs parse(begin, limit, rows) -> ChunkEnd, which must behave like
// parse_rows, over the reader's unread bytes, in chunks on the worker threads
// when they are many, and puts the pieces together as one run would give them.
template <class Parse>
ChunkEnd in_chunks(const CsvReader& reader, std::size_t min_chunk, Array& rows, Parse&& parse) {
  const char* data = reader.data();
  const std::size_t begin = reader.begin;
  const std::size_t end = reader.end;
  std::size_t workers = available_cores();
  std::size_t chunk_count = std::min((end - begin) / std::max<std::size_t>(min_chunk, 1), 2 * workers);
  if (chunk_count <= 1) return parse(begin, end, rows);

  std::vector<std::size_t> starts(chunk_count + 1);
  starts[0] = begin;
  starts[chunk_count] = end;
  for (std::size_t i = 1; i < chunk_count; ++i) {
    std::size_t nominal = begin + (end - begin) / chunk_count * i;
    starts[i] = guess_boundary(data, std::max(nominal, starts[i - 1]), end);
  }

  struct Chunk {
    Array rows;
    ChunkEnd end;
  };
  std::vector<Chunk> chunks(chunk_count);
  run_indexed(chunk_count, workers, [&](std::size_t i) { chunks[i].end = parse(starts[i], starts[i + 1], chunks[i].rows); });

  // Chunk i is right when it began where the true parse of chunk i-1 stopped;
  // otherwise its guess fell inside a quoted field and it is parsed again
  // from there. Faults count only from chunks that were right, so the first
  // fault in file order wins.
  std::size_t total = rows.size();
  for (const auto& chunk : chunks) total += chunk.rows.size();
  if (total > rows.capacity()) rows.reserve(std::max(total, 2 * rows.capacity()));
  std::size_t position = begin;
  std::size_t records = 0;
  for (std::size_t i = 0; i < chunk_count; ++i) {
    Chunk& chunk = chunks[i];
    bool guessed_right = i == 0 || skip_line_breaks(data, starts[i], end) == position;
    if (!guessed_right) {
      chunk.rows.clear();
      chunk.end = parse(position, starts[i + 1], chunk.rows);
    }
    rows.insert(rows.end(), std::make_move_iterator(chunk.rows.begin()), std::make_move_iterator(chunk.rows.end()));
    records += chunk.end.records;
    if (chunk.end.cut || chunk.end.fault) {
      chunk.end.records = records;
      return chunk.end;
    }
    position = chunk.end.stop;
  }
  return ChunkEnd{position, false, std::nullopt, records};
}

}  // namespace

ChunkEnd parse_block_rows(const CsvReader& reader, const RowShape& shape, std::size_t min_chunk, Array& rows) {
  const ScanInput input = reader.scan_input();
  return in_chunks(reader, min_chunk, rows, [&](std::size_t begin, std::size_t limit, Array& chunk_rows) {
    return parse_rows(reader.data(), begin, limit, input, shape, chunk_rows);
  });
}

ChunkEnd check_block_rows(const CsvReader& reader, std::size_t column_count, std::size_t min_chunk) {
  const ScanInput input = reader.scan_input();
  Array no_rows;
  return in_chunks(reader, min_chunk, no_rows, [&](std::size_t begin, std::size_t limit, Array&) {
    return check_rows(reader.data(), begin, limit, input, column_count);
  });
}


}  // namespace vorlent::csv
