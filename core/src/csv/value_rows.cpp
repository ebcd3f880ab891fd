// Reading back the rows of read_csv_chunks' values form.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "csv/load.hpp"
#include "csv/rows.hpp"
#include "vorlent/json.hpp"

namespace vorlent::csv {

namespace {

// The first `delimiter` in [p, end), or end. Fields are short: eight bytes
// at a time within the bytes given, then one at a time, for less than a
// call each. Of the bytes of a word, the lowest one flagged is always a
// delimiter (a flag above a true one may be false).
const char* find_delimiter(const char* p, const char* const end, char delimiter) noexcept {
  static_assert(std::endian::native == std::endian::little);
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
  const std::uint64_t pattern = kOnes * static_cast<unsigned char>(delimiter);
  for (; end - p >= 8; p += 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    word ^= pattern;
    if (const std::uint64_t found = (word - kOnes) & ~word & kHighs; found != 0) return p + std::countr_zero(found) / 8;
  }
  while (p != end && *p != delimiter) ++p;
  return p;
}

}  // namespace

void record_values(const ValueRows& rows, std::string_view record, std::vector<std::string_view>& values,
                   std::size_t columns) {
  values.assign(rows.members.size(), {});
  const char* field = record.data();
  const char* const end = field + record.size();
  // A record has as many fields as the file has columns, unless the file
  // was written to since: its extra fields are then left out.
  columns = std::min(columns, rows.member_of_column.size());
  for (std::size_t column = 0; column < columns; ++column) {
    const char* stop = find_delimiter(field, end, rows.delimiter);
    if (const std::uint32_t member = rows.member_of_column[column]; member != RowShape::kDropped)
      values[member] = {field, static_cast<std::size_t>(stop - field)};
    if (stop == end) return;
    field = stop + 1;
  }
}

bool row_values(const ValueRows& rows, std::string_view text, std::vector<std::string_view>& values,
                std::size_t columns) {
  if (auto place = record_place(text)) {
    record_values(rows, record_text(rows, *place), values, columns);
    return true;
  }
  values.clear();
  for (std::size_t m = 0; m < rows.members.size(); ++m) {
    const std::size_t nul = text.find('\0');
    values.push_back(text.substr(0, nul));
    text.remove_prefix(nul == std::string_view::npos ? text.size() : nul + 1);
  }
  return false;
}

Value text_value(std::string_view value, bool as_written, TextCache& repeated) {
  // An escaped text without a backslash had nothing to escape.
  if (!as_written && value.find('\\') != std::string_view::npos) {
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted.append(1, '"').append(value).append(1, '"');
    if (auto parsed = parse_json(quoted); parsed && parsed->is_text()) return std::move(*parsed);
    return Value(value);  // not reached: the text was written by write_json_text
  }
  return repeated.value_of(value);
}

}  // namespace vorlent::csv
