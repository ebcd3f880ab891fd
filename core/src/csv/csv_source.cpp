#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "csv/load.hpp"
#include "csv/reader.hpp"
#include "csv/row_blocks.hpp"
#include "vorlent/csv.hpp"
#include "vorlent/parallel.hpp"

namespace vorlent {

namespace {

using csv::CsvReader;
using csv::ReadSizes;

std::string invalid_utf8_message(std::size_t record, std::uint64_t line, std::uint64_t byte,
                                 const csv::Utf8Check& utf8) {
  std::string field = std::to_string(utf8.field);
  return "CSV parse error: record " + std::to_string(record) + " (line " + std::to_string(line) + ", field: " + field +
         ", byte: " + std::to_string(byte) + "): invalid utf-8: invalid UTF-8 in field " + field + " near byte index " +
         std::to_string(utf8.valid_bytes);
}

// Reads the first record. An empty list means the file holds no record at all
// (a real header has at least one, possibly empty, name).
// The reader already holds the file's first bytes.
Result<std::vector<std::string>> read_header_names(CsvReader& reader) {
  csv::skip_byte_order_mark(reader);
  for (;;) {
    const char* data = reader.data();
    const char* p = data + reader.begin;
    const char* const end = data + reader.end;
    while (p != end && csv::is_line_break(*p)) ++p;
    reader.begin = static_cast<std::size_t>(p - data);
    if (p == end && reader.eof) return std::vector<std::string>{};
    if (p != end) {
      std::vector<std::string> names;
      std::string scratch;
      csv::Utf8Check utf8;
      auto collect = [&](std::size_t column, std::string_view text, bool check_utf8) {
        if (check_utf8) utf8.check(column, text);
        names.emplace_back(text);
      };
      auto scanned = csv::scan_record(reader.scan_input(), p, scratch, collect);
      if (scanned.status == csv::ScanStatus::Complete) {
        // The header is record 0 and is placed at the start of the file,
        // before any byte-order mark or blank line.
        if (utf8.failed) return fail(invalid_utf8_message(0, 1, 0, utf8));
        reader.begin = static_cast<std::size_t>(p - data);
        return names;
      }
    }
    // The header runs past the bytes read so far.
    bool full = reader.begin == 0 && reader.end == reader.capacity;
    if (auto read = csv::refill(reader, full ? 2 * reader.capacity : reader.capacity); !read)
      return forward_error(read);
  }
}

Result<std::vector<std::string>> read_header(CsvReader& reader) {
  return with_context(read_header_names(reader), "Reading CSV headers " + reader.path);
}

// Room for the rest of the file when it is small, else a fixed block. A
// storage grown for one long record shrinks back to the block afterwards.
std::size_t row_block_capacity(const CsvReader& reader, std::size_t row_block) {
  std::uint64_t read_so_far = reader.file_offset(reader.end);
  std::uint64_t rest = reader.file_size_hint > read_so_far ? reader.file_size_hint - read_so_far : 0;
  std::uint64_t wanted = std::min<std::uint64_t>(row_block, (reader.end - reader.begin) + rest + 4096);
  if (reader.capacity >= wanted && reader.capacity <= row_block) return reader.capacity;
  return static_cast<std::size_t>(wanted);
}

Error describe_fault(const CsvReader& reader, const csv::RecordFault& fault, std::size_t record_number,
                     std::size_t column_count) {
  std::uint64_t offset = reader.file_offset(fault.position);
  std::uint64_t line = 1 + csv::line_breaks_before(reader, offset);
  if (fault.kind == csv::FaultKind::InvalidUtf8)
    return Error(invalid_utf8_message(record_number, line, offset, fault.utf8));
  return Error("CSV error: record " + std::to_string(record_number) + " (line: " + std::to_string(line) +
               ", byte: " + std::to_string(offset) + "): found record with " + std::to_string(fault.fields) +
               " fields, but the previous record has " + std::to_string(column_count) + " fields");
}

// The file's next bytes, read on a thread of their own while the reader's
// block is parsed: the rows hold copies of their texts, so only the unread
// end of the block (a record cut by the block's end) is carried over, into
// room kept free at the front of this second storage. The two storages then
// change places, and the reader's old one is read into next.
struct NextBytes {
  std::unique_ptr<char[]> storage;
  std::size_t capacity = 0;  // bytes of file data the storage can hold
  std::size_t keep = 0;      // room at the front for the unread end of a block
  std::size_t end = 0;       // keep + the bytes read
  bool eof = false;
  Result<void> read;
};

// Starts reading the bytes after the reader's into `next`; nullopt, with
// nothing started, at the end of the file or when no thread can start.
std::optional<std::jthread> start_reading_ahead(const CsvReader& reader, const ReadSizes& sizes, NextBytes& next) {
  if (reader.eof) return std::nullopt;
  // At least as many bytes as the reader holds: a record longer than a block
  // then finds its end after a few reads, each parse of it twice as long.
  std::size_t wanted = std::max(sizes.row_block, reader.end - reader.begin);
  std::uint64_t read_so_far = reader.file_offset(reader.end);
  if (reader.file_size_hint > read_so_far)
    wanted = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, reader.file_size_hint - read_so_far + 4096));
  const std::size_t keep = std::max<std::size_t>(std::min<std::size_t>(sizes.row_block / 4, std::size_t{64} << 10), 1);
  if (next.capacity < keep + wanted) {
    next.storage = std::make_unique_for_overwrite<char[]>(keep + wanted + csv::kReadableAfterEnd);
    next.capacity = keep + wanted;
  }
  next.keep = keep;
  next.end = keep;
  next.eof = false;
  next.read = {};
  const int fd = reader.file.fd;
  try {
    return std::jthread([&next, fd, limit = keep + wanted] {
      while (!next.eof && next.end < limit) {
        ssize_t n = read_retrying(fd, next.storage.get() + next.end, limit - next.end);
        if (n < 0) {
          next.read = fail(os_error(errno));
          return;
        }
        if (n == 0) next.eof = true;
        next.end += static_cast<std::size_t>(n);
      }
    });
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

// Carries the reader's unread bytes over in front of the bytes read ahead
// and makes that storage the reader's.
Result<void> take_next_bytes(CsvReader& reader, NextBytes& next) {
  if (!next.read) return forward_error(next.read);
  const std::size_t unread = reader.end - reader.begin;
  if (unread > next.keep) {
    // A record longer than the room kept: both parts in a storage of their own.
    std::size_t read_ahead = next.end - next.keep;
    auto joined = std::make_unique_for_overwrite<char[]>(unread + read_ahead + csv::kReadableAfterEnd);
    std::memcpy(joined.get(), reader.data() + reader.begin, unread);
    std::memcpy(joined.get() + unread, next.storage.get() + next.keep, read_ahead);
    reader.storage_offset = reader.file_offset(reader.begin);
    reader.storage = std::move(joined);
    reader.capacity = unread + read_ahead;
    reader.begin = 0;
    reader.end = unread + read_ahead;
  } else {
    const std::size_t begin = next.keep - unread;
    if (unread != 0) std::memcpy(next.storage.get() + begin, reader.data() + reader.begin, unread);
    reader.storage_offset = reader.file_offset(reader.begin) - begin;
    std::swap(reader.storage, next.storage);
    std::swap(reader.capacity, next.capacity);
    reader.begin = begin;
    reader.end = next.end;
  }
  reader.eof = next.eof;
  reader.data()[reader.end] = '\n';
  return {};
}

// Parses the reader's rest block by block with parse_block(), which handles
// the records of the reader's unread bytes and returns their outcome as
// parse_block_rows does, while the bytes after them are read. `end_block()`
// runs after every block; it returns false to stop reading. The record
// number of a fault counts every good record before it. Without
// `read_ahead`, the bytes after a block are read once it is parsed, by all
// the threads at once.
template <class ParseBlock, class EndBlock>
Result<void> read_row_blocks(CsvReader& reader, std::size_t column_count, const ReadSizes& given,
                             ParseBlock&& parse_block, EndBlock&& end_block, bool read_ahead_wanted = true) {
  ReadSizes sizes = given;
  sizes.row_block = csv::row_block_for(given, reader.file_size_hint);
  std::size_t records = 0;
  NextBytes next;
  for (;;) {
    std::optional<std::jthread> reading =
        read_ahead_wanted ? start_reading_ahead(reader, sizes, next) : std::nullopt;
    const bool read_ahead = reading.has_value();
    csv::ChunkEnd block = parse_block();  // an exception here joins the reading thread first
    reading.reset();
    if (block.fault) return fail(describe_fault(reader, *block.fault, records + block.records + 1, column_count));
    records += block.records;
    reader.begin = block.stop;
    if (!end_block()) return {};
    if (reader.eof) return {};
    if (read_ahead) {
      if (auto read = take_next_bytes(reader, next); !read) return forward_error(read);
      continue;
    }
    bool full = reader.begin == 0 && reader.end == reader.capacity;
    if (auto read = csv::refill_in_parallel(
            reader, full ? 2 * reader.capacity : row_block_capacity(reader, sizes.row_block), available_cores());
        !read)
      return forward_error(read);
  }
}

Result<Array> read_rows(CsvReader& reader, const csv::RowShape& shape, const ReadSizes& sizes) {
  Array rows;
  bool first_block = true;
  std::size_t file_begin = reader.file_offset(reader.begin);
  auto done = read_row_blocks(
      reader, shape.column_count, sizes, [&] { return csv::parse_block_rows(reader, shape, sizes.min_chunk, rows); },
      [&] {
        if (first_block && !rows.empty() && !reader.eof) {
          // Room for the whole file at the first block's bytes per row.
          double bytes_per_row = static_cast<double>(reader.file_offset(reader.begin) - file_begin) /
                                 static_cast<double>(rows.size());
          rows.reserve(static_cast<std::size_t>(static_cast<double>(reader.file_size_hint) / bytes_per_row * 1.05));
        }
        first_block = false;
        return true;
      });
  if (!done) return forward_error(done);
  return rows;
}

// The reader past the header and the shape of its rows; nullopt for a file
// without any record.
struct OpenedRows {
  CsvReader reader;
  csv::RowShape shape;
};

Result<std::optional<OpenedRows>> open_rows(const std::string& path, const ReadSizes& sizes,
                                            const ColumnSelection& columns) {
  auto reader = csv::csv_reader_from_path(path, sizes.first_read);
  if (!reader) return forward_error(reader);
  auto header = read_header(*reader);
  if (!header) return forward_error(header);
  if (header->empty()) return std::optional<OpenedRows>();
  csv::RowShape shape = csv::make_row_shape(*header, columns);
  return std::optional<OpenedRows>(OpenedRows{std::move(*reader), std::move(shape)});
}

}  // namespace

namespace csv {

std::size_t row_block_for(const ReadSizes& sizes, std::uint64_t file_size) {
  const std::uint64_t share = file_size / std::max<std::size_t>(sizes.blocks_per_file, 1);
  return std::max(sizes.row_block, static_cast<std::size_t>(std::min<std::uint64_t>(share, sizes.max_row_block)));
}

Result<Value> load_csv_rows(const std::string& path, const ReadSizes& sizes, const ColumnSelection& columns) {
  auto opened = open_rows(path, sizes, columns);
  if (!opened) return forward_error(opened);
  if (!*opened) return Value::empty_array();
  auto rows = with_context(read_rows((*opened)->reader, (*opened)->shape, sizes), "Reading CSV row");
  if (!rows) return forward_error(rows);
  return Value(std::move(*rows));
}

namespace {

// read_csv_chunks with parse_chunks(reader, shape, min_chunk, taker, outcome),
// which is parse_block_chunks or the same for another kind of taker.
template <class Taker, class ParseChunks>
Result<void> read_chunks(const std::string& path, const ReadSizes& sizes, const ColumnSelection& columns,
                         const Taker& taker, const std::function<bool(std::size_t chunks)>& end_block,
                         ParseChunks&& parse_chunks) {
  auto opened = open_rows(path, sizes, columns);
  if (!opened) return forward_error(opened);
  if (!*opened) return {};
  CsvReader& reader = (*opened)->reader;
  const csv::RowShape& shape = (*opened)->shape;
  std::size_t chunks = 0;
  return with_context(read_row_blocks(
                          reader, shape.column_count, sizes,
                          [&] {
                            csv::ChunkEnd outcome;
                            chunks = parse_chunks(reader, shape, sizes.min_chunk, taker, outcome);
                            return outcome;
                          },
                          [&] { return end_block(chunks); }),
                      "Reading CSV row");
}

}  // namespace

Result<void> read_csv_chunks(const std::string& path, const ReadSizes& sizes, const ColumnSelection& columns,
                             const ChunkTaker& taker, const std::function<bool(std::size_t chunks)>& end_block) {
  return read_chunks(path, sizes, columns, taker, end_block, csv::parse_block_chunks);
}

Result<void> read_csv_chunks(const std::string& path, const ReadSizes& sizes, const ColumnSelection& columns,
                             const ColumnChunkTaker& taker, const std::function<bool(std::size_t chunks)>& end_block) {
  return read_chunks(path, sizes, columns, taker, end_block, csv::parse_block_column_chunks);
}

Result<void> read_csv_chunks(const std::string& path, const ReadSizes& sizes, const ColumnSelection& columns,
                             const TextChunkSlots& slots, const std::function<bool(std::size_t chunks)>& end_block,
                             ValueRows* value_rows) {
  bool first_block = true;
  std::uint64_t mapped = 0;
  return read_chunks(path, sizes, columns, slots, end_block,
                     [&](const CsvReader& reader, const csv::RowShape& shape, std::size_t min_chunk,
                         const TextChunkSlots& chunk_slots, csv::ChunkEnd& outcome) {
                       if (first_block) {
                         if (value_rows != nullptr) {
                           value_rows->members = shape.member_names;
                           value_rows->delimiter = reader.delimiter;
                           value_rows->member_of_column = shape.member_of_column;
                           // Mapped through the descriptor read from: the
                           // places are in the very file whose records were
                           // checked, whatever its name leads to meanwhile.
                           if (value_rows->keep_places && reader.file_size_hint > 0)
                             if (auto file = MappedFile::map(reader.file.fd, reader.file_size_hint))
                               value_rows->file.emplace(std::move(*file));
                           if (value_rows->file) mapped = value_rows->file->text().size();
                         }
                         first_block = false;
                       }
                       const RecordPlaces places{reader.data(), reader.storage_offset, mapped};
                       return csv::parse_block_text_chunks(reader, shape, min_chunk, chunk_slots, outcome,
                                                           value_rows != nullptr, mapped != 0 ? &places : nullptr);
                     });
}

constexpr std::size_t kCheckBlock = std::size_t{4} << 20;

Result<void> check_csv_rows(const std::string& path, const ReadSizes& given) {
  // Nothing outlives the pass, and a block larger than 4 MiB is no faster.
  ReadSizes sizes = given;
  sizes.row_block = std::min(sizes.row_block, kCheckBlock);
  sizes.max_row_block = sizes.row_block;
  auto opened = open_rows(path, sizes, ColumnSelection::only({}));
  if (!opened) return forward_error(opened);
  if (!*opened) return {};
  CsvReader& reader = (*opened)->reader;
  std::size_t column_count = (*opened)->shape.column_count;
  // Checking a block costs a fraction of reading it: the reads, spread over
  // every thread, are what the pass waits for.
  return with_context(read_row_blocks(
                          reader, column_count, sizes,
                          [&] { return csv::check_block_rows(reader, column_count, sizes.min_chunk); },
                          [] { return true; }, false),
                      "Reading CSV row");
}

}  // namespace csv

Result<Value> load_csv_source(const std::string& path) { return csv::load_csv_rows(path, csv::ReadSizes{}); }

Result<Value> load_csv_source(const std::string& path, const ColumnSelection& columns) {
  return csv::load_csv_rows(path, csv::ReadSizes{}, columns);
}

Result<std::vector<std::string>> csv_fields_from_source(const std::string& path) {
  auto reader = csv::csv_reader_from_path(path, csv::ReadSizes{}.first_read);
  if (!reader) return forward_error(reader);
  return read_header(*reader);
}

}  // namespace vorlent
