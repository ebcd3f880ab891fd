// SORT_BY: a stable sort of the rows by their values at the key columns.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <span>

#include "execution/paths.hpp"
#include "execution/row_chunks.hpp"
#include "execution/row_parallelism.hpp"
#include "execution/sort_order.hpp"
#include "execution/statements.hpp"

namespace vorlent {

namespace {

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

// Values equal in all their bytes are equal: the same inline text (whose
// unused bytes are zero), number or payload. Most ties of a sort key are
// found so, without comparing texts; any other pair is compared.
bool same_bytes(const Value& a, const Value& b) noexcept { return std::memcmp(&a, &b, sizeof(Value)) == 0; }

// Where output position `d` of the merge of the sorted runs `a` and `b` falls:
// the merge's first d items are a's first i and b's first d - i. The order
// is total, so the split is unique and pieces merged apart join seamlessly.
template <class Item, class Less>
std::size_t merge_split(std::span<Item> a, std::span<Item> b, std::size_t d, const Less& less) {
  std::size_t low = d > b.size() ? d - b.size() : 0;
  std::size_t high = std::min(d, a.size());
  while (low < high) {
    std::size_t i = low + (high - low) / 2;
    if (less(a[i], b[d - i - 1]))
      low = i + 1;
    else
      high = i;
  }
  return low;
}

// One round of pairwise merges: the sorted runs of `from` (bounded by
// `runs`) merged two by two into the same positions of `to`, an odd last run
// copied over. Each merge is cut into pieces of about `piece` items so that
// the round keeps every thread busy. Returns the bounds of the merged runs.
template <class Item, class Less>
std::vector<std::size_t> merge_round(std::span<Item> from, std::span<Item> to, const std::vector<std::size_t>& runs,
                                     std::size_t piece, const Less& less, const RowParallelism& parallelism) {
  struct Piece {
    std::size_t a_begin, a_end, b_begin, b_end, out;
  };
  std::vector<Piece> pieces;
  std::vector<std::size_t> merged{0};
  for (std::size_t r = 0; r + 1 < runs.size(); r += 2) {
    std::size_t middle = runs[r + 1];
    std::size_t last = r + 2 < runs.size() ? runs[r + 2] : middle;
    std::span<Item> a = from.subspan(runs[r], middle - runs[r]);
    std::span<Item> b = from.subspan(middle, last - middle);
    std::size_t total = a.size() + b.size();
    std::size_t count = std::max<std::size_t>(1, total / piece);
    std::size_t d = 0, i = 0;
    for (std::size_t k = 1; k <= count; ++k) {
      std::size_t next_d = total * k / count;
      std::size_t next_i = merge_split(a, b, next_d, less);
      pieces.push_back({runs[r] + i, runs[r] + next_i, middle + (d - i), middle + (next_d - next_i), runs[r] + d});
      d = next_d;
      i = next_i;
    }
    merged.push_back(last);
  }
  run_indexed(pieces.size(), parallelism.threads, [&](std::size_t p) {
    const Piece& at = pieces[p];
    auto source = [&](std::size_t i) { return std::make_move_iterator(from.begin() + static_cast<std::ptrdiff_t>(i)); };
    std::merge(source(at.a_begin), source(at.a_end), source(at.b_begin), source(at.b_end),
               to.begin() + static_cast<std::ptrdiff_t>(at.out), less);
  });
  return merged;
}

// Room for the entries of a sort, made and destroyed range by range on the
// threads, so that neither the fresh memory nor the key values left in the
// entries hold up the caller.
template <class Entry>
struct EntryStorage {
  std::span<Entry> entries;
  RowChunks chunks;
  const RowParallelism& parallelism;

