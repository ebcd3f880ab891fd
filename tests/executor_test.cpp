/*
 * Tests query execution from the bottom up: path lookup and value ordering first, then whole
 * pipelines, then the row functions that filter, map, sort and group. Small builders turn JSON
 * text and dotted paths into expressions and statements, and run executes a statement list on a
 * source stack of its own. The pipeline tables compare the resulting rows as JSON text and check
 * the column list that comes with them. The threaded paths are held against a slow reference,
 * either one row at a time or std::stable_sort, over several row and thread counts. Where
 * expressions have effects, the request log of a test server shows the order in which rows were
 * evaluated.
 */
#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>

#include "execution/paths.hpp"
#include "execution/pure_expressions.hpp"
#include "execution/row_parallelism.hpp"
#include "execution/statements.hpp"
#include "execution_helpers.hpp"
#include "http/test_server.hpp"
#include "varied_rows.hpp"
#include "vorlent/builtins.hpp"
#include "vorlent/eval.hpp"
#include "vorlent/json.hpp"
#include "vorlent/pipeline.hpp"
#include "vorlent/query.hpp"
#include "vorlent/result.hpp"

namespace vorlent {
namespace {

// For well-formed text only: the parse result is unwrapped without looking for an error first.
Value json(std::string_view text) { return parse_json(text).value(); }

// The text is split at every dot, so a member whose own name contains a dot cannot be reached
// through this builder.
Expression path(std::string_view dotted) { return {Expression::Path{split_path(dotted)}}; }
Expression literal(Value value) { return {Expression::Literal{std::move(value)}}; }
Expression call(std::string name, std::vector<Expression> args) {
  return {Expression::Function{std::move(name), std::move(args)}};
}

// The `*` item of a MAP. Its place in the item list matters, because items take effect from left
// to right.
MapExpr all_columns() { return {MapExpr::AllColumns{}}; }
MapExpr assign(std::string_view target, Expression value) {
  return {MapExpr::Assignment{split_path(target), std::move(value)}};
}

Statement source(std::vector<Expression> sources) { return {Statement::Source{std::move(sources)}}; }
// SOURCE of one array literal: its elements become the rows.
Statement rows(std::string_view json_array) { return source({literal(json(json_array))}); }
// The configuration is given as JSON text; the default `{}` has no `parallel` member and so leaves
// the MAP on the sequential path.
Statement map(std::vector<MapExpr> items, std::string_view config = "{}") {
  return {Statement::Map{json(config), std::move(items)}};
}
Statement filter(Expression condition) { return {Statement::Filter{std::move(condition)}}; }
// The column stays one dotted text here, unlike the target of assign, which is split at once.
// Error messages can therefore quote it as written.
Statement map_many(std::string column, std::vector<std::string> include = {}) {
  return {Statement::MapMany{std::move(column), std::move(include)}};
}
Statement sort_by(std::vector<SortKey> keys) { return {Statement::SortBy{std::move(keys)}}; }

// Each call starts with an empty source stack, so no case can see sources entered by another.
// `q.vl` is only a base path.
Result<QueryResult> run(std::vector<Statement> statements) {
  SourceStack stack;
  return execute_pipeline_with_stack(Query{std::move(statements)}, "q.vl", stack);
}

// The column list a result must carry for its rows.
std::vector<std::string> columns_of(const std::vector<Value>& rows) {
  // The set removes duplicates and sorts the names by bytes, which is the order the result's own
  // column list is expected to have. Rows that are not objects add nothing: `[1,{"b":2}]` gives
  // just `b`.
  std::set<std::string> names;
  for (const Value& row : rows)
    if (row.is_object())
      for (const auto& member : row.as_object()) names.insert(std::string(member.key.view()));
  return {names.begin(), names.end()};
}

// ---- column paths and ordering ----

TEST(SplitPath, SplitsAtEveryDot) {
  using Segments = std::vector<std::string>;
  EXPECT_EQ(split_path("a"), Segments{"a"});
  EXPECT_EQ(split_path("a.b.c"), (Segments{"a", "b", "c"}));
  EXPECT_EQ(split_path("$"), Segments{"$"});
  // Two dots in a row leave an empty segment between them; dropping it would make `a..b` read the
  // same member as `a.b`.
  EXPECT_EQ(split_path("a..b"), (Segments{"a", "", "b"}));
}

// A step into anything but an object finds nothing, so `items.0` does not index the array and
// `a.b` on `{"a":5}` is null. At this level `$` is an ordinary member name: it finds 3 in
// `{"$":3}` and nothing in `{"a":1}`.
TEST(GetPath, WalksObjectMembersOnly) {
  struct Case {
    const char* value;
    const char* path;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"a":{"b":1}})", "a.b", "1"},
           {R"({"a":{"b":[1,{"c":2}]}})", "a.b", R"([1,{"c":2}])"},
           {R"({"a":{"b":1}})", "a.c", "null"},
           {R"({"a":5})", "a.b", "null"},
           {R"({"items":[5]})", "items.0", "null"},
           {R"({"$":3})", "$", "3"},
           {R"({"a":1})", "$", "null"},
           {"5", "a", "null"},
       }) {
    SCOPED_TRACE(std::string(c.value) + " at " + c.path);
    EXPECT_EQ(get_path(json(c.value), split_path(c.path)), json(c.expected));
  }
  // A path without segments takes no step and gives back the whole value, even when that is not an
  // object.
  EXPECT_EQ(get_path(json(R"([1,"x"])"), {}), json(R"([1,"x"])"));
}

