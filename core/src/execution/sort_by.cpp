// SORT_BY: a stable sort of the rows by their values at the key columns.
#include <algorithm>
#include <array>
#include <bit>

#include "vorlent/execution.hpp"

namespace vorlent {

namespace {

struct SortColumns {
  std::vector<ColumnPath> paths;
  std::vector<bool> descending;
};

// A 64-bit summary of a sort value that never contradicts compare_values:
// a < b implies prefix(a) <= prefix(b), and equal values share a prefix. The
// kind's rank takes the top three bits; below it a number's order-preserving
// bits or the first seven bytes of a text. Unequal prefixes decide at once.
std::uint64_t sort_prefix(const Value& value) noexcept {
  const auto rank = static_cast<std::uint64_t>(value.kind()) << 61;
  switch (value.kind()) {
    case Kind::Boolean: return rank | (value.as_bool() ? 1 : 0);
    case Kind::Number: {
      double d = value.to_double();
      if (d == 0.0) d = 0.0;  // -0.0 equals 0.0
      auto bits = std::bit_cast<std::uint64_t>(d);
      bits = (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
      return rank | (bits >> 3);
    }
    case Kind::Text: {
      std::string_view text = value.as_text();
      std::uint64_t head = 0;
      for (std::size_t i = 0; i < 7; ++i)
        head = (head << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
      return rank | head;
    }
    default: return rank;
  }
}

Value value_or_null(const Value* found) { return found != nullptr ? *found : Value(); }

// The sort moves entries that carry the row itself and the prefixes and
// values of its first `Head` keys, so comparing two rows rarely leaves the
// entries, and the sorted rows are collected in one sequential pass. Only
// ties on all of those keys look further keys up in `tail`. Short texts live
// inside a Value, so for most CSV columns even a full comparison stays in the
// entry. Ties on every key fall back to the input position, which makes the
// (faster) unstable sort give exactly the stable order.
template <std::size_t Head>
void sort_in_place(std::vector<Value>& rows, SortColumns& columns) {
  struct Entry {
    std::array<std::uint64_t, Head> prefixes;
    std::array<Value, Head> keys;
    std::size_t index;
    Value row;
  };
  const std::size_t width = columns.paths.size();
  const std::size_t tail_width = width - Head;
  std::vector<Entry> entries;
  entries.reserve(rows.size());
  std::vector<Value> tail;
  tail.reserve(rows.size() * tail_width);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    Entry& entry = entries.emplace_back();
    for (std::size_t k = 0; k < Head; ++k) {
      entry.keys[k] = value_or_null(columns.paths[k].find(rows[r]));
      entry.prefixes[k] = sort_prefix(entry.keys[k]);
    }
    for (std::size_t k = Head; k < width; ++k) tail.push_back(value_or_null(columns.paths[k].find(rows[r])));
    entry.index = r;
    entry.row = std::move(rows[r]);
  }
  auto in_direction = [&](std::size_t k, std::weak_ordering outcome) {
    return columns.descending[k] ? 0 <=> outcome : outcome;
  };
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    for (std::size_t k = 0; k < Head; ++k) {
      auto outcome = a.prefixes[k] != b.prefixes[k] ? a.prefixes[k] <=> b.prefixes[k] : compare_values(a.keys[k], b.keys[k]);
      if (outcome != 0) return in_direction(k, outcome) < 0;
    }
    for (std::size_t k = Head; k < width; ++k) {
      std::size_t offset = k - Head;
      auto outcome = compare_values(tail[a.index * tail_width + offset], tail[b.index * tail_width + offset]);
      if (outcome != 0) return in_direction(k, outcome) < 0;
    }
    return a.index < b.index;
  });
  for (std::size_t i = 0; i < entries.size(); ++i) rows[i] = std::move(entries[i].row);
}

}  // namespace

std::vector<Value> sort_rows(std::vector<Value> rows, const SubQuery::SortBy& statement) {
  SortColumns columns;
  for (const SortKey& key : statement.keys) {
    columns.paths.emplace_back(key.column);
    columns.descending.push_back(key.descending);
  }
  if (rows.size() < 2 || columns.paths.empty()) return rows;
  if (columns.paths.size() == 1)
    sort_in_place<1>(rows, columns);
  else if (columns.paths.size() == 2)
    sort_in_place<2>(rows, columns);
  else
    sort_in_place<3>(rows, columns);
  return rows;
}

}  // namespace vorlent
