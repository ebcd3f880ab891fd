// Converts the parts of statements that parse_query_syntax (query_parser.cpp)
// builds statements from: GROUP_BY, sort keys, value lists and map items.
#include "base/dotted_path.hpp"
#include "parsing/conversion.hpp"
#include "parsing/node_access.hpp"
#include "vorlent/ascii.hpp"

namespace vorlent {

// The first child is taken as the key list whatever its rule is, and only its identifier children
// become keys. A list without identifiers is therefore caught by the check for empty keys, not by
// the null check.
Result<Statement> parse_group_by_stmt(const SyntaxNode& group_by_stmt) {
  const SyntaxNode* key_list = first_child(group_by_stmt);
  if (key_list == nullptr) return fail("GROUP_BY: missing key list");
  Statement::GroupBy group_by{texts_of_children(*key_list, Rule::identifier), {}};
  if (group_by.keys.empty()) return fail("GROUP_BY requires at least one key column");
  // Index 1 skips the key list. The item list is optional, and without one `items` stays empty.
  if (const SyntaxNode* items = first_child_with(group_by_stmt, Rule::map_item_list, 1)) {
    auto converted = collect_map_items(*items);
    if (!converted) return forward_error(converted);
    group_by.items = std::move(*converted);
  }
  return Statement{std::move(group_by)};
}

Result<SortKey> parse_sort_key(const SyntaxNode& sort_key) {
  const SyntaxNode* column = first_child(sort_key);
  if (column == nullptr) return fail("SORT_BY: missing column name");
  SortKey key{std::string(column->text), false};
  if (sort_key.children.size() > 1) {
    // Only the first four characters are compared, so a longer word that begins with DESC also
    // sorts descending. A shorter text such as "ASC" is compared whole, since substr clamps the
    // length. With no second child the order stays ascending.
    const std::string_view direction = sort_key.children[1].text;
    key.descending = equals_ascii_upper(direction.substr(0, 4), "DESC");
  }
  return key;
}

// A missing list is an error, while a list without values is a success with an empty vector.
// Callers that need at least one value have to check for that themselves.
Result<std::vector<Expression>> collect_value_list(const SyntaxNode& statement) {
  const SyntaxNode* list = first_child_with(statement, Rule::value_list);
  if (list == nullptr) return fail("Missing value list");
  return convert_children<Expression>(*list, Rule::value, parse_value);
}

Result<std::vector<MapExpr>> collect_map_items(const SyntaxNode& map_item_list) {
  return convert_children<MapExpr>(map_item_list, Rule::map_item, parse_map_item);
}

// The first child selects the form. An assignment gives its own target, a bare value must turn out
// to be a field path, and all_columns needs no further data.
Result<MapExpr> parse_map_item(const SyntaxNode& map_item) {
  const SyntaxNode* child = first_child(map_item);
  if (child == nullptr) return fail("Empty map item");
  switch (child->rule) {
    case Rule::assignment: {
      const SyntaxNode* target = first_child(*child);
      if (target == nullptr) return fail("Assignment: missing column");
      // Child 0 is the target and child 1 the value, so this check must come before children[1] is
      // read.
      if (child->children.size() < 2) return fail("Assignment: missing value");
      auto value = parse_value(child->children[1]);
      if (!value) return forward_error(value);
      return MapExpr{MapExpr::Assignment{split_dotted_path(target->text), std::move(*value)}};
    }
    case Rule::value: {
      auto value = parse_value(*child);
      if (!value) return forward_error(value);
      // A bare field path stores the field under its own name.
      auto* path = std::get_if<Expression::Path>(&value->node);
      if (path == nullptr) return fail("MAP item without assignment must be an identifier");
      // `path` points into `value`, and the segments are needed twice, as the target and inside
      // the stored expression. They are copied before `value` is moved, because afterwards they
      // could be gone.
      std::vector<std::string> target = path->segments;
      return MapExpr{MapExpr::Assignment{std::move(target), std::move(*value)}};
    }
    case Rule::all_columns: return MapExpr{MapExpr::AllColumns{}};
    default: return fail(with_rule_name("Invalid map item: ", child->rule));
  }
}

}  // namespace vorlent