// A path read row after row remembers positions; rows of other shapes must
// still find exactly what get_path finds.
TEST(ColumnPath, FindsWhatGetPathFindsWhateverTheRowShapes) {
  // The shapes change from row to row on purpose: `a` stands alone, beside `b`, after `c`, or not
  // at all, and holds a scalar, a null, an array or a nested object. A position remembered from
  // one row is thus often wrong for the next.
  std::vector<Value> rows = json(R"([{"a":1,"b":2},{"b":3},{"a":{"x":1}},{"a":{"w":0,"x":2}},{"c":0,"a":4},5,
      {"a":null},{"0":1,"a":{"x":3}},{"a":{"x":{"y":1}}},{"a":[{"x":1}]},{"$":{"x":9}},{"b":1,"a":7}])").as_array();
  for (const char* dotted : {"a", "b", "a.x", "a.x.y", "$.x", "0"}) {
    SCOPED_TRACE(dotted);
    // One ColumnPath serves all rows of the inner loop. Building it anew for each row would leave
    // the remembered positions untested.
    ColumnPath column(dotted);
    for (const Value& row : rows) {
      const Value* expected = find_path(row, split_path(dotted));
      const Value* found = column.find(row);
      // Compares addresses, not values: both lookups must reach the same member inside the row.
      // This also tells a member holding null, where both give a pointer, from an absent member,
      // where both give a null pointer.
      EXPECT_EQ(found, expected) << to_json(row);
    }
  }
}

// Writes 1 at each path. Missing steps are created, a scalar in the way is replaced by an object
// (`{"a":3}` at `a.b` becomes `{"a":{"b":1}}`), and siblings of the written member survive.
TEST(SetPath, BuildsAndReplacesIntermediateObjects) {
  struct Case {
    const char* start;
    const char* path;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {"{}", "a", R"({"a":1})"},
           {"{}", "a.b", R"({"a":{"b":1}})"},
           {R"({"a":3})", "a.b", R"({"a":{"b":1}})"},
           {R"({"a":{"c":2}})", "a.b", R"({"a":{"b":1,"c":2}})"},
           {R"({"a":{"b":{"x":0}}})", "a.b", R"({"a":{"b":1}})"},
           {R"({"z":0})", "$", R"({"$":1,"z":0})"},
       }) {
    SCOPED_TRACE(std::string(c.start) + " at " + c.path);
    Value target = json(c.start);
    set_path(target.object_mut(), split_path(c.path), Value(1));
    EXPECT_EQ(target, json(c.expected));
  }
  Object untouched = json(R"({"a":1})").as_object();
  // An empty path names no member, so the call must leave the object unchanged rather than replace
  // it with 2.
  set_path(untouched, std::span<const std::string>{}, Value(2));
  EXPECT_EQ(Value(untouched), json(R"({"a":1})"));
}

// `inner` is still held here after being placed in `outer`. Writing `a.b` must therefore give
// `outer` an object of its own to change; writing through shared storage would make `b` appear in
// `inner` as well.
TEST(SetPath, LeavesOtherHoldersOfSharedObjectsAlone) {
  Value inner = json(R"({"c":2})");
  Object outer;
  outer.set("a", inner);
  set_path(outer, split_path("a.b"), Value(1));
  EXPECT_EQ(inner, json(R"({"c":2})"));
  EXPECT_EQ(Value(outer), json(R"({"a":{"b":1,"c":2}})"));
}

// Kinds rank null, booleans, numbers, texts, arrays, objects, so even 1e300 comes before the empty
// text. Texts compare by bytes: `"10"` precedes `"9"`, and `é` follows `z` because its first UTF-8
// byte is larger. Two arrays, or two objects, tie whatever they contain. 9007199254740993 ties
// with 9007199254740992 since a double cannot hold the odd number.
TEST(CompareValues, OrdersKindsThenValues) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign of a compared with b
  };
  for (const Case& c : std::vector<Case>{
           {"null", "null", 0},
           {"null", "false", -1},
           {"false", "true", -1},
           {"true", "0", -1},
           {"1", "1.0", 0},
           {"-0.0", "0", 0},
           {"-1", "0", -1},
           {"1.5", "2", -1},
           {"9007199254740993", "9007199254740992", 0},
           {"18446744073709551615", "-9223372036854775808", 1},
           {"1e300", R"("")", -1},
           {R"("10")", R"("9")", -1},
           {R"("a")", R"("ab")", -1},
           {R"("Z")", R"("a")", -1},
           {R"("\u00e9")", R"("z")", 1},
           {R"("z")", "[]", -1},
           {"[1]", "[2]", 0},
           {"[]", "{}", -1},
           {R"({"a":1})", R"({"b":2})", 0},
       }) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    // Comparing the sign with 0 turns it into an ordering: -1 becomes less, 0 equal and 1 greater.
    EXPECT_EQ(compare_values(json(c.a), json(c.b)), c.expected <=> 0);
    // The same pair the other way round must give the mirrored answer, since sorting relies on
    // both directions agreeing.
    EXPECT_EQ(compare_values(json(c.b), json(c.a)), 0 <=> c.expected);
  }
}

// ---- the path of a MAP ----