  EntryStorage(std::size_t count, const RowParallelism& parallelism)
      : entries(std::allocator<Entry>().allocate(count), count),
        chunks(split_rows(count, parallelism)),
        parallelism(parallelism) {
    for_each_chunk(chunks, parallelism, [&](std::size_t, std::size_t begin, std::size_t end) {
      std::uninitialized_default_construct(entries.begin() + static_cast<std::ptrdiff_t>(begin),
                                           entries.begin() + static_cast<std::ptrdiff_t>(end));
    });
  }
  EntryStorage(const EntryStorage&) = delete;
  EntryStorage& operator=(const EntryStorage&) = delete;
  ~EntryStorage() {
    for_each_chunk(chunks, parallelism, [&](std::size_t, std::size_t begin, std::size_t end) {
      std::destroy(entries.begin() + static_cast<std::ptrdiff_t>(begin), entries.begin() + static_cast<std::ptrdiff_t>(end));
    });
    std::allocator<Entry>().deallocate(entries.data(), entries.size());
  }
};

// Each row gets an entry that carries the prefixes and values of its first
// `Head` keys, so comparing two rows rarely leaves the entries. Only ties on
// all of those keys look further keys up in `tail`. Short texts live inside
// a Value, so for most CSV columns even a full comparison stays in the
// entry. Ties on every key fall back to the input position, which makes the
// (faster) unstable sort give exactly the stable order, and makes the order
// total: runs sorted on separate threads and then merged give it too.
template <std::size_t Head>
std::unique_ptr<std::size_t[]> sorted_positions_of(std::size_t count, const std::vector<bool>& descending,
                                                   const std::function<SortKeyReader()>& make_reader,
                                                   const RowParallelism& parallelism) {
  struct Entry {
    std::array<std::uint64_t, Head> prefixes;
    std::array<Value, Head> keys;
    std::size_t index;
  };
  const std::size_t width = descending.size();
  const std::size_t tail_width = width - Head;
  std::vector<Value> tail(count * tail_width);
  auto in_direction = [&](std::size_t k, std::weak_ordering outcome) {
    return descending[k] ? 0 <=> outcome : outcome;
  };
  auto less = [&](const Entry& a, const Entry& b) {
    for (std::size_t k = 0; k < Head; ++k) {
      if (a.prefixes[k] == b.prefixes[k] && same_bytes(a.keys[k], b.keys[k])) continue;
      auto outcome = a.prefixes[k] != b.prefixes[k] ? a.prefixes[k] <=> b.prefixes[k] : compare_values(a.keys[k], b.keys[k]);
      if (outcome != 0) return in_direction(k, outcome) < 0;
    }
    for (std::size_t k = Head; k < width; ++k) {
      std::size_t offset = k - Head;
      auto outcome = compare_values(tail[a.index * tail_width + offset], tail[b.index * tail_width + offset]);
      if (outcome != 0) return in_direction(k, outcome) < 0;
    }
    return a.index < b.index;
  };

  // One run per thread, each filled and sorted on its own thread.
  EntryStorage<Entry> storage(count, parallelism);
  std::span<Entry> entries = storage.entries;
  RowChunks runs = split_rows(count, parallelism, 1);
  for_each_chunk(runs, parallelism, [&](std::size_t, std::size_t begin, std::size_t end) {
    SortKeyReader key = make_reader();
    for (std::size_t r = begin; r < end; ++r) {
      Entry& entry = entries[r];
      for (std::size_t k = 0; k < Head; ++k) {
        entry.keys[k] = key(r, k);
        entry.prefixes[k] = sort_prefix(entry.keys[k]);
      }
      for (std::size_t k = Head; k < width; ++k) tail[r * tail_width + k - Head] = key(r, k);
      entry.index = r;
    }
    std::sort(entries.begin() + static_cast<std::ptrdiff_t>(begin), entries.begin() + static_cast<std::ptrdiff_t>(end), less);
  });

  // The runs are merged as lists of entry positions, which are far smaller
  // to move, and to keep twice, than the entries; each run's entries are
  // still read in order, one stream per run.
  // Left unset: their first writes fall on the threads, which then also
  // take the page faults of fresh memory instead of the caller alone.
  std::unique_ptr<std::size_t[]> order = std::make_unique_for_overwrite<std::size_t[]>(count);
  if (runs.count > 1) {
    for_each_chunk(runs, parallelism, [&](std::size_t, std::size_t begin, std::size_t end) {
      std::iota(order.get() + begin, order.get() + end, begin);
    });
    std::unique_ptr<std::size_t[]> spare = std::make_unique_for_overwrite<std::size_t[]>(count);
    std::vector<std::size_t> bounds;
    for (std::size_t c = 0; c <= runs.count; ++c) bounds.push_back(runs.begin(c));
    std::size_t piece = std::max<std::size_t>(1, count / (parallelism.threads * 2));
    auto less_at = [&](std::size_t a, std::size_t b) { return less(entries[a], entries[b]); };
    while (bounds.size() > 2) {
      bounds = merge_round(std::span<std::size_t>(order.get(), count), std::span<std::size_t>(spare.get(), count),
                           bounds, piece, less_at, parallelism);
      order.swap(spare);
    }
  } else {
    std::iota(order.get(), order.get() + count, std::size_t{0});
  }
  // From merged entry positions to input positions.
  for_each_chunk(split_rows(count, parallelism), parallelism, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) order[i] = entries[order[i]].index;
  });
  return order;
}

}  // namespace

std::unique_ptr<std::size_t[]> sorted_positions(std::size_t count, const std::vector<bool>& descending,
                                                const std::function<SortKeyReader()>& make_reader,
                                                const RowParallelism& parallelism) {
  if (descending.size() == 1) return sorted_positions_of<1>(count, descending, make_reader, parallelism);
  if (descending.size() == 2) return sorted_positions_of<2>(count, descending, make_reader, parallelism);
  return sorted_positions_of<3>(count, descending, make_reader, parallelism);
}

std::vector<Value> sort_rows(std::vector<Value> rows, const Statement::SortBy& statement,
                             const RowParallelism& parallelism) {
  std::vector<ColumnPath> paths;
  std::vector<bool> descending;
  for (const SortKey& key : statement.keys) {
    paths.emplace_back(key.column);
    descending.push_back(key.descending);
  }
  if (rows.size() < 2 || paths.empty()) return rows;
  std::unique_ptr<std::size_t[]> order = sorted_positions(
      rows.size(), descending,
      [&]() -> SortKeyReader {
        // Paths of the thread's own: their hints change with every row.
        return [&rows, own = paths](std::size_t row, std::size_t key) mutable {
          return value_or_null(own[key].find(rows[row]));
        };
      },
      parallelism);
  std::vector<Value> sorted(rows.size());
  for_each_chunk(split_rows(rows.size(), parallelism), parallelism, [&](std::size_t, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) sorted[i] = std::move(rows[order[i]]);
  });
  return sorted;
}

}  // namespace vorlent
