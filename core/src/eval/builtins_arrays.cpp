// RANGE, AT, ASSIGN, ZIPROWS and CROSSJOIN.
#include "eval/arguments.hpp"
#include "vorlent/builtins.hpp"

namespace vorlent {

namespace {

// The members of a1 when it is an object whose every member is an array.
const Object* object_of_arrays(std::span<const Value> args) noexcept {
  const Value* columns = argument(args, 0);
  if (columns == nullptr || !columns->is_object()) return nullptr;
  for (const auto& member : columns->as_object())
    if (!member.value.is_array()) return nullptr;
  return &columns->as_object();
}

// Row i of the columns: every key with element index[k] of its array. The
// keys come in ascending order already, so the row is built without sorting.
template <class ElementIndex>
Value row_object(const Object& columns, ElementIndex&& element_index) {
  std::vector<Member> members;
  members.reserve(columns.size());
  std::size_t k = 0;
  for (const auto& column : columns) {
    members.push_back(Member{column.key, column.value.as_array()[element_index(k)]});
    ++k;
  }
  return Object::from_sorted_members(std::move(members));
}

}  // namespace

Value range_value(std::span<const Value> args) {
  std::optional<std::int64_t> first = integer_argument(argument(args, 0));
  std::optional<std::int64_t> last = integer_argument(argument(args, 1));
  if (!first || !last) return {};
  bool ascending = *first <= *last;
  // Modular unsigned subtraction gives the exact distance, which can reach
  // 2^64 - 1 (and the count 2^64).
  std::uint64_t distance = ascending ? static_cast<std::uint64_t>(*last) - static_cast<std::uint64_t>(*first)
                                     : static_cast<std::uint64_t>(*first) - static_cast<std::uint64_t>(*last);
  if (distance >= kResultSizeLimit) return {};
  std::size_t count = static_cast<std::size_t>(distance) + 1;
  Array items;
  items.reserve(count);
  std::int64_t value = *first;
  for (std::size_t i = 0; i < count; ++i) {
    items.emplace_back(value);
    // The step past the last element is never taken, so it cannot overflow.
    if (i + 1 < count) value += ascending ? 1 : -1;
  }
  return items;
}

Value at_value(std::span<const Value> args) {
  const Value* array = argument(args, 0);
  std::optional<std::int64_t> index = integer_argument(argument(args, 1));
  if (array == nullptr || !array->is_array() || !index || *index < 0) return {};
  if (static_cast<std::uint64_t>(*index) >= array->as_array().size()) return {};
  return array->as_array()[static_cast<std::size_t>(*index)];
}

Value assign_value(std::span<const Value> args) {
  if (args.empty() || !args[0].is_object()) return {};
  for (const Value& update : args.subspan(1))
    if (!update.is_object()) return {};
  Value result = args[0];
  for (const Value& update : args.subspan(1)) {
    for (const auto& member : update.as_object()) {
      if (member.key.view() == "$") {
        result = member.value;
        continue;
      }
      if (!result.is_object()) result = Value::empty_object();
      // One key, never a path: "a.b" is a member named "a.b".
      result.object_mut().set(member.key, member.value);
    }
  }
  return result;
}

Value zip_rows_value(std::span<const Value> args) {
  const Object* columns = object_of_arrays(args);
  if (columns == nullptr) return {};
  if (columns->empty()) return Value::empty_array();
  std::size_t rows = columns->begin()->value.as_array().size();
  for (const auto& column : *columns)
    if (column.value.as_array().size() != rows) return {};
  Array result;
  result.reserve(rows);
  for (std::size_t i = 0; i < rows; ++i) result.push_back(row_object(*columns, [i](std::size_t) { return i; }));
  return result;
}

Value cross_join_value(std::span<const Value> args) {
  const Object* columns = object_of_arrays(args);
  if (columns == nullptr) return {};
  if (columns->empty()) return Value::empty_array();
  for (const auto& column : *columns)
    if (column.value.as_array().empty()) return Value::empty_array();
  // Checked before each multiplication, so the product never overflows.
  std::uint64_t rows = 1;
  for (const auto& column : *columns) {
    std::uint64_t size = column.value.as_array().size();
    if (size > kResultSizeLimit / rows) return {};
    rows *= size;
  }
  // An odometer over the columns in key order: the first key turns fastest.
  std::vector<std::size_t> digits(columns->size(), 0);
  Array result;
  result.reserve(static_cast<std::size_t>(rows));
  for (std::uint64_t r = 0; r < rows; ++r) {
    result.push_back(row_object(*columns, [&](std::size_t k) { return digits[k]; }));
    std::size_t k = 0;
    for (const auto& column : *columns) {
      if (++digits[k] < column.value.as_array().size()) break;
      digits[k++] = 0;
    }
  }
  return result;
}

}  // namespace vorlent
