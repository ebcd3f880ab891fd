// Which expressions may be evaluated for many rows at once and in any order.
#include "execution/pure_expressions.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "vorlent/ascii.hpp"

namespace vorlent {

namespace {

// The built-ins whose value depends on their arguments alone and stays about
// the size of them, in upper case. The others load sources (OPEN, POST,
// PUT), draw from the thread's random generator (RAND), read the clock
// (TODAY), run a thread pool of their own (UMAP) or may build results of up
// to the result size limit from small arguments (RANGE, CROSSJOIN), which
// several threads at once could grow beyond the memory that one row at a
// time needs. A name outside this list is not trusted either.
constexpr std::array<std::string_view, 18> kPureBuiltins{
    "ADDDATE", "AND", "ARRAY", "ASSIGN", "AT", "BASE64", "CONCAT", "COUNT", "EQ",
    "GET", "GETDATE", "LEN", "MAXDATE", "MINDATE", "OR", "PARSE", "SUM", "ZIPROWS",
};

// Names match in any ASCII letter case, as the evaluator's dispatch does.
bool is_pure_builtin(std::string_view name) noexcept {
  return std::any_of(kPureBuiltins.begin(), kPureBuiltins.end(), [&](std::string_view builtin) {
    return equals_ascii_upper(name, builtin);
  });
}

}  // namespace

bool is_pure_expression(const Expression& expression) noexcept {
  return std::visit(
      [](const auto& node) {
        using Node = std::decay_t<decltype(node)>;
        auto all_pure = [](const auto& children) {
          return std::all_of(children.begin(), children.end(), [](const Expression& child) { return is_pure_expression(child); });
        };
        if constexpr (std::is_same_v<Node, Expression::Function>) {
          return is_pure_builtin(node.name) && all_pure(node.args);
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
