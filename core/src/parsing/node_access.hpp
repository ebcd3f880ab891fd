// How the conversion reads the syntax tree. It relies on no shape that the
// grammar promises: every lookup may come back empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vorlent/parsing.hpp"

namespace vorlent {

inline const SyntaxNode* first_child(const SyntaxNode& node) noexcept {
  return node.children.empty() ? nullptr : &node.children.front();
}

// The first child with `rule` at or after index `from`, passing over others.
inline const SyntaxNode* first_child_with(const SyntaxNode& node, Rule rule, std::size_t from = 0) noexcept {
  for (std::size_t i = from; i < node.children.size(); ++i) {
    if (node.children[i].rule == rule) return &node.children[i];
  }
  return nullptr;
}

// The texts of the children with `rule`, in order.
inline std::vector<std::string> texts_of_children(const SyntaxNode& node, Rule rule) {
  std::vector<std::string> texts;
  for (const SyntaxNode& child : node.children) {
    if (child.rule == rule) texts.emplace_back(child.text);
  }
  return texts;
}

// `convert` applied to each child with `rule`, in order; the first failure
// is the result.
template <class T, class Convert>
Result<std::vector<T>> convert_children(const SyntaxNode& node, Rule rule, Convert convert) {
  std::vector<T> converted;
  converted.reserve(node.children.size());
  for (const SyntaxNode& child : node.children) {
    if (child.rule != rule) continue;
    auto one = convert(child);
    if (!one) return forward_error(one);
    converted.push_back(std::move(*one));
  }
  return converted;
}

// The node's rule name appended to a message, as in "Invalid map item: value".
inline std::string with_rule_name(std::string_view message, Rule rule) {
  std::string text(message);
  text += rule_name(rule);
  return text;
}

}  // namespace vorlent