TEST(MapWorkerCount, ChoosesParallelOnlyForAnIntegerOfAtLeastTwoOverSeveralRows) {
  struct Case {
    const char* config;
    std::size_t rows;
    // Zero stands for the sequential path. A configured 1 also gives 0, not 1.
    std::size_t expected;
  };
  // Only a JSON integer counts, so 4.0, `"4"` and true are all ignored. The worker count is capped
  // by the number of rows, 8 over 2 rows giving 2, and by kMaxMapWorkers, which the largest
  // unsigned value reaches without overflowing.
  for (const Case& c : std::vector<Case>{
           {"{}", 10, 0},
           {R"({"other":4})", 10, 0},
           {R"({"parallel":4})", 1, 0},
           {R"({"parallel":4})", 0, 0},
           {R"({"parallel":4.0})", 10, 0},
           {R"({"parallel":"4"})", 10, 0},
           {R"({"parallel":true})", 10, 0},
           {R"({"parallel":1})", 10, 0},
           {R"({"parallel":0})", 10, 0},
           {R"({"parallel":-3})", 10, 0},
           {R"({"parallel":4})", 10, 4},
           {R"({"parallel":8})", 2, 2},
           {R"({"parallel":2})", 2, 2},
           {R"({"parallel":18446744073709551615})", 1'000'000, kMaxMapWorkers},
       }) {
    SCOPED_TRACE(std::string(c.config) + " over " + std::to_string(c.rows));
    EXPECT_EQ(map_worker_count(json(c.config), c.rows), c.expected);
  }
}

// ---- statements ----

struct PipelineCase {
  const char* name;
  std::vector<Statement> statements;
  // JSON text of an array with one element per row. It is parsed and written out again before the
  // comparison, so its spacing does not matter.
  const char* expected_rows;
  // GoogleTest finds this function by argument lookup and prints the case by its name instead of
  // dumping its bytes.
  friend void PrintTo(const PipelineCase& c, std::ostream* os) { *os << c.name; }
};

class Pipeline : public ::testing::TestWithParam<PipelineCase> {};

// Runs one table entry and checks rows and columns together. Every entry must succeed; statements
// that fail have their own tests further down.
TEST_P(Pipeline, GivesRowsAndTheirColumns) {
  Result<QueryResult> result = run(GetParam().statements);
  // Stops the test on an error, because the lines below read through `result` and need it to hold
  // a value.
  ASSERT_TRUE(result) << result.error().message();
  std::vector<Value> expected = json(GetParam().expected_rows).as_array();
  EXPECT_EQ(to_json(Value(result->rows)), to_json(Value(expected)));
  // The expected names are worked out from the expected rows, so a column that belonged only to
  // dropped or replaced rows makes this fail.
  EXPECT_EQ(columns_from_descriptor(result->keys), columns_of(expected));
}

// The second member of a SortKey is its `descending` flag, so false means ascending.
SortKey asc(const char* column) { return {column, false}; }
SortKey desc(const char* column) { return {column, true}; }

// An array argument opens exactly one level and any other value becomes one row: `[1,2]` and 3
// give three rows, while `[[1,2]]` gives the single row `[1,2]`. A load that fails yields a null
// row instead of ending the pipeline, and statements ahead of the first SOURCE work on an empty
// row list.
INSTANTIATE_TEST_SUITE_P(
    Source, Pipeline,
    ::testing::Values(
        PipelineCase{"no statements", {}, "[]"},
        PipelineCase{"statements before SOURCE see no rows",
                     {map({assign("a", literal(1))}), filter(literal(true)), sort_by({asc("a")})},
                     "[]"},
        PipelineCase{"a text source is only a text", {source({literal("data.csv")})}, R"(["data.csv"])"},
        PipelineCase{"arrays open one level", {source({literal(json("[1,2]")), literal(3)})}, "[1,2,3]"},
        PipelineCase{"a nested array stays one row", {rows("[[1,2]]")}, "[[1,2]]"},
        PipelineCase{"a failed load is one null row", {source({call("OPEN", {literal("missing.csv")})})},
                     "[null]"},
        PipelineCase{"a later SOURCE replaces the rows", {rows("[1,2]"), rows(R"([{"b":1}])")}, R"([{"b":1}])"}));

