#include "csv/rows.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "csv/load.hpp"
#include "value/text_cache.hpp"
#include "vorlent/json.hpp"

namespace vorlent::csv {

RowShape make_row_shape(const std::vector<std::string>& header, const ColumnSelection& columns) {
  RowShape shape;
  shape.column_count = header.size();
  std::vector<std::uint32_t> order(header.size());
  std::iota(order.begin(), order.end(), 0u);
  // Stable, so within a run of equal names the last column comes last.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return header[a] < header[b]; });
  shape.member_of_column.assign(header.size(), RowShape::kDropped);
  for (std::size_t i = 0; i < order.size(); ++i) {
    bool last_of_name = i + 1 == order.size() || header[order[i + 1]] != header[order[i]];
    if (!last_of_name || !columns.keeps(header[order[i]])) continue;
    shape.member_of_column[order[i]] = static_cast<std::uint32_t>(shape.member_names.size());
    shape.member_names.push_back(header[order[i]]);
  }
  return shape;
}

namespace {

// The values of one record's fields: a text longer than a value holds
// inline is shared with the member's last equal text, as a column often
// repeats a few values.
struct FieldValues {
  std::vector<TextCache> repeated;  // one per member

  explicit FieldValues(std::size_t members) : repeated(members) {}
  Value value(std::uint32_t member, std::string_view text) { return repeated[member].value_of(text); }
};

// Collects the fields of one record straight into the values of its row.
// Every row of the file has the same names, so all rows share one shape.
struct RowAssembly {
  const RowShape& shape;
  Array& rows;
  Shape names;
  Object row;
  FieldValues fields;
  Utf8Check utf8;

  RowAssembly(const RowShape& s, Array& out)
      : shape(s), rows(out), names(make_names(s)), row(names), fields(s.member_names.size()) {}

  // A shape of its own for every assembly: rows built on different threads
  // then never touch the same reference count.
  static Shape make_names(const RowShape& s) {
    std::vector<Key> keys;
    keys.reserve(s.member_names.size());
    for (const auto& name : s.member_names) keys.emplace_back(name);
    return Shape::from_sorted_keys(std::move(keys));
  }

  void operator()(std::size_t column, std::string_view text, bool check_utf8) {
    if (column >= shape.column_count) return;  // the record is refused for its field count
    if (check_utf8) utf8.check(column, text);
    std::uint32_t member = shape.member_of_column[column];
    if (member == RowShape::kDropped) return;
    row.values_mut()[member] = fields.value(member, text);
  }

  void finish_record(const char*) { rows.push_back(Value(std::exchange(row, Object(names)))); }
};

// Collects the fields of each record into the columns of its members. The
// fields of a record that turns out cut or faulty are appended too, and
// dropped once parsing stops.
struct ColumnAssembly {
  const RowShape& shape;
  std::vector<Array>& columns;
  FieldValues fields;
  Utf8Check utf8;

  ColumnAssembly(const RowShape& s, std::vector<Array>& out) : shape(s), columns(out), fields(s.member_names.size()) {}

  void operator()(std::size_t column, std::string_view text, bool check_utf8) {
    if (column >= shape.column_count) return;  // the record is refused for its field count
    if (check_utf8) utf8.check(column, text);
    std::uint32_t member = shape.member_of_column[column];
    if (member == RowShape::kDropped) return;
    columns[member].push_back(fields.value(member, text));
  }

  void finish_record(const char*) {}
};

// Writes each record as its row's JSON text. The fields come in column
// order and the members go out in name order, so a record's fields are
// escaped into a text of their own first; a record refused after some of
// its fields leaves nothing in the output.
struct TextAssembly {
  const RowShape& shape;
  std::string& text;
  std::vector<std::size_t>& row_ends;
  std::vector<std::string> member_heads;  // `"name":`, after a comma but for the first
  std::string fields;
  std::vector<std::pair<std::size_t, std::size_t>> member_fields;  // where in `fields`
  bool values_only;
  // With places: whether every field of the record so far is written plain
  // (each one starts right after the delimiter that ends the one before,
  // while a quoted field's text starts after its quote or lies elsewhere)
  // and needs no escaping, so that the file holds the values as written.
  const RecordPlaces* places;
  bool as_written = false;
  const char* first_field = nullptr;
  const char* next_field = nullptr;  // where the next field starts if plain
  Utf8Check utf8;

  TextAssembly(const RowShape& s, std::string& out, std::vector<std::size_t>& ends, bool only_values,
               const RecordPlaces* record_places)
      : shape(s),
        text(out),
        row_ends(ends),
        member_heads(s.member_names.size()),
        member_fields(s.member_names.size()),
        values_only(only_values),
        places(only_values ? record_places : nullptr) {
    for (std::size_t m = 0; m < member_heads.size(); ++m) {
      if (m != 0) member_heads[m].push_back(',');
      write_json_text(member_heads[m], s.member_names[m]);
      member_heads[m].push_back(':');
    }
  }

