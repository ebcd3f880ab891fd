// The parsed forms of a query text: plain data, owned strictly as a tree.
// What is done with them lives in the modules that read them: evaluation in
// eval.hpp, execution in pipeline.hpp and query.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "vorlent/value.hpp"

namespace vorlent {

// The canonical paths of the query files being executed, outermost first.
using SourceStack = std::vector<std::string>;

enum class HttpMethod { Get, Post, Put };

// One expression node.
struct Expression {
  struct ObjectPair;
  struct Path {
    std::vector<std::string> segments;  // never empty; "$" stands for the current value
  };
  struct Literal {
    Value value;
  };
  struct Object {
    std::vector<ObjectPair> pairs;  // written order, repeats kept
  };
  struct Array {
    std::vector<Expression> items;
  };
  struct Function {
    std::string name;  // as written; folded to upper case when dispatched
    std::vector<Expression> args;
  };

  std::variant<Path, Literal, Object, Array, Function> node;
};

// One (key, expression) pair of an object constructor. Not a std::pair:
// that would need Expression complete inside its own definition, which
// clang enforces. The member names are a pair's, so pair-style code works.
struct Expression::ObjectPair {
  std::string first;
  Expression second;
};

struct MapExpr {
  struct AllColumns {};
  struct Assignment {
    std::vector<std::string> path;  // the target split at "."
    Expression value;
  };
  std::variant<AllColumns, Assignment> item;
};

struct SortKey {
  std::string column;  // dotted, as written
  bool descending = false;
};

struct Statement {
  struct Source {
    std::vector<Expression> sources;
  };
  struct Map {
    Value config;  // always an object once parse_query (query.hpp) has evaluated it
    std::vector<MapExpr> items;
    // The configuration object as written, absent when there is none. The
    // parser leaves it unevaluated; parse_query evaluates it into `config`
    // and drops it.
    std::optional<Expression> config_expression = std::nullopt;
  };
  struct Filter {
    Expression condition;
  };
  struct MapMany {
    std::string column;
    std::vector<std::string> include;
  };
  struct GroupBy {
    std::vector<std::string> keys;
    std::vector<MapExpr> items;
  };
  struct SortBy {
    std::vector<SortKey> keys;
  };

  std::variant<Source, Map, Filter, MapMany, GroupBy, SortBy> node;
};

struct Query {
  std::vector<Statement> statements;
};

// The keywords that begin the statements, which the grammar matches in any
// ASCII letter case, with their place among the completion keywords (1 is
// the first; the built-ins take the others, see kBuiltinFunctions).
struct StatementKeyword {
  std::string_view name;
  std::uint8_t completion_place;
};
inline constexpr std::array kStatementKeywords = std::to_array<StatementKeyword>({
    {"SOURCE", 1},
    {"MAP", 2},
    {"FILTER", 3},
    {"GROUP_BY", 5},
    {"MAP_MANY", 18},
    {"SORT_BY", 19},
});

}  // namespace vorlent