// Items build one output from left to right but read the input row, never the output so far: with
// `{"a":7}`, setting `a` to 1 and then `b` to `a` gives `b` 7. A lone `*` passes rows through
// untouched, whereas beside other items it copies only object members. A `$` target replaces the
// whole output; after `$` is 5, assigning `a` starts a new object, giving `{"a":1}`, while an
// object put there is extended.
INSTANTIATE_TEST_SUITE_P(
    Map, Pipeline,
    ::testing::Values(
        PipelineCase{"a lone * keeps every row", {rows(R"([1,{"b":2},null])"), map({all_columns()})},
                     R"([1,{"b":2},null])"},
        PipelineCase{"a lone * reads no configuration",
                     {rows(R"([1,"x"])"), map({all_columns()}, R"({"parallel":4})")}, R"([1,"x"])"},
        PipelineCase{"* twice turns non-objects into {}", {rows(R"([1,{"b":2},null])"), map({all_columns(), all_columns()})},
                     R"([{},{"b":2},{}])"},
        PipelineCase{"* with an assignment", {rows(R"([1,{"b":2}])"), map({all_columns(), assign("a", literal(1))})},
                     R"([{"a":1},{"a":1,"b":2}])"},
        PipelineCase{"a later * overwrites earlier members",
                     {rows(R"([{"a":0,"b":1}])"), map({assign("a", literal(1)), assign("c", literal(2)), all_columns()})},
                     R"([{"a":0,"b":1,"c":2}])"},
        PipelineCase{"a later assignment overwrites * members",
                     {rows(R"([{"a":0,"b":1}])"), map({all_columns(), assign("a", literal(1))})},
                     R"([{"a":1,"b":1}])"},
        PipelineCase{"a missing value is a present null", {rows(R"([{"b":1}])"), map({assign("a", path("missing"))})},
                     R"([{"a":null}])"},
        PipelineCase{"items read the input row", {rows(R"([{"a":7}])"), map({assign("a", literal(1)), assign("b", path("a"))})},
                     R"([{"a":1,"b":7}])"},
        PipelineCase{"$ replaces the output", {rows(R"([{"a":1},2])"), map({assign("$", literal(5))})}, "[5,5]"},
        PipelineCase{"an assignment after a non-object $ starts over",
                     {rows(R"([{"x":1}])"), map({assign("$", literal(5)), assign("a", literal(1))})}, R"([{"a":1}])"},
        PipelineCase{"$ after an assignment wins", {rows(R"([{"x":1}])"), map({assign("a", literal(1)), assign("$", literal(5))})},
                     "[5]"},
        PipelineCase{"an object $ is built upon",
                     {rows(R"([{"x":1}])"), map({assign("$", path("$")), assign("a", literal(2))})},
                     R"([{"a":2,"x":1}])"},
        PipelineCase{"a dotted target nests", {rows("[1]"), map({assign("a.b", literal(1))})}, R"([{"a":{"b":1}}])"},
        PipelineCase{"a dotted target replaces a scalar", {rows("[1]"), map({assign("x", literal(3)), assign("x.y", literal(2))})},
                     R"([{"x":{"y":2}}])"},
        PipelineCase{"one row takes the sequential path",
                     {rows(R"([{"a":1}])"), map({assign("b", path("a"))}, R"({"parallel":4})")}, R"([{"b":1}])"},
        PipelineCase{"parallel given as a float, a text or 1",
                     {rows(R"([{"a":1},{"a":2}])"), map({assign("b", path("a"))}, R"({"parallel":4.0})"),
                      map({assign("c", path("b"))}, R"({"parallel":"4"})"), map({assign("d", path("c"))}, R"({"parallel":1})")},
                     R"([{"d":1},{"d":2}])"},
        PipelineCase{"the parallel path gives the same rows",
                     {rows(R"([{"a":1},{"a":2},3,{"a":4}])"), map({all_columns(), assign("b", path("a"))}, R"({"parallel":3})")},
                     R"([{"a":1,"b":1},{"a":2,"b":2},{"b":null},{"a":4,"b":4}])"}));

// Zero, negative zero, the empty text, array and object, false, null and a missing column all drop
// the row. The text `"0"`, the array `[0]` and -1 keep it. In an expression `$` stands for the
// whole row, which lets rows that are not objects be judged by their own value.
INSTANTIATE_TEST_SUITE_P(
    Filter, Pipeline,
    ::testing::Values(
        PipelineCase{"truthiness of the condition",
                     {rows(R"([{"c":"0"},{"c":0},{"c":-0.0},{"c":""},{"c":[]},{"c":{}},{"c":null},{},{"c":[0]},{"c":-1},{"c":false}])"),
                      filter(path("c"))},
                     R"([{"c":"0"},{"c":[0]},{"c":-1}])"},
        PipelineCase{"non-object rows pass on their own truth", {rows(R"([1,"x",null,0,[2]])"), filter(path("$"))},
                     R"([1,"x",[2]])"},
        PipelineCase{"kept rows stay in order", {rows(R"([{"k":1,"i":0},{"k":0,"i":1},{"k":1,"i":2}])"), filter(path("k"))},
                     R"([{"i":0,"k":1},{"i":2,"k":1}])"}));

// A missing or null column and an empty array give no rows rather than an error. Included parent
// values are written over the element's own: `id` 7 on the parent replaces `id` 1 on the element.
// A missing include still appears as null, nested if its path is dotted. The column name `$` means
// a member called `$` here, not the row.
INSTANTIATE_TEST_SUITE_P(
    MapMany, Pipeline,
    ::testing::Values(
        PipelineCase{"drops rows without the column or with an empty array",
                     {rows(R"([{"items":[]},{"x":1},{"items":null},5,{"items":[1,2]}])"), map_many("items")}, "[1,2]"},
        PipelineCase{"elements of any kind become rows", {rows(R"([{"items":[1,{"a":2}]},{"items":[[3]]}])"), map_many("items")},
                     R"([1,{"a":2},[3]])"},
        PipelineCase{"the parent value wins", {rows(R"([{"id":7,"items":[{"id":1,"v":2}]}])"), map_many("items", {"id"})},
                     R"([{"id":7,"v":2}])"},
        PipelineCase{"dotted includes nest, missing ones are null",
                     {rows(R"([{"a":{"b":1},"items":[{"v":1},{"v":2}]},{"items":[{"v":3}]}])"), map_many("items", {"a.b", "c"})},
                     R"([{"a":{"b":1},"c":null,"v":1},{"a":{"b":1},"c":null,"v":2},{"a":{"b":null},"c":null,"v":3}])"},
        PipelineCase{"the column itself can be included",
                     {rows(R"([{"items":[{"v":1}]}])"), map_many("items", {"items"})},
                     R"([{"items":[{"v":1}],"v":1}])"},
        PipelineCase{"a dotted column", {rows(R"([{"a":{"b":[1,2]}},{"a":{"b":[3]}}])"), map_many("a.b")}, "[1,2,3]"},
        PipelineCase{"$ is a member name", {rows(R"([{"$":[1,2]},[3],{"x":[4]}])"), map_many("$")}, "[1,2]"},
        PipelineCase{"rows shared by several sources are left intact",
                     {source({literal(json(R"({"items":[1,2]})")), literal(json(R"({"items":[1,2]})"))}), map_many("items")},
                     "[1,2,1,2]"}));

