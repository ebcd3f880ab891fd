// Sharing repeated texts of one column or member. Most columns of a data set
// repeat a small set of values (categories, cities, status words); a text too
// long to live inline in a Value costs an allocation per field, so one shared
// copy per distinct value saves both the allocation and the memory. Columns
// of mostly distinct values switch the cache off after a short trial.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "vorlent/value.hpp"

namespace vorlent {

struct TextCache {
  static constexpr std::size_t kSlots = 64;
  static constexpr std::uint32_t kTrial = 4096;

  // Made on first use, so that a file with thousands of columns of short
  // texts pays nothing.
  std::unique_ptr<std::array<Value, kSlots>> slots;
  std::uint32_t lookups = 0;
  std::uint32_t hits = 0;
  bool enabled = true;

  // A text value equal to `text`, of any size: only a text too long to live
  // inline is looked up.
  Value value_of(std::string_view text) {
    return text.size() <= Value::kInlineTextCapacity ? Value(text) : get(text);
  }

  // A text value equal to `text`, which must be longer than the inline size.
  Value get(std::string_view text) {
    if (!enabled) return Value(text);
    if (!slots) slots = std::make_unique<std::array<Value, kSlots>>();
    std::uint64_t head, tail;
    std::memcpy(&head, text.data(), 8);
    std::memcpy(&tail, text.data() + text.size() - 8, 8);
    std::uint64_t hash = (head ^ (tail * 0x9E3779B97F4A7C15ULL) ^ text.size()) * 0xFF51AFD7ED558CCDULL;
    Value& slot = (*slots)[hash >> 58];
    ++lookups;
    if (slot.as_text() == text) {
      ++hits;
      return slot;
    }
    Value fresh(text);
    if (lookups == kTrial && hits < kTrial / 8) {
      enabled = false;
      slots.reset();
    } else {
      slot = fresh;
    }
    return fresh;
  }
};

}  // namespace vorlent
