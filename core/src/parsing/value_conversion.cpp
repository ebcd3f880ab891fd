// Converts value nodes into expressions. Literals are finished here: numbers
// get their JSON kind, strings lose their quotes and nothing else.
#include <charconv>
#include <cstdint>
#include <limits>

#include "base/dotted_path.hpp"
#include "parsing/conversion.hpp"
#include "parsing/node_access.hpp"
#include "vorlent/ascii.hpp"

namespace vorlent {
namespace {

bool is_string_rule(Rule rule) noexcept {
  return rule == Rule::single_quoted_string || rule == Rule::double_quoted_string;
}

// A decimal text as the nearest double; a value beyond the double range is
// infinite (null as JSON), one too small for it is zero.
Result<double> parse_float(std::string_view text) {
  double parsed = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  // The whole text must be consumed, so trailing characters as in "1.5x" are an error. An
  // out-of-range number still passes this check, because from_chars then reports the end of the
  // digits it matched.
  if (end != text.data() + text.size() || error == std::errc::invalid_argument) {
    return fail("invalid float literal");
  }
  if (error == std::errc::result_out_of_range) {
    // from_chars leaves `parsed` unchanged when out of range and does not say whether the number
    // was too large or too small. The digits before the point decide: 1 followed by 400 zeros has
    // a nonzero digit there and becomes infinity, while "0." followed by 400 zeros and a 1 has
    // none and becomes 0.0. A leading minus is cut off first and applied to the result, which can
    // give -0.0.
    const bool negative = text.starts_with('-');
    const std::string_view unsigned_text = text.substr(negative ? 1 : 0);
    const std::string_view whole_part = unsigned_text.substr(0, unsigned_text.find('.'));
    const bool at_least_one = whole_part.find_first_not_of('0') != std::string_view::npos;
    const double magnitude = at_least_one ? std::numeric_limits<double>::infinity() : 0.0;
    return negative ? -magnitude : magnitude;
  }
  return parsed;
}

// Texts with "." are floats. Other texts are integers while they fit 64
// signed bits, and floats beyond that (so 2^63 is a float, never unsigned).
Result<Value> number_literal(std::string_view text) {
  // The point alone decides, so "1.0" stays a float although its value is whole.
  if (text.find('.') != std::string_view::npos) {
    auto parsed = parse_float(text);
    if (!parsed) return fail(std::move(parsed.error()).context("Invalid float: " + std::string(text)));
    return Value(*parsed);
  }
  std::int64_t integer = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), integer);
  // 9223372036854775807 is still an integer, while 9223372036854775808 is out of range and goes on
  // to parse_float. So does a text the integer scan reads only in part: "1e3" stops at the "e" and
  // becomes the float 1000.
  if (error == std::errc() && end == text.data() + text.size()) return Value(integer);
  auto parsed = parse_float(text);
  if (!parsed) return fail(std::move(parsed.error()).context("Invalid number: " + std::string(text)));
  return Value(*parsed);
}

Result<Expression> parse_function_call(const SyntaxNode& call) {
  const SyntaxNode* name = first_child(call);
  if (name == nullptr) return fail("Function call: missing name");
  Expression::Function function{std::string(name->text), {}};
  // Arguments are optional. When the second child is absent or has another rule, the call is built
  // with an empty argument list instead of failing.
  if (call.children.size() > 1 && call.children[1].rule == Rule::function_args) {
    auto args = convert_children<Expression>(call.children[1], Rule::value, parse_value);
    if (!args) return forward_error(args);
    function.args = std::move(*args);
  }
  return Expression{std::move(function)};
}

// Quoted keys go through pair_text and lose their quotes, so the keys a, 'a' and "a" all give the
// same text.
Result<std::string> json_key_text(const SyntaxNode& key) {
  const SyntaxNode* inner = first_child(key);
  if (inner == nullptr) return fail("JSON key is empty");
  if (inner->rule == Rule::ident || is_string_rule(inner->rule)) return pair_text(*inner);
  return fail(with_rule_name("Invalid JSON key type: ", inner->rule));
}

}  // namespace

std::string pair_text(const SyntaxNode& node) {
  if (!is_string_rule(node.rule)) return std::string(node.text);
  // A text shorter than two characters cannot hold both quotes. Without this check, size() - 2
  // would wrap around to a huge length.
  if (node.text.size() < 2) return {};
  return std::string(node.text.substr(1, node.text.size() - 2));
}

// This recurses through function arguments, arrays and objects, which all call back here for their
// values. There is no depth check in the conversion; for trees from VlParser::parse the depth is
// bounded by the nesting limit that the parser applies to Rule::value.
Result<Expression> parse_value(const SyntaxNode& value) {
  const SyntaxNode* child = first_child(value);
  if (child == nullptr) return fail("Empty value");
  switch (child->rule) {
    case Rule::function_call: return parse_function_call(*child);
    case Rule::json_object: return parse_json_object(*child);
    case Rule::json_array: return parse_json_array(*child);
    // Any text that does not match "true" becomes false without an error, so telling the two words
    // from others is left to the grammar.
    case Rule::bool_literal: return Expression{Expression::Literal{Value(equals_ascii_lower(child->text, "true"))}};
    case Rule::single_quoted_string:
    case Rule::double_quoted_string: return Expression{Expression::Literal{Value(pair_text(*child))}};
    case Rule::number: {
      auto number = number_literal(child->text);
      if (!number) return forward_error(number);
      return Expression{Expression::Literal{std::move(*number)}};
    }
    case Rule::identifier: return Expression{Expression::Path{split_dotted_path(child->text)}};
    default: return fail(with_rule_name("Unsupported value type: ", child->rule));
  }
}

Result<Expression> parse_json_array(const SyntaxNode& json_array) {
  auto items = convert_children<Expression>(json_array, Rule::value, parse_value);
  if (!items) return forward_error(items);
  return Expression{Expression::Array{std::move(*items)}};
}

// Pairs are appended in source order and keys are not compared, so a key written twice gives two
// pairs. The first bad pair ends the conversion, and within a pair a key error is reported before
// a value error.
Result<Expression> parse_json_object(const SyntaxNode& json_object) {
  Expression::Object object;
  object.pairs.reserve(json_object.children.size());
  for (const SyntaxNode& pair : json_object.children) {
    if (pair.rule != Rule::json_kv) continue;
    if (pair.children.empty()) return fail("JSON object: missing key");
    auto key = json_key_text(pair.children[0]);
    if (!key) return forward_error(key);
    if (pair.children.size() < 2) return fail("JSON object: missing value");
    auto converted = parse_value(pair.children[1]);
    if (!converted) return forward_error(converted);
    object.pairs.emplace_back(std::move(*key), std::move(*converted));
  }
  return Expression{std::move(object)};
}

}  // namespace vorlent
