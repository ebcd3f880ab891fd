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

// One expression node. (The name keeps the language's historical spelling.)
struct CaluculatedValue {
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
    std::vector<CaluculatedValue> items;
  };
  struct Function {
    std::string name;  // as written; folded to upper case when dispatched
    std::vector<CaluculatedValue> args;
  };

  std::variant<Path, Literal, Object, Array, Function> node;

  // The value of this expression for `row`. Never fails: whatever cannot be
  // computed is null. Safe to call from several threads at once.
  Value caluculate(const Value& row, const std::string& base_path, SourceStack& source_stack) const;

  // OPEN / POST / PUT: loads the source named by a text or a source object.
  // `arg` is null when the call has no argument. Every failure yields null.
  static Value open_source(const Value* arg, const std::string& base_path, SourceStack& source_stack,
                           HttpMethod method);
};

// One (key, expression) pair of an object constructor. Not a std::pair:
// that would need CaluculatedValue complete inside its own definition, which
// clang enforces. The member names are a pair's, so pair-style code works.
struct CaluculatedValue::ObjectPair {
  std::string first;
  CaluculatedValue second;
};

struct MapExpr {
  struct AllColumns {};
  struct Assignment {
    std::vector<std::string> path;  // the target split at "."
    CaluculatedValue value;
  };
  std::variant<AllColumns, Assignment> item;
};

struct SortKey {
  std::string column;  // dotted, as written
  bool descending = false;
};

struct SubQuery {
  struct Source {
    std::vector<CaluculatedValue> sources;
  };
  struct Map {
    Value config;  // always an object, evaluated when the query was parsed
    std::vector<MapExpr> items;
  };
  struct Filter {
    CaluculatedValue condition;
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

  std::variant<Source, Map, Filter, MapMany, GroupBy, SortBy> statement;
};

struct Query {
  std::vector<SubQuery> sub_queries;
};

}  // namespace vorlent
