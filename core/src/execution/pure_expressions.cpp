// Which expressions may be evaluated for many rows at once and in any order.
#include "execution/pure_expressions.hpp"

#include <algorithm>

#include "vorlent/builtins.hpp"

namespace vorlent {

bool is_pure_expression(const Expression& expression) noexcept {
  return std::visit(
      [](const auto& node) {
        using Node = std::decay_t<decltype(node)>;
        auto all_pure = [](const auto& children) {
          return std::all_of(children.begin(), children.end(), [](const Expression& child) { return is_pure_expression(child); });
        };
        if constexpr (std::is_same_v<Node, Expression::Function>) {
          // A name that is no built-in is not trusted either.
          const BuiltinFunction* builtin = find_builtin(node.name);
          return builtin != nullptr && builtin->parallel_safe && all_pure(node.args);
        } else if constexpr (std::is_same_v<Node, Expression::Array>) {
          return all_pure(node.items);
        } else if constexpr (std::is_same_v<Node, Expression::Object>) {
          return std::all_of(node.pairs.begin(), node.pairs.end(),
                             [](const auto& pair) { return is_pure_expression(pair.second); });
        } else {
          return true;  // paths and literals
        }
      },
      expression.node);
}

bool are_pure_items(std::span<const MapExpr> items) noexcept {
  return std::all_of(items.begin(), items.end(), [](const MapExpr& item) {
    const auto* assignment = std::get_if<MapExpr::Assignment>(&item.item);
    return assignment == nullptr || is_pure_expression(assignment->value);
  });
}

}  // namespace vorlent
