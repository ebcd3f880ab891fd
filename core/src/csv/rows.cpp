#include "csv/rows.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "value/text_cache.hpp"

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

// Collects the fields of one record straight into the values of its row.
// Every row of the file has the same names, so all rows share one shape.
struct RowAssembly {
  const RowShape& shape;
  Shape names;
  Object row;
  std::vector<TextCache> repeated;  // one per member
  Utf8Check utf8;

  explicit RowAssembly(const RowShape& s) : shape(s), names(make_names(s)), row(names), repeated(s.member_names.size()) {}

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
    row.values_mut()[member] = text.size() <= Value::kInlineTextCapacity ? Value(text) : repeated[member].get(text);
  }

  Value take_row() { return Value(std::exchange(row, Object(names))); }
};

}  // namespace

ChunkEnd parse_rows(const char* data, std::size_t begin, std::size_t limit, const ScanInput& input,
                    const RowShape& shape, Array& rows) {
  ChunkEnd out;
  RowAssembly assembly(shape);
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
    rows.push_back(assembly.take_row());
    ++out.records;
  }
}

}  // namespace vorlent::csv
