// Turning CSV records into row objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "csv/record_scan.hpp"
#include "vorlent/columns.hpp"
#include "vorlent/value.hpp"

namespace vorlent::csv {

// What every row of a file looks like, worked out once from the header: the
// member names in ascending byte order, each once, and for every column the
// member it fills. Of repeated names the last column wins; the others fill
// nothing, and neither do the columns left out of `columns`. Every column is
// still counted and its UTF-8 checked.
struct RowShape {
  static constexpr std::uint32_t kDropped = UINT32_MAX;
  std::size_t column_count = 0;
  std::vector<std::string> member_names;
  std::vector<std::uint32_t> member_of_column;
};

RowShape make_row_shape(const std::vector<std::string>& header,
                        const ColumnSelection& columns = ColumnSelection::all());

enum class FaultKind : std::uint8_t { FieldCount, InvalidUtf8 };

// The first bad record met. A wrong field count is reported before invalid
// UTF-8 in the same record.
struct RecordFault {
  FaultKind kind;
  std::size_t position;  // the record's first byte, as a buffer position
  std::size_t fields;  // how many the record has
  Utf8Check utf8;  // InvalidUtf8: where
};

struct ChunkEnd {
  // Where parsing stopped: the first record at or beyond the limit (blank
  // lines before it skipped), the record that the bytes read so far do not
  // hold in full, or the faulty record.
  std::size_t stop = 0;
  bool cut = false;
  std::optional<RecordFault> fault;
  std::size_t records = 0;  // the good records before `stop`
};

// Parses the records that start in [begin, limit) of `data` and appends
// their rows; a record may run on past `limit` up to the end of the input.
// `begin` must be a record boundary (blank lines may follow it).
ChunkEnd parse_rows(const char* data, std::size_t begin, std::size_t limit, const ScanInput& input,
                    const RowShape& shape, Array& rows);

// parse_rows' records as columns: `columns` holds one per member of the
// shape, in its order, and each gets the member's value of every record.
ChunkEnd parse_columns(const char* data, std::size_t begin, std::size_t limit, const ScanInput& input,
                       const RowShape& shape, std::vector<Array>& columns);

// The member each of `names` is among a shape's `member_names`, kDropped
// for a name that is none of them.
std::vector<std::uint32_t> members_named(std::span<const std::string> member_names, std::span<const std::string> names);

// Where the records parse_row_texts reads lie in the file, when they may
// be kept as their places (see read_csv_chunks' ValueRows): `data`'s first
// byte is at file offset `data_offset`, and a record is kept so only where
// it ends within the first `mapped` bytes of the file.
struct RecordPlaces {
  const char* data = nullptr;
  std::uint64_t data_offset = 0;
  std::uint64_t mapped = 0;
};

// parse_rows' records as the JSON text of their rows, the bytes write_json
// gives for each, appended to `text` with a comma between two rows; the end
// of each row's text is appended to `row_ends`. With `values_only`, a
// row's text is its members' values alone, or with `places` its record's
// place, as read_csv_chunks' ValueRows describes.
ChunkEnd parse_row_texts(const char* data, std::size_t begin, std::size_t limit, const ScanInput& input,
                         const RowShape& shape, std::string& text, std::vector<std::size_t>& row_ends,
                         bool values_only = false, const RecordPlaces* places = nullptr);

}  // namespace vorlent::csv
