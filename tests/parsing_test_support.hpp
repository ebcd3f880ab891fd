// Helpers shared by the grammar, syntax-error and parser tests: a compact
// outline of parse trees and nested query texts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vorlent/parsing.hpp"

namespace vorlent::testing_support {

// "rule(child child)" for inner nodes and "rule{text}" for leaves, so a whole
// tree compares as one string: value(function_call(ident{f} function_args(...))).
inline std::string outline(const SyntaxNode& node) {
  std::string out(rule_name(node.rule));
  if (node.children.empty()) {
    if (!node.text.empty()) out += "{" + std::string(node.text) + "}";
    return out;
  }
  out += "(";
  for (std::size_t i = 0; i < node.children.size(); ++i) {
    if (i > 0) out += " ";
    out += outline(node.children[i]);
  }
  return out + ")";
}

inline const SyntaxNode* find_first(const SyntaxNode& node, Rule rule) {
  if (node.rule == rule) return &node;
  for (const SyntaxNode& child : node.children) {
    if (const SyntaxNode* found = find_first(child, rule)) return found;
  }
  return nullptr;
}

inline void find_all(const SyntaxNode& node, Rule rule, std::vector<const SyntaxNode*>& out) {
  if (node.rule == rule) out.push_back(&node);
  for (const SyntaxNode& child : node.children) find_all(child, rule, out);
}

// `prefix`, then `depth` values each nested in the one before (the outermost
// at depth 1), then `suffix`: nested("SOURCE ", "[", "]", "1", 3) is
// "SOURCE [[1]]".
inline std::string nested(std::string_view prefix, std::string_view open, std::string_view close,
                          std::string_view innermost, std::size_t depth, std::string_view suffix = "") {
  std::string text(prefix);
  text.reserve(prefix.size() + (depth - 1) * (open.size() + close.size()) + innermost.size() + suffix.size());
  for (std::size_t i = 1; i < depth; ++i) text += open;
  text += innermost;
  for (std::size_t i = 1; i < depth; ++i) text += close;
  text += suffix;
  return text;
}

}  // namespace vorlent::testing_support
