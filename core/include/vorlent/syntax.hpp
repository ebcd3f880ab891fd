// The parsed forms of a query text: plain data, owned strictly as a tree.
#pragma once

#include <string>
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

  // The value of this expression for `row`. Never fails: whatever cannot be
  // computed is null. Safe to call from several threads at once.
  Value evaluate(const Value& row, const std::string& base_path, SourceStack& source_stack) const;

  // OPEN / POST / PUT: loads the source named by a text or a source object.
  // `arg` is null when the call has no argument. Every failure yields null.
  static Value open_source(const Value* arg, const std::string& base_path, SourceStack& source_stack,
                           HttpMethod method);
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
    Value config;  // always an object, evaluated when the query was parsed
    std::vector<MapExpr> items;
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

}  // namespace vorlent