// A missing column sorts as null, so it comes first ascending and last descending. DESC turns the
// comparison round but not the ties, which stay in input order. In the five-key case `a`, `b` and
// `c` are absent from every row, leaving `d` and `e` to decide. Sorting 5,3,9,1,7,2,8,0,6,4
// downwards moves rows in four separate cycles (positions 0-4-2, 1-6, 3-8 and 5-7-9), so
// reordering in place must follow each of them.
INSTANTIATE_TEST_SUITE_P(
    SortBy, Pipeline,
    ::testing::Values(
        PipelineCase{"texts sort by bytes after numbers",
                     {rows(R"([{"a":"9"},{"a":"10"},{"a":2.5},{"a":"B"},{"a":"a"},{"a":10}])"), sort_by({asc("a")})},
                     R"([{"a":2.5},{"a":10},{"a":"10"},{"a":"9"},{"a":"B"},{"a":"a"}])"},
        PipelineCase{"missing values first ascending",
                     {rows(R"([{"a":1},{"b":1},{"a":0}])"), sort_by({asc("a")})}, R"([{"b":1},{"a":0},{"a":1}])"},
        PipelineCase{"missing values last descending",
                     {rows(R"([{"b":1},{"a":1},{"a":0}])"), sort_by({desc("a")})}, R"([{"a":1},{"a":0},{"b":1}])"},
        PipelineCase{"stable under DESC",
                     {rows(R"([{"a":1,"i":0},{"a":2,"i":1},{"a":1,"i":2},{"a":2,"i":3}])"), sort_by({desc("a")})},
                     R"([{"a":2,"i":1},{"a":2,"i":3},{"a":1,"i":0},{"a":1,"i":2}])"},
        PipelineCase{"arrays and objects keep their order",
                     {rows(R"([{"a":[2],"i":0},{"a":{"x":1},"i":1},{"a":[1],"i":2},{"a":{"y":0},"i":3}])"), sort_by({asc("a")})},
                     R"([{"a":[2],"i":0},{"a":[1],"i":2},{"a":{"x":1},"i":1},{"a":{"y":0},"i":3}])"},
        PipelineCase{"later keys break ties",
                     {rows(R"([{"a":1,"b":1},{"a":0,"b":5},{"a":1,"b":2},{"a":0,"b":6}])"), sort_by({asc("a"), desc("b")})},
                     R"([{"a":0,"b":6},{"a":0,"b":5},{"a":1,"b":2},{"a":1,"b":1}])"},
        PipelineCase{"three keys",
                     {rows(R"([{"a":1,"b":1,"c":1},{"a":1,"b":1,"c":2},{"a":0,"b":2,"c":0},{"a":1,"b":0,"c":9}])"),
                      sort_by({asc("a"), asc("b"), desc("c")})},
                     R"([{"a":0,"b":2,"c":0},{"a":1,"b":0,"c":9},{"a":1,"b":1,"c":2},{"a":1,"b":1,"c":1}])"},
        PipelineCase{"keys beyond the third decide ties",
                     {rows(R"([{"d":1,"e":"x","i":0},{"d":3,"e":"x","i":1},{"d":2,"e":"x","i":2},{"d":3,"e":"a","i":3},)"
                           R"({"d":3,"e":"a","i":4}])"),
                      sort_by({asc("a"), asc("b"), asc("c"), desc("d"), asc("e")})},
                     R"([{"d":3,"e":"a","i":3},{"d":3,"e":"a","i":4},{"d":3,"e":"x","i":1},{"d":2,"e":"x","i":2},)"
                     R"({"d":1,"e":"x","i":0}])"},
        PipelineCase{"dotted columns", {rows(R"([{"a":{"b":2}},{"a":{"b":1}},{"a":3}])"), sort_by({asc("a.b")})},
                     R"([{"a":3},{"a":{"b":1}},{"a":{"b":2}}])"},
        PipelineCase{"non-object rows sort as null", {rows(R"([{"a":1},5,"x",{"a":0}])"), sort_by({asc("a")})},
                     R"([5,"x",{"a":0},{"a":1}])"},
        PipelineCase{"$ names a member", {rows(R"([{"b":2},{"b":1}])"), sort_by({asc("$")})}, R"([{"b":2},{"b":1}])"},
        PipelineCase{"$ sorts by that member", {rows(R"([{"$":2},{"$":1},{"$":3}])"), sort_by({desc("$")})},
                     R"([{"$":3},{"$":2},{"$":1}])"},
        PipelineCase{"columns come from the rows left after a sort",
                     {rows(R"([{"b":1},{"a":2},{"a":1}])"), sort_by({asc("a")}), filter(path("a")), sort_by({desc("a")})},
                     R"([{"a":2},{"a":1}])"},
        PipelineCase{"a lone * between sorts",
                     {rows(R"([{"b":1,"a":2},{"a":1}])"), sort_by({asc("a")}), map({all_columns()}), sort_by({asc("b")})},
                     R"([{"a":1},{"a":2,"b":1}])"},
        PipelineCase{"a permutation of several cycles",
                     {rows("[5,3,9,1,7,2,8,0,6,4]"), map({assign("v", path("$"))}), sort_by({desc("v")})},
                     R"([{"v":9},{"v":8},{"v":7},{"v":6},{"v":5},{"v":4},{"v":3},{"v":2},{"v":1},{"v":0}])"}));

