#include <absl/container/inlined_vector.h>

#include <array>
#include <cstring>
#include <string_view>

#include "eval/arguments.hpp"
#include "vorlent/builtins.hpp"
#include "vorlent/eval.hpp"
#include "vorlent/syntax.hpp"
#include "vorlent/umap.hpp"

namespace vorlent {

namespace {

enum class Builtin : std::uint8_t {
  Unknown, At, Eq, Or, Sum, Len, Get, And, Put, Rand, Open, Post, Umap, Array, Parse, Count, Range,
  Today, Assign, Concat, Base64, ZipRows, AddDate, GetDate, MinDate, MaxDate, CrossJoin,
};

struct BuiltinName {
  std::string_view name;
  Builtin builtin;
};

constexpr std::array<BuiltinName, 26> kBuiltins{{
    {"AT", Builtin::At},           {"EQ", Builtin::Eq},           {"OR", Builtin::Or},
    {"SUM", Builtin::Sum},         {"LEN", Builtin::Len},         {"GET", Builtin::Get},
    {"AND", Builtin::And},         {"PUT", Builtin::Put},         {"RAND", Builtin::Rand},
    {"OPEN", Builtin::Open},       {"POST", Builtin::Post},       {"UMAP", Builtin::Umap},
    {"ARRAY", Builtin::Array},     {"PARSE", Builtin::Parse},     {"COUNT", Builtin::Count},
    {"RANGE", Builtin::Range},     {"TODAY", Builtin::Today},     {"ASSIGN", Builtin::Assign},
    {"CONCAT", Builtin::Concat},   {"BASE64", Builtin::Base64},   {"ZIPROWS", Builtin::ZipRows},
    {"ADDDATE", Builtin::AddDate}, {"GETDATE", Builtin::GetDate}, {"MINDATE", Builtin::MinDate},
    {"MAXDATE", Builtin::MaxDate}, {"CROSSJOIN", Builtin::CrossJoin},
}};

constexpr std::size_t kLongestBuiltinName = 9;

// Runs per call on every row, so the name is folded into a stack buffer and
// never allocated. Only ASCII letters fold; any other byte stays, so a name
// with a non-ASCII letter matches nothing.
Builtin find_builtin(std::string_view name) noexcept {
  if (name.empty() || name.size() > kLongestBuiltinName) return Builtin::Unknown;
  char folded[kLongestBuiltinName];
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    folded[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
  }
  std::string_view key(folded, name.size());
  for (const BuiltinName& entry : kBuiltins)
    if (entry.name == key) return entry.builtin;
  return Builtin::Unknown;
}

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

Value call_builtin(Builtin builtin, std::span<const Value> args, const EvalContext& context) {
  switch (builtin) {
    case Builtin::Unknown: return {};
    case Builtin::At: return at_value(args);
    case Builtin::Eq: return eq_value(args);
    case Builtin::Or: return or_value(args);
    case Builtin::Sum: return sum_value(args);
    case Builtin::Len: return len_value(args);
    case Builtin::Get: return get_value(args);
    case Builtin::And: return and_value(args);
    case Builtin::Put:
      return context.load_source(argument(args, 0), context.base_path, context.source_stack, HttpMethod::Put);
    case Builtin::Rand: return random_string_value(args);
    case Builtin::Open:
      return context.load_source(argument(args, 0), context.base_path, context.source_stack, HttpMethod::Get);
    case Builtin::Post:
      return context.load_source(argument(args, 0), context.base_path, context.source_stack, HttpMethod::Post);
    case Builtin::Umap: return umap_value(argument(args, 0), argument(args, 1));
    case Builtin::Array: return array_value(args);
    case Builtin::Parse: return parse_json_value(args);
    case Builtin::Count: return count_value(args);
    case Builtin::Range: return range_value(args);
    case Builtin::Today: return today_value(args);
    case Builtin::Assign: return assign_value(args);
    case Builtin::Concat: return concat_value(args);
    case Builtin::Base64: return base64_value(args);
    case Builtin::ZipRows: return zip_rows_value(args);
    case Builtin::AddDate: return add_date_value(args);
    case Builtin::GetDate: return get_date_value(args);
    case Builtin::MinDate: return aggregate_date(args, DatePick::Earliest);
    case Builtin::MaxDate: return aggregate_date(args, DatePick::Latest);
    case Builtin::CrossJoin: return cross_join_value(args);
  }
  return {};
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
    return call_builtin(find_builtin(call.name), std::span<const Value>(args.data(), args.size()), context);
  }

  Value evaluate(const Expression& expression) const { return std::visit(*this, expression.node); }
};

}  // namespace

Value evaluate(const Expression& expression, const Value& row, const EvalContext& context) {
  return Evaluation{row, context}.evaluate(expression);
}

}  // namespace vorlent
