// Which columns of a statement's output rows anything after it can see. A
// row is seen only through paths: an expression's paths, the column paths of
// MAP_MANY, GROUP_BY and SORT_BY, and the output, which sees every member of
// the final rows (the meta line lists them). Rows that a statement replaces
// by rows of its own are seen only through what that statement reads.
#include "execution/column_needs.hpp"

#include <algorithm>

#include "execution/paths.hpp"

namespace vorlent {

namespace {

// A set of top-level member names, or every member.
struct Seen {
  bool all = false;
  std::vector<std::string> names;

  static Seen everything() { return Seen{true, {}}; }
  void add(std::string name) {
    if (!all) names.push_back(std::move(name));
  }
};

bool add_reads(const Expression& expression, std::vector<std::string>& names);

bool add_reads_of_all(const std::vector<Expression>& expressions, std::vector<std::string>& names) {
  // Every expression is visited even after one reads the whole row: the
  // answer is the same either way, and the walk stays simple.
  bool partial = true;
  for (const Expression& expression : expressions) partial &= add_reads(expression, names);
  return partial;
}

// Adds the first member name of every path in the expression. Expression
// paths skip "$" segments, so a path of "$" alone reads the whole row.
bool add_reads(const Expression& expression, std::vector<std::string>& names) {
  return std::visit(
      [&](const auto& node) {
        using Node = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<Node, Expression::Path>) {
          auto first = std::find_if(node.segments.begin(), node.segments.end(),
                                    [](const std::string& segment) { return segment != "$"; });
          if (first == node.segments.end()) return false;
          names.push_back(*first);
          return true;
        } else if constexpr (std::is_same_v<Node, Expression::Literal>) {
          return true;
        } else if constexpr (std::is_same_v<Node, Expression::Object>) {
          bool partial = true;
          for (const auto& pair : node.pairs) partial &= add_reads(pair.second, names);
          return partial;
        } else if constexpr (std::is_same_v<Node, Expression::Array>) {
          return add_reads_of_all(node.items, names);
        } else {
          return add_reads_of_all(node.args, names);
        }
      },
      expression.node);
}

void add_expression(Seen& seen, const Expression& expression) {
  if (seen.all) return;
  if (!add_reads(expression, seen.names)) seen = Seen::everything();
}

// The first segment of a column path names a member as written: "$" is an
// ordinary name there.
std::string first_segment(const std::string& dotted) { return split_path(dotted).front(); }

bool is_lone_all_columns(const std::vector<MapExpr>& items) {
  return items.size() == 1 && std::holds_alternative<MapExpr::AllColumns>(items.front().item);
}

// What a statement reads of its input rows, given what is seen of its output.
Seen seen_before(const Statement& statement, const Seen& after) {
  return std::visit(
      [&](const auto& node) -> Seen {
        using Node = std::decay_t<decltype(node)>;
        Seen before;
        if constexpr (std::is_same_v<Node, Statement::Source>) {
          // The rows before a SOURCE are dropped unread.
        } else if constexpr (std::is_same_v<Node, Statement::Map>) {
          if (is_lone_all_columns(node.items)) return after;
          for (const MapExpr& item : node.items) {
            if (const auto* assignment = std::get_if<MapExpr::Assignment>(&item.item))
              add_expression(before, assignment->value);
            else
              before = Seen::everything();  // `*` copies the row's members into the output
          }
        } else if constexpr (std::is_same_v<Node, Statement::Filter>) {
          before = after;
          add_expression(before, node.condition);
        } else if constexpr (std::is_same_v<Node, Statement::MapMany>) {
          before.add(first_segment(node.column));
          for (const std::string& include : node.include) before.add(first_segment(include));
        } else if constexpr (std::is_same_v<Node, Statement::GroupBy>) {
          for (const std::string& key : node.keys) before.add(first_segment(key));
          // The items read the columnar view, whose members are the rows'
          // members of the same names; a `*` item is skipped there.
          for (const MapExpr& item : node.items)
            if (const auto* assignment = std::get_if<MapExpr::Assignment>(&item.item))
              add_expression(before, assignment->value);
        } else {
          before = after;
          for (const SortKey& key : node.keys) before.add(first_segment(key.column));
        }
        return before;
      },
      statement.node);
}

ColumnSelection to_selection(Seen seen) {
  if (seen.all) return ColumnSelection::all();
  return ColumnSelection::only(std::move(seen.names));
}

}  // namespace

std::optional<std::vector<std::string>> columns_read_by(const Expression& expression) {
  std::vector<std::string> names;
  if (!add_reads(expression, names)) return std::nullopt;
  return ColumnSelection::only(std::move(names)).names;
}

std::vector<ColumnSelection> columns_seen_after(const Query& query) {
  std::vector<ColumnSelection> selections(query.statements.size());
  Seen seen = Seen::everything();  // the output sees the final rows whole
  for (std::size_t s = query.statements.size(); s-- > 0;) {
    Seen before = seen_before(query.statements[s], seen);
    selections[s] = to_selection(std::move(seen));
    seen = std::move(before);
  }
  return selections;
}

}  // namespace vorlent