// Values whose order hides in their last bits or bytes, checked against a
// plain stable sort by compare_values, in both directions.
TEST(SortRows, AgreesWithAStableSortByCompareValues) {
  // Mixes exact ties, such as 0, -0.0 and 0.0, with near misses: numbers that differ in the last
  // bit, and texts that differ only in the eighth byte, in length or by a trailing NUL. A sort
  // that looked only at a shortened key would get these wrong.
  std::vector<Value> values = json(R"([null,false,true,0,-0.0,0.0,1,1.0,1.0000000000000002,0.9999999999999999,-1,-1.5,
      -1e300,1e300,9007199254740992,9007199254740993,18446744073709551615,-9223372036854775808,"","a","ab",
      "ab\u0000","abcdefgA","abcdefgB","abcdefg","\u00e9","\u007f","Z",[],[0],{},{"a":1}])").as_array();
  std::vector<Value> rows;
  for (std::size_t round = 0; round < 3; ++round)
    for (std::size_t i = 0; i < values.size(); ++i) {
      Object row;
      // There are 32 values and 7 shares no factor with 32, so each round visits every value once
      // in a scattered order. Round 0 takes indexes 0, 7, 14, 21, 28, 3 and so on; round 1 starts
      // at 5. Each value thus occurs three times, which guarantees ties.
      row.set("a", values[(i * 7 + round * 5) % values.size()]);
      // The running row number tells tied rows apart, so an unstable sort shows up in the output.
      row.set("i", Value(rows.size()));
      rows.emplace_back(std::move(row));
    }
  for (bool descending : {false, true}) {
    SCOPED_TRACE(descending ? "DESC" : "ASC");
    std::vector<Value> expected = rows;
    std::stable_sort(expected.begin(), expected.end(), [&](const Value& x, const Value& y) {
      auto outcome = compare_values(*x.as_object().find("a"), *y.as_object().find("a"));
      // Descending tests for greater instead of reversing a finished ascending sort, which would
      // also reverse the tied rows.
      return descending ? outcome > 0 : outcome < 0;
    });
    std::vector<Value> sorted = sort_rows(rows, Statement::SortBy{{{"a", descending}}});
    EXPECT_EQ(to_json(Value(sorted)), to_json(Value(expected)));
  }
}

// ---- threaded paths ----

using testing::varied_rows;

std::string rows_json(const std::vector<Value>& rows) { return to_json(Value(Array(rows))); }

// Threads and a threshold that send even a handful of rows down the threaded
// paths; sizes around the thread counts leave some ranges empty or single.
const std::vector<std::size_t> kThreadCounts{2, 3, 4, 7};
const std::vector<std::size_t> kRowCounts{0, 1, 2, 3, 5, 8, 31, 200};

// Purity decides whether rows may be evaluated on several threads at once, so whatever is not
// known to be pure must count as impure.
TEST(IsPureExpression, TrustsOnlyBuiltinsWithoutEffects) {
  struct Case {
    const char* name;
    Expression expression;
    bool pure;
  };
  std::vector<Case> cases;
  cases.push_back({"a path", path("a.b"), true});
  cases.push_back({"a literal", literal(json("[1]")), true});
  // Every built-in is one or the other: loads, random draws, the clock and
  // UMAP's own threads are effects; RANGE and CROSSJOIN are pure, but a few
  // rows at once could each build results of the size limit.
  const std::set<std::string_view> pure_builtins{"AT",     "EQ",     "OR",      "SUM",     "LEN",     "GET",
                                                 "AND",    "ARRAY",  "PARSE",   "COUNT",   "ASSIGN",  "CONCAT",
                                                 "BASE64", "ZIPROWS", "ADDDATE", "GETDATE", "MINDATE", "MAXDATE"};
  const std::set<std::string_view> other_builtins{"PUT", "RAND", "OPEN", "POST", "UMAP", "RANGE", "TODAY", "CROSSJOIN"};
  for (const BuiltinFunction& builtin : kBuiltinFunctions) {
    // Both sides are booleans, so unequal means the built-in is in exactly one of the two sets. A
    // newly added built-in fails here until it has been put in one.
    EXPECT_NE(pure_builtins.contains(builtin.name), other_builtins.contains(builtin.name)) << builtin.name;
    cases.push_back({builtin.name.data(), call(std::string(builtin.name), {path("a")}), pure_builtins.contains(builtin.name)});
  }
  // With each built-in in exactly one set, equal totals also show that neither set holds a name
  // that is no longer a built-in.
  EXPECT_EQ(pure_builtins.size() + other_builtins.size(), kBuiltinFunctions.size());
  // Function names match without regard to case, at the top and inside arguments.
  cases.push_back({"value built-ins in any case", call("eq", {call("Sum", {path("a")}), call("COUNT", {path("b")})}), true});
  cases.push_back({"date built-ins", call("ADDDATE", {call("getdate", {path("d")}), call("MINDATE", {}), call("MAXDATE", {})}), true});
  // Impure names stay impure in any case, and so do unknown ones. `SUMS` and `SU` make sure that
  // `SUM` is matched as a whole name, not as a prefix.
  for (const char* name : {"open", "Rand", "range", "NOSUCH", "", "SUMS", "SU"})
    cases.push_back({name, call(name, {literal(1)}), false});
  // One impure call makes the whole expression impure, however deep it sits in arguments, arrays
  // or objects.
  cases.push_back({"a load deep in the arguments", call("EQ", {path("a"), call("AND", {call("OPEN", {literal("x.csv")})})}),
                   false});
  cases.push_back({"a random draw in an array", {Expression::Array{{path("a"), call("RAND", {literal(3)})}}}, false});
  cases.push_back({"a clock in an object", {Expression::Object{{{"k", path("a")}, {"t", call("TODAY", {})}}}}, false});
  cases.push_back({"only pure parts inside constructors",
                   {Expression::Object{{{"k", {Expression::Array{{call("LEN", {path("a")})}}}}}}}, true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_pure_expression(c.expression), c.pure);
  }
  EXPECT_TRUE(are_pure_items(std::vector<MapExpr>{all_columns(), assign("a", path("b"))}));
  // One impure item is enough to make the whole list impure.
  EXPECT_FALSE(are_pure_items(std::vector<MapExpr>{assign("a", path("b")), assign("c", call("OPEN", {}))}));
}

