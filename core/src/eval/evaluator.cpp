#include <absl/container/inlined_vector.h>
#include <algorithm>
#include <cstring>
#include <string_view>

#include "eval/arguments.hpp"
#include "vorlent/ascii.hpp"
#include "vorlent/builtins.hpp"
#include "vorlent/eval.hpp"
#include "vorlent/syntax.hpp"
#include "vorlent/umap.hpp"

namespace vorlent {

namespace {

constexpr std::size_t kLongestBuiltinName =
    std::ranges::max(kBuiltinFunctions, {}, [](const BuiltinFunction& builtin) { return builtin.name.size(); })
        .name.size();

// One step of a path walk: "$" stays where it is, any other segment enters a
// member of an object. nullptr means the walk has ended in null.
const Value* step_into(const Value* current, std::string_view segment) noexcept {
  if (segment == "$") return current;
  if (!current->is_object()) return nullptr;
  return current->as_object().find(segment);
}

Value path_value(const Value& row, const std::vector<std::string>& segments) {
  const Value* current = &row;
  for (const std::string& segment : segments) {
    current = step_into(current, segment);
    if (current == nullptr) return {};
  }
  return *current;
}

// Runs per call on every row, so the name is folded into a stack buffer and
// never allocated. Only ASCII letters fold; any other byte stays, so a name
// with a non-ASCII letter matches nothing.
inline const BuiltinFunction* lookup_builtin(std::string_view name) noexcept {
  if (name.empty() || name.size() > kLongestBuiltinName) return nullptr;
  char folded[kLongestBuiltinName];
  for (std::size_t i = 0; i < name.size(); ++i) folded[i] = ascii_upper(name[i]);
  std::string_view key(folded, name.size());
  for (const BuiltinFunction& builtin : kBuiltinFunctions)
    if (builtin.name == key) return &builtin;
  return nullptr;
}

struct Evaluation {
  const Value& row;
  const EvalContext& context;

  Value operator()(const Expression::Path& path) const { return path_value(row, path.segments); }

  Value operator()(const Expression::Literal& literal) const { return literal.value; }

  Value operator()(const Expression::Object& object) const {
    std::vector<Member> members;
    members.reserve(object.pairs.size());
    for (const auto& [key, expression] : object.pairs) members.push_back(Member{Key(key), evaluate(expression)});
    // Sorting keeps the written order among repeated keys, so the later one wins.
    return Object::from_members(std::move(members));
  }

  Value operator()(const Expression::Array& array) const {
    Array items;
    items.reserve(array.items.size());
    for (const Expression& item : array.items) items.push_back(evaluate(item));
    return items;
  }

  Value operator()(const Expression::Function& call) const {
    // Every argument is evaluated, whatever the name: a source load or a
    // random draw written inside a call always takes place.
    absl::InlinedVector<Value, 4> args;
    args.reserve(call.args.size());
    for (const Expression& arg : call.args) args.push_back(evaluate(arg));
    const BuiltinFunction* builtin = lookup_builtin(call.name);
    if (builtin == nullptr) return {};
    return builtin->handler(std::span<const Value>(args.data(), args.size()), context);
  }

  Value evaluate(const Expression& expression) const { return std::visit(*this, expression.node); }
};

}  // namespace

const BuiltinFunction* find_builtin(std::string_view name) noexcept { return lookup_builtin(name); }

// GET(value, segment...): the text arguments after the first form the path;
// arguments of other types are left out.
Value get_value(std::span<const Value> args) {
  if (args.empty()) return {};
  const Value* current = &args[0];
  for (const Value& segment : args.subspan(1)) {
    if (!segment.is_text()) continue;
    current = step_into(current, segment.as_text());
    if (current == nullptr) return {};
  }
  return *current;
}

Value eq_value(std::span<const Value> args) {
  if (args.empty()) return true;
  if (args.size() == 1) return false;
  return args[0] == args[1];
}

Value and_value(std::span<const Value> args) {
  for (const Value& arg : args)
    if (!is_truthy(arg)) return false;
  return true;
}

Value or_value(std::span<const Value> args) {
  for (const Value& arg : args)
    if (is_truthy(arg)) return true;
  return false;
}

Value min_date_value(std::span<const Value> args) { return aggregate_date(args, DatePick::Earliest); }

Value max_date_value(std::span<const Value> args) { return aggregate_date(args, DatePick::Latest); }

Value umap_call_value(std::span<const Value> args) { return umap_value(argument(args, 0), argument(args, 1)); }

Value open_value(std::span<const Value> args, const EvalContext& context) {
  return context.load_source(argument(args, 0), context.base_path, context.source_stack, HttpMethod::Get);
}

Value post_value(std::span<const Value> args, const EvalContext& context) {
  return context.load_source(argument(args, 0), context.base_path, context.source_stack, HttpMethod::Post);
}

Value put_value(std::span<const Value> args, const EvalContext& context) {
  return context.load_source(argument(args, 0), context.base_path, context.source_stack, HttpMethod::Put);
}

Value evaluate(const Expression& expression, const Value& row, const EvalContext& context) {
  return Evaluation{row, context}.evaluate(expression);
}

}  // namespace vorlent
