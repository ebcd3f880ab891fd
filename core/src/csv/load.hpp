// The CSV loader with its read sizes open to choice, so that tests can force
// records across every kind of buffer and chunk boundary in small files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/mapped_file.hpp"
#include "value/text_cache.hpp"
#include "vorlent/columns.hpp"
#include "vorlent/error.hpp"
#include "vorlent/value.hpp"

namespace vorlent::csv {

// The bytes are read into one storage, used again for every block: that cost
// less CPU time than a mapping of the file whose pages are faulted in and
// given back block by block (on 10M rows about a third less for SOURCE ->
// rows, a quarter less for a grouping). A block of 4 MiB keeps every worker
// busy and halves the rows in flight of a streamed file against 16 MiB; but
// each block ends with the workers waiting for its slowest chunk, and a sort
// keeps every chunk of the file to gather its rows' texts from. So a large
// file is read in blocks of a 64th of it, up to 16 MiB: a grouping or a
// sort of 10M rows then takes about a tenth less time, while a streamed
// file holds 180 MiB instead of 85. The first and the last block,
// which no reading overlaps, stay a small part of the whole.
struct ReadSizes {
  std::size_t first_read = std::size_t{64} << 10;  // holds the header of nearly every file
  std::size_t row_block = std::size_t{4} << 20;  // bytes parsed per round of worker threads, at least
  std::size_t min_chunk = std::size_t{256} << 10;  // smallest piece handed to one worker
  std::size_t max_row_block = std::size_t{16} << 20;  // a block's bytes however large the file
  std::size_t blocks_per_file = 64;
};

// The bytes parsed per round of worker threads in a file of `file_size` bytes.
std::size_t row_block_for(const ReadSizes& sizes, std::uint64_t file_size);

Result<Value> load_csv_rows(const std::string& path, const ReadSizes& sizes,
                            const ColumnSelection& columns = ColumnSelection::all());

// Where read_csv_chunks hands the rows of each worker's chunk of a block, so
// that they are used up on the thread that parsed them, while that core's
// cache still holds them.
struct ChunkTaker {
  // Called first for each block, on the caller's thread, with the number of
  // chunks it is cut into.
  std::function<void(std::size_t chunks)> prepare;
  // Called with chunk number `chunk`'s rows, on several threads at once for
  // different chunks. A chunk whose first parse began inside a quoted field
  // is taken a second time, on the caller's thread after every first take,
  // with its true rows, which replace those taken before.
  std::function<void(std::size_t chunk, Array& rows)> take;
};

// One worker's chunk of a block as columns: the rows read_csv_chunks would
// give, all objects with exactly the members `names`, held as one column of
// values per name.
struct ColumnChunk {
  std::span<const std::string> names;  // ascending, the load's columns of the file
  std::vector<Array> columns;          // per name: its value in each row, in order
  std::size_t rows = 0;
};

// A ChunkTaker of ColumnChunks.
struct ColumnChunkTaker {
  std::function<void(std::size_t chunks)> prepare;
  std::function<void(std::size_t chunk, ColumnChunk& rows)> take;
};

// One worker's chunk of a block as the JSON text of its rows: the rows
// read_csv_chunks would give, each in the bytes write_json gives it, with a
// comma between two rows.
struct TextChunk {
  std::string text;
  std::vector<std::size_t> row_ends;  // where each row's text ends
};

// The text of rows begin .. end-1 of `chunk`, with the commas between them.
inline std::string_view rows_text(const TextChunk& chunk, std::size_t begin, std::size_t end) noexcept {
  const std::size_t from = begin == 0 ? 0 : chunk.row_ends[begin - 1] + 1;  // past the comma
  return std::string_view(chunk.text).substr(from, chunk.row_ends[end - 1] - from);
}

// Where the chunks of each block are written: called first for each block,
// on the caller's thread, with the number of chunks it is cut into, it
// gives at least that many. Each chunk is emptied and written by the thread
// that parses it; a chunk whose first parse began inside a quoted field is
// emptied and written again with its true rows, on the caller's thread.
using TextChunkSlots = std::function<std::span<TextChunk>(std::size_t chunks)>;

// The rows that load_csv_rows would give, handed to `taker` a chunk at a
// time in file order, each on the thread that parsed it, instead of
// gathered; after the chunks of a block, `end_block(chunks)` on the caller's
// thread says how many of them, from the first on, hold the block's rows,
// and returns false to stop reading. Fails where load_csv_rows fails, after
// the blocks before the faulty record were ended; the faulty block's chunks
// are taken but not ended.
Result<void> read_csv_chunks(const std::string& path, const ReadSizes& sizes, const ColumnSelection& columns,
                             const ChunkTaker& taker, const std::function<bool(std::size_t chunks)>& end_block);

Result<void> read_csv_chunks(const std::string& path, const ReadSizes& sizes, const ColumnSelection& columns,
                             const ColumnChunkTaker& taker, const std::function<bool(std::size_t chunks)>& end_block);

// How the rows of read_csv_chunks' values form are read back. Each row's
// text holds only its members' values, in name order, each as the contents
// of its JSON string (escaped, without the quotes) followed by a NUL byte,
// which no escaped text holds. Or, where the file was mapped, a record whose
// fields are all written plain and need no escaping is kept as its place in
// the file (see record_place): a sort keeps a whole file until its first row
// can be written, and the page cache holds these bytes already.
struct ValueRows {
  bool keep_places = false;  // asked for: records may be kept as places
  // The rest is stored once the header is read.
  std::vector<std::string> members;
  std::optional<MappedFile> file;  // when records are kept as places
  char delimiter = ',';
  std::vector<std::uint32_t> member_of_column;  // as RowShape's
};

// A row text that starts with this byte holds a record's place: its file
// offset and size, in the machine's byte order. No escaped text holds the
// byte, and a values text begins with an escaped text or its NUL.
inline constexpr char kRecordPlaceMark = '\x01';
inline constexpr std::size_t kRecordPlaceBytes = 1 + 8 + 4;

struct RecordPlace {
  std::uint64_t offset = 0;
  std::uint32_t size = 0;
};

inline std::optional<RecordPlace> record_place(std::string_view row_text) noexcept {
  if (row_text.size() != kRecordPlaceBytes || row_text[0] != kRecordPlaceMark) return std::nullopt;
  RecordPlace place;
  std::memcpy(&place.offset, row_text.data() + 1, 8);
  std::memcpy(&place.size, row_text.data() + 9, 4);
  return place;
}

// The bytes of the record at `place`, in the mapped file.
inline std::string_view record_text(const ValueRows& rows, RecordPlace place) noexcept {
  return rows.file->text().substr(place.offset, place.size);
}

// Whether `text` lies in the mapped file: a record's bytes, as record_text
// gives them, and not a values text, which never does.
inline bool in_file(const ValueRows& rows, std::string_view text) noexcept {
  if (!rows.file) return false;
  const auto at = reinterpret_cast<std::uintptr_t>(text.data());
  const auto begin = reinterpret_cast<std::uintptr_t>(rows.file->text().data());
  return at >= begin && at - begin <= rows.file->text().size();
}

// The values of the row whose record is `record` (kept as its place), one
// per member in name order, as `values` (emptied first) views of it; each
// is already the contents of its JSON string. Only the first `columns`
// columns are read: the members of the others are left empty.
void record_values(const ValueRows& rows, std::string_view record, std::vector<std::string_view>& values,
                   std::size_t columns = SIZE_MAX);

// The values of the row whose values-form text is `text`, one per member
// in name order, as `values` views of its record (as record_values gives
// them, of its first `columns` columns; true) or of the text (the contents
// of JSON strings; false).
bool row_values(const ValueRows& rows, std::string_view text, std::vector<std::string_view>& values,
                std::size_t columns = SIZE_MAX);

// The text value one of row_values' `values` stands for: it is the text
// itself where `as_written`, else the contents of its JSON string. Long
// texts of a member are shared through its `repeated`.
Value text_value(std::string_view value, bool as_written, TextCache& repeated);

// With the chunks as JSON text. Given `value_rows`, each row's text is in
// the values form ValueRows describes.
Result<void> read_csv_chunks(const std::string& path, const ReadSizes& sizes, const ColumnSelection& columns,
                             const TextChunkSlots& slots, const std::function<bool(std::size_t chunks)>& end_block,
                             ValueRows* value_rows = nullptr);

// Whether load_csv_rows would succeed, found without building any row; the
// error is the load's.
Result<void> check_csv_rows(const std::string& path, const ReadSizes& sizes);

}  // namespace vorlent::csv