// The expected rows come from evaluating the condition on one row at a time and keeping the truthy
// ones. Both the default setting and every thread count must give the same rows in the same order.
TEST(FilterRows, ThreadedPathKeepsTheRowsOfThePlainPath) {
  std::vector<Expression> conditions{
      path("a"),
      path("$"),
      call("EQ", {path("b"), literal("abcdefgh1")}),
      call("AND", {path("a"), path("n.x")}),
      call("OR", {}),   // keeps nothing
      literal(true),    // keeps everything
  };
  for (std::size_t count : kRowCounts) {
    std::vector<Value> rows = varied_rows(count, static_cast<std::uint32_t>(count));
    for (const Expression& condition : conditions) {
      std::vector<Value> expected;
      const std::string base_path = "q.vl";
      SourceStack stack;
      for (const Value& row : rows)
        if (is_truthy(evaluate(condition, row, pipeline_context(base_path, stack)))) expected.push_back(row);
      EXPECT_EQ(rows_json(filter_rows(rows, condition, "q.vl", stack, RowParallelism{})), rows_json(expected));
      for (std::size_t threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(count) + " rows, " + std::to_string(threads) + " threads");
        EXPECT_EQ(rows_json(filter_rows(rows, condition, "q.vl", stack, {threads, 2})), rows_json(expected));
      }
    }
  }
}

TEST(MapRows, ThreadedPathGivesTheRowsOfThePlainPath) {
  // These lists depend on item order within a row: an assignment before `*` can be overwritten by
  // it, and `$` in the middle discards `s` before `t` is added to whatever `n` held.
  std::vector<std::vector<MapExpr>> item_lists{
      {all_columns(), assign("a", literal(1))},
      {assign("$", path("b"))},
      {assign("x.y", path("a")), all_columns(), assign("c", call("CONCAT", {path("a"), path("n")}))},
      {assign("s", call("SUM", {path("a"), path("n.x")})), assign("$", path("n")), assign("t", path("i"))},
  };
  for (std::size_t count : kRowCounts) {
    std::vector<Value> rows = varied_rows(count, static_cast<std::uint32_t>(count) + 1);
    for (const std::vector<MapExpr>& items : item_lists) {
      std::vector<Value> expected;
      SourceStack stack;
      // This map_row overload makes a new MapPlan for every row, so the expected rows cannot
      // depend on anything a plan carries from one row to the next.
      for (const Value& row : rows) expected.push_back(map_row(row, items, "q.vl", stack));
      EXPECT_EQ(rows_json(map_rows(rows, items, "q.vl", stack, RowParallelism{})), rows_json(expected));
      for (std::size_t threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(count) + " rows, " + std::to_string(threads) + " threads");
        EXPECT_EQ(rows_json(map_rows(rows, items, "q.vl", stack, {threads, 2})), rows_json(expected));
      }
    }
  }
}

// What SORT_BY means, the slow way: a stable sort comparing get_path values.
std::vector<Value> stable_sorted(std::vector<Value> rows, const std::vector<SortKey>& keys) {
  std::stable_sort(rows.begin(), rows.end(), [&](const Value& x, const Value& y) {
    for (const SortKey& key : keys) {
      std::vector<std::string> segments = split_path(key.column);
      auto outcome = compare_values(get_path(x, segments), get_path(y, segments));
      // The first key on which the rows differ decides; later keys are read only while all earlier
      // ones tie.
      if (outcome != 0) return key.descending ? outcome > 0 : outcome < 0;
    }
    // A full tie must report "not less" in both directions. std::stable_sort needs that for a
    // valid ordering and then leaves the rows in input order.
    return false;
  });
  return rows;
}

// The lists range from one key to five and mix directions, so ties left by one key are settled by
// the next, or by input order once the keys run out.
TEST(SortRows, ThreadedPathGivesTheStableOrder) {
  std::vector<std::vector<SortKey>> key_lists{
      {asc("a")},
      {desc("a")},
      {asc("b"), asc("a")},
      {desc("b"), desc("n.x")},
      {asc("a"), desc("b"), asc("c")},
      {asc("c"), asc("b"), desc("d"), asc("n.x"), desc("a")},
      {asc("missing")},
      {desc("n.x"), asc("i")},
  };
  for (std::size_t count : kRowCounts) {
    std::vector<Value> rows = varied_rows(count, static_cast<std::uint32_t>(count) + 2);
    for (const std::vector<SortKey>& keys : key_lists) {
      Statement::SortBy statement{keys};
      std::string expected = rows_json(stable_sorted(rows, keys));
      EXPECT_EQ(rows_json(sort_rows(rows, statement, RowParallelism{})), expected);
      for (std::size_t threads : kThreadCounts) {
        SCOPED_TRACE(std::to_string(count) + " rows, " + std::to_string(threads) + " threads, first key " +
                     keys.front().column);
        EXPECT_EQ(rows_json(sort_rows(rows, statement, {threads, 2})), expected);
      }
    }
  }
}

