// Reading the evaluated argument list of a built-in call.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "vorlent/value.hpp"

namespace vorlent {

// The argument at `index`, or nullptr when the call has fewer arguments.
inline const Value* argument(std::span<const Value> args, std::size_t index) noexcept {
  return index < args.size() ? &args[index] : nullptr;
}

// An integer number in the signed 64-bit range. A float never qualifies, not
// even 2.0, and an unsigned number only up to the largest signed value.
inline std::optional<std::int64_t> integer_argument(const Value* value) noexcept {
  if (value == nullptr) return std::nullopt;
  if (value->is_signed()) return value->as_signed();
  if (value->is_unsigned() && value->as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(value->as_unsigned());
  return std::nullopt;
}

// Visits what the arguments contribute to an aggregating built-in, in order:
// an array its elements (one level), anything else itself. Nothing is copied.
template <class Visit>
void for_each_flattened(std::span<const Value> args, Visit&& visit) {
  for (const Value& arg : args) {
    if (arg.is_array()) {
      for (const Value& element : arg.as_array()) visit(element);
    } else {
      visit(arg);
    }
  }
}

}  // namespace vorlent