  void operator()(std::size_t column, std::string_view field, bool check_utf8) {
    if (places != nullptr) {
      if (column == 0) {
        as_written = true;
        first_field = field.data();
      } else if (field.data() != next_field) {
        as_written = false;
      }
      next_field = field.data() + field.size() + 1;
    }
    if (column >= shape.column_count) return;  // the record is refused for its field count
    if (check_utf8) utf8.check(column, field);
    std::uint32_t member = shape.member_of_column[column];
    if (member == RowShape::kDropped) return;
    std::size_t start = fields.size();
    write_json_text(fields, field);
    member_fields[member] = {start, fields.size() - start};
    if (fields.size() - start != field.size() + 2) as_written = false;  // escaped
  }

  // Whether the record that starts at `record` is kept as its place.
  bool keep_place(const char* record) {
    if (places == nullptr || !as_written || first_field != record) return false;
    const auto size = static_cast<std::uint64_t>(next_field - 1 - record);
    const std::uint64_t offset = places->data_offset + static_cast<std::uint64_t>(record - places->data);
    if (size > UINT32_MAX || offset + size > places->mapped) return false;
    const auto size32 = static_cast<std::uint32_t>(size);
    text.push_back(kRecordPlaceMark);
    text.append(reinterpret_cast<const char*>(&offset), 8);
    text.append(reinterpret_cast<const char*>(&size32), 4);
    return true;
  }

  void finish_record(const char* record) {
    if (!row_ends.empty()) text.push_back(',');
    if (values_only && keep_place(record)) {
      row_ends.push_back(text.size());
      fields.clear();
      return;
    }
    if (values_only) {
      // Each field's JSON string without its quotes.
      for (const auto& [start, size] : member_fields) {
        text.append(fields, start + 1, size - 2);
        text.push_back('\0');
      }
      row_ends.push_back(text.size());
      fields.clear();
      return;
    }
    text.push_back('{');
    for (std::size_t m = 0; m < member_heads.size(); ++m) {
      text.append(member_heads[m]);
      text.append(fields, member_fields[m].first, member_fields[m].second);
    }
    text.push_back('}');
    row_ends.push_back(text.size());
    fields.clear();
  }
};

template <class Assembly>
ChunkEnd parse_records(const char* data, std::size_t begin, std::size_t limit, const ScanInput& input,
                       const RowShape& shape, Assembly& assembly) {
  ChunkEnd out;
  std::string scratch;
  const char* p = data + begin;
  const char* const end = input.end;
  for (;;) {
    while (p != end && is_line_break(*p)) ++p;
    std::size_t record_start = static_cast<std::size_t>(p - data);
    if (p == end || record_start >= limit) {
      out.stop = record_start;
      return out;
    }
    ScanOutcome scanned = scan_record(input, p, scratch, assembly);
    if (scanned.status == ScanStatus::Incomplete) {
      out.stop = record_start;
      out.cut = true;
      return out;
    }
    if (scanned.fields != shape.column_count || assembly.utf8.failed) {
      out.stop = record_start;
      FaultKind kind = scanned.fields != shape.column_count ? FaultKind::FieldCount : FaultKind::InvalidUtf8;
      out.fault = RecordFault{kind, record_start, scanned.fields, assembly.utf8};
      return out;
    }
    assembly.finish_record(data + record_start);
    ++out.records;
  }
}

}  // namespace

ChunkEnd parse_rows(const char* data, std::size_t begin, std::size_t limit, const ScanInput& input,
                    const RowShape& shape, Array& rows) {
  RowAssembly assembly(shape, rows);
  return parse_records(data, begin, limit, input, shape, assembly);
}

ChunkEnd parse_columns(const char* data, std::size_t begin, std::size_t limit, const ScanInput& input,
                       const RowShape& shape, std::vector<Array>& columns) {
  columns.resize(shape.member_names.size());
  const std::size_t before = columns.empty() ? 0 : columns.front().size();
  ColumnAssembly assembly(shape, columns);
  ChunkEnd out = parse_records(data, begin, limit, input, shape, assembly);
  for (Array& column : columns) column.resize(before + out.records);
  return out;
}

std::vector<std::uint32_t> members_named(std::span<const std::string> member_names, std::span<const std::string> names) {
  std::vector<std::uint32_t> members;
  for (const std::string& name : names) {
    auto found = std::lower_bound(member_names.begin(), member_names.end(), name);
    members.push_back(found != member_names.end() && *found == name
                          ? static_cast<std::uint32_t>(found - member_names.begin())
                          : RowShape::kDropped);
  }
  return members;
}

ChunkEnd parse_row_texts(const char* data, std::size_t begin, std::size_t limit, const ScanInput& input,
                         const RowShape& shape, std::string& text, std::vector<std::size_t>& row_ends,
                         bool values_only, const RecordPlaces* places) {
  TextAssembly assembly(shape, text, row_ends, values_only, places);
  return parse_records(data, begin, limit, input, shape, assembly);
}

}  // namespace vorlent::csv
