// Builds expressions by hand, the way the parser would, for evaluator tests.
#pragma once

#include <gtest/gtest.h>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorlent/json.hpp"
#include "vorlent/query.hpp"
#include "vorlent/syntax.hpp"

namespace vorlent::testing {

inline Value json(std::string_view text) {
  Result<Value> value = parse_json(text);
  if (!value) throw std::runtime_error("bad JSON in test: " + std::string(text));
  return *std::move(value);
}

inline Expression literal(Value value) { return {Expression::Literal{std::move(value)}}; }

// "a.$.b" becomes the segments a, $, b.
inline Expression path(std::string_view dotted) {
  Expression::Path p;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = dotted.find('.', start);
    p.segments.emplace_back(dotted.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return {std::move(p)};
}

inline Expression call(std::string name, std::vector<Expression> args = {}) {
  return {Expression::Function{std::move(name), std::move(args)}};
}

// A call whose arguments are the literal elements of a JSON array text.
inline Expression call_json(std::string name, std::string_view args_json) {
  std::vector<Expression> args;
  Value list = json(args_json);
  for (const Value& arg : list.as_array()) args.push_back(literal(arg));
  return call(std::move(name), std::move(args));
}

inline Expression object(std::vector<Expression::ObjectPair> pairs) {
  return {Expression::Object{std::move(pairs)}};
}

inline Expression array(std::vector<Expression> items) {
  return {Expression::Array{std::move(items)}};
}

inline Value evaluate(const Expression& expression, const Value& row = {}) {
  SourceStack stack;
  const std::string no_base_path;
  return vorlent::evaluate(expression, row, pipeline_context(no_base_path, stack));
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
