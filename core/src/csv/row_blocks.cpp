#include "csv/row_blocks.hpp"

#include <algorithm>
#include <functional>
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

// How many chunks the reader's unread bytes are parsed in: one per worker
// twice over when they are many, so that a slow chunk holds no core idle.
std::size_t chunk_count_for(const CsvReader& reader, std::size_t min_chunk) {
  std::size_t count = std::min((reader.end - reader.begin) / std::max<std::size_t>(min_chunk, 1), 2 * available_cores());
  return std::max<std::size_t>(count, 1);
}

struct ChunksEnd {
  ChunkEnd end;
  std::size_t chunks = 0;  // the chunks whose rows count, from the first on
};

// Runs parse(chunk, begin, limit) -> ChunkEnd over the reader's unread bytes
// cut into `count` chunks, on the worker threads when there are several. A
// parse must behave like parse_rows over [begin, limit) and keep the rows as
// those of chunk number `chunk`, in place of any kept for it before: a chunk
// that began at a wrong guess is parsed again, on the caller's thread. The
// outcome is that of one parse_rows over the whole range.
template <class Parse>
ChunksEnd in_chunks(const CsvReader& reader, std::size_t count, Parse&& parse) {
  const char* data = reader.data();
  const std::size_t begin = reader.begin;
  const std::size_t end = reader.end;
  if (count <= 1) return ChunksEnd{parse(std::size_t{0}, begin, end), 1};

  std::vector<std::size_t> starts(count + 1);
  starts[0] = begin;
  starts[count] = end;
  for (std::size_t i = 1; i < count; ++i) {
    std::size_t nominal = begin + (end - begin) / count * i;
    starts[i] = guess_boundary(data, std::max(nominal, starts[i - 1]), end);
  }
  std::vector<ChunkEnd> ends(count);
  run_indexed(count, available_cores(), [&](std::size_t i) { ends[i] = parse(i, starts[i], starts[i + 1]); });

  // Chunk i is right when it began where the true parse of chunk i-1 stopped;
  // otherwise its guess fell inside a quoted field and it is parsed again
  // from there. Faults count only from chunks that were right, so the first
  // fault in file order wins.
  std::size_t position = begin;
  std::size_t records = 0;
  for (std::size_t i = 0; i < count; ++i) {
    bool guessed_right = i == 0 || skip_line_breaks(data, starts[i], end) == position;
    if (!guessed_right) ends[i] = parse(i, position, starts[i + 1]);
    records += ends[i].records;
    if (ends[i].cut || ends[i].fault) {
      ends[i].records = records;
      return ChunksEnd{ends[i], i + 1};
    }
    position = ends[i].stop;
  }
  return ChunksEnd{ChunkEnd{position, false, std::nullopt, records}, count};
}

// Cuts the reader's unread bytes into chunks, has `prepare` learn their
// number, and parses them with `parse`, which hands each chunk on itself.
// Sets the outcome and returns the number of chunks that count.
template <class Parse>
std::size_t take_chunks(const CsvReader& reader, std::size_t min_chunk,
                        const std::function<void(std::size_t chunks)>& prepare, ChunkEnd& outcome, Parse&& parse) {
  const std::size_t count = chunk_count_for(reader, min_chunk);
  prepare(count);
  ChunksEnd parsed = in_chunks(reader, count, parse);
  outcome = parsed.end;
  return parsed.chunks;
}

}  // namespace

ChunkEnd parse_block_rows(const CsvReader& reader, const RowShape& shape, std::size_t min_chunk, Array& rows) {
  const ScanInput input = reader.scan_input();
  const std::size_t count = chunk_count_for(reader, min_chunk);
  if (count == 1) return parse_rows(reader.data(), reader.begin, reader.end, input, shape, rows);
  std::vector<Array> pieces(count);
  ChunksEnd parsed = in_chunks(reader, count, [&](std::size_t i, std::size_t begin, std::size_t limit) {
    // Rows made into a vector of the thread's own: the vectors of `pieces`
    // share cache lines, and growing them row by row from several threads
    // made every row wait for the line.
    Array rows;
    ChunkEnd chunk_end = parse_rows(reader.data(), begin, limit, input, shape, rows);
    pieces[i] = std::move(rows);
    return chunk_end;
  });
  std::size_t total = rows.size();
  for (std::size_t i = 0; i < parsed.chunks; ++i) total += pieces[i].size();
  if (total > rows.capacity()) rows.reserve(std::max(total, 2 * rows.capacity()));
  for (std::size_t i = 0; i < parsed.chunks; ++i)
    rows.insert(rows.end(), std::make_move_iterator(pieces[i].begin()), std::make_move_iterator(pieces[i].end()));
  return parsed.end;
}

std::size_t parse_block_chunks(const CsvReader& reader, const RowShape& shape, std::size_t min_chunk,
                               const ChunkTaker& taker, ChunkEnd& outcome) {
  const ScanInput input = reader.scan_input();
  return take_chunks(reader, min_chunk, taker.prepare, outcome, [&](std::size_t i, std::size_t begin, std::size_t limit) {
    Array rows;
    ChunkEnd chunk_end = parse_rows(reader.data(), begin, limit, input, shape, rows);
    taker.take(i, rows);
    return chunk_end;
  });
}

std::size_t parse_block_column_chunks(const CsvReader& reader, const RowShape& shape, std::size_t min_chunk,
                                      const ColumnChunkTaker& taker, ChunkEnd& outcome) {
  const ScanInput input = reader.scan_input();
  return take_chunks(reader, min_chunk, taker.prepare, outcome, [&](std::size_t i, std::size_t begin, std::size_t limit) {
    ColumnChunk chunk{shape.member_names, {}, 0};
    ChunkEnd chunk_end = parse_columns(reader.data(), begin, limit, input, shape, chunk.columns);
    chunk.rows = chunk_end.records;
    taker.take(i, chunk);
    return chunk_end;
  });
}

std::size_t parse_block_text_chunks(const CsvReader& reader, const RowShape& shape, std::size_t min_chunk,
                                    const TextChunkSlots& slots, ChunkEnd& outcome,
                                    bool values_only, const RecordPlaces* places) {
  const ScanInput input = reader.scan_input();
  std::span<TextChunk> chunks;
  const auto prepare = [&](std::size_t count) { chunks = slots(count); };
  return take_chunks(reader, min_chunk, prepare, outcome, [&](std::size_t i, std::size_t begin, std::size_t limit) {
    // Written in a chunk of the thread's own, with the slot's storage: the
    // slots share cache lines, which would bounce between the cores with
    // every byte appended.
    TextChunk chunk = std::move(chunks[i]);
    chunk.text.clear();
    // Room for the text of rows twice as long as their CSV records, which
    // most files' rows stay below: growing it would copy it a few times,
    // and leave the storage given up to the allocator. (A chunk parsed
    // again may begin past its limit.)
    if (limit > begin) chunk.text.reserve(2 * (limit - begin));
    chunk.row_ends.clear();
    ChunkEnd chunk_end = parse_row_texts(reader.data(), begin, limit, input, shape, chunk.text, chunk.row_ends,
                                         values_only, places);
    chunks[i] = std::move(chunk);
    return chunk_end;
  });
}

ChunkEnd check_block_rows(const CsvReader& reader, std::size_t column_count, std::size_t min_chunk) {
  const ScanInput input = reader.scan_input();
  return in_chunks(reader, chunk_count_for(reader, min_chunk), [&](std::size_t, std::size_t begin, std::size_t limit) {
           return check_rows(reader.data(), begin, limit, input, column_count);
         }).end;
}

}  // namespace vorlent::csv
