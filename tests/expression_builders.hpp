// Builds expressions by hand, the way the parser would, for evaluator tests.
#pragma once

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorlent/json.hpp"
#include "vorlent/syntax.hpp"

namespace vorlent::testing {

inline Value json(std::string_view text) {
  Result<Value> value = parse_json(text);
  if (!value) throw std::runtime_error("bad JSON in test: " + std::string(text));
  return *std::move(value);
}

inline CaluculatedValue literal(Value value) { return {CaluculatedValue::Literal{std::move(value)}}; }

// "a.$.b" becomes the segments a, $, b.
inline CaluculatedValue path(std::string_view dotted) {
  CaluculatedValue::Path p;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = dotted.find('.', start);
    p.segments.emplace_back(dotted.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return {std::move(p)};
}

inline CaluculatedValue call(std::string name, std::vector<CaluculatedValue> args = {}) {
  return {CaluculatedValue::Function{std::move(name), std::move(args)}};
}

// A call whose arguments are the literal elements of a JSON array text.
inline CaluculatedValue call_json(std::string name, std::string_view args_json) {
  std::vector<CaluculatedValue> args;
  Value list = json(args_json);
  for (const Value& arg : list.as_array()) args.push_back(literal(arg));
  return call(std::move(name), std::move(args));
}

inline CaluculatedValue object(std::vector<CaluculatedValue::ObjectPair> pairs) {
  return {CaluculatedValue::Object{std::move(pairs)}};
}

inline CaluculatedValue array(std::vector<CaluculatedValue> items) {
  return {CaluculatedValue::Array{std::move(items)}};
}

inline Value evaluate(const CaluculatedValue& expression, const Value& row = {}) {
  SourceStack stack;
  return expression.caluculate(row, "", stack);
}

// A built-in called with literal arguments (a JSON array text) and its
// expected result as compact JSON, which tells 3 from 3.0.
struct CallCase {
  const char* name;
  const char* args;
  const char* expected;
};

inline void expect_calls(std::span<const CallCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + c.args);
    EXPECT_EQ(to_json(evaluate(call_json(c.name, c.args))), c.expected);
  }
}

}  // namespace vorlent::testing