// Evaluations with effects happen in row order (group order for GROUP_BY)
// however many threads the statement may use: each POST logs the row's `i`.
TEST(StatementsWithEffects, StayInRowOrderOnEveryPath) {
  testing::TestServer server;
  // Each evaluation sends the row's `i` as the request body, so the server's log records which row
  // was evaluated when.
  Expression post = call("POST", {{Expression::Object{{{"src", literal(server.http("/echo"))},
                                                      {"body", path("i")}}}}});
  // Joins the bodies logged from index `from` onwards, as in `0,1,2,`. The log keeps growing
  // through the test, so each statement notes its length beforehand and reads only its own
  // requests.
  auto logged_order = [&](std::size_t from) {
    std::string order;
    std::vector<Value> requests = server.requests();
    for (std::size_t r = from; r < requests.size(); ++r) order += to_json(*requests[r].as_object().find("body")) + ",";
    return order;
  };
  std::vector<Value> rows;
  std::string row_order;
  for (std::size_t i = 0; i < 24; ++i) {
    rows.push_back(json(R"({"i":)" + std::to_string(i) + "}"));
    row_order += std::to_string(i) + ",";
  }
  // Four threads from two rows on: 24 rows are well past the threshold, so only the effects of
  // POST stand in the way of threaded evaluation.
  const RowParallelism threads{4, 2};
  SourceStack stack;

  std::size_t from = server.requests().size();
  // The false literal makes the condition fail for every row whatever POST returns, so nothing is
  // kept. POST is the first argument and still runs once per row.
  EXPECT_EQ(filter_rows(rows, call("AND", {post, literal(false)}), "q.vl", stack, threads).size(), 0u);
  EXPECT_EQ(logged_order(from), row_order);

  from = server.requests().size();
  EXPECT_EQ(map_rows(rows, std::vector<MapExpr>{assign("r", post)}, "q.vl", stack, threads).size(), rows.size());
  EXPECT_EQ(logged_order(from), row_order);

  // Groups of one row each; their items are evaluated in first-seen order.
  std::vector<Value> reversed(rows.rbegin(), rows.rend());
  from = server.requests().size();
  // Inside a group, `i` is read through `AT` with index 0, which gives the single value of that
  // group, so the logged body is again the plain number. The rows come in reversed so that
  // first-seen order, 23 down to 0, differs from the sorted order of the keys.
  Statement::GroupBy statement{{"i"}, {assign("r", {Expression::Function{"POST", {{Expression::Object{
      {{"src", literal(server.http("/echo"))}, {"body", call("AT", {path("i"), literal(0)})}}}}}}})}};
  EXPECT_EQ(group_rows(reversed, statement, "q.vl", stack, threads).size(), rows.size());
  std::string reversed_order;
  // The test looks at `i` before lowering it, so the body sees 23 down to 0 and the unsigned
  // counter never wraps while in use.
  for (std::size_t i = rows.size(); i-- > 0;) reversed_order += std::to_string(i) + ",";
  EXPECT_EQ(logged_order(from), reversed_order);
}

// A value that is neither an array nor null is an error, and one such row fails the whole
// statement even after good rows. With INCLUDE each element must be an object too, since the
// parent's values are written into it. The message quotes the value as JSON: 2.0 keeps its
// fraction, members come out sorted and a newline is escaped.
TEST(MapManyFailure, NamesTheColumnAndTheOffendingValue) {
  struct Case {
    const char* rows;
    std::vector<std::string> include;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {R"([{"items":[{"a":1}]},{"items":"x"}])", {}, R"(MAP_MANY column 'items' must be an array, got "x")"},
           {R"([{"items":true}])", {}, "MAP_MANY column 'items' must be an array, got true"},
           {R"([{"items":2.0}])", {}, "MAP_MANY column 'items' must be an array, got 2.0"},
           {R"([{"items":{"b":1,"a":"\n"}}])", {}, R"(MAP_MANY column 'items' must be an array, got {"a":"\n","b":1})"},
           {R"([{"items":[1,{"a":2}]}])", {"id"},
            "MAP_MANY column 'items' must contain objects when INCLUDE is used, got 1"},
           {R"([{"items":[{"a":2},null]}])", {"id"},
            "MAP_MANY column 'items' must contain objects when INCLUDE is used, got null"},
       }) {
    SCOPED_TRACE(c.rows);
    // The closing SOURCE would replace all rows if it ran, so a failure that did not stop the
    // pipeline would show up as success.
    Result<QueryResult> result = run({rows(c.rows), map_many("items", c.include), rows("[1]")});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.message);
    // The message stands alone, with no nested error beneath it.
    EXPECT_TRUE(result.error().causes().empty());
  }
}

// A dotted column is quoted whole, not as its last segment or as separate parts.
TEST(MapManyFailure, WritesTheColumnAsWritten) {
  Result<QueryResult> result = run({rows(R"([{"a":{"b":1}}])"), map_many("a.b")});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "MAP_MANY column 'a.b' must be an array, got 1");
}

// The stack starts with an entry, so the comparison catches both an entry left behind and one
// removed too many.
TEST(ExecutePipeline, LeavesTheSourceStackAsItFoundIt) {
  SourceStack stack{"/outer.vl"};
  Result<QueryResult> result =
      execute_pipeline_with_stack(Query{{rows(R"([{"a":[1]}])"), map_many("a")}}, "q.vl", stack);
  ASSERT_TRUE(result);
  EXPECT_EQ(stack, SourceStack{"/outer.vl"});
}

// The directory does not exist, so the base path cannot be resolved on disk. A query that loads
// nothing must run all the same.
TEST(ExecutePipeline, RunsWithABasePathThatCannotBeCanonicalised) {
  Result<QueryResult> result = execute_pipeline(Query{{rows("[1,2]")}}, "/no/such/dir/q.vl");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->rows.size(), 2u);
}

}  // namespace
}  // namespace vorlent
