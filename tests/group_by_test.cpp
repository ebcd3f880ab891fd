/*
 * Checks that rows fall into the right groups whichever way they are fed in. The single-threaded
 * group_rows call is the reference: its output, printed as JSON text, is compared with literals in
 * the first tests and with the threaded and block-wise paths in the later ones. Statements are
 * built by hand from the small helpers below. The block-wise tests follow a fixed order:
 * start_group_blocks, then pieces taken from rows or columns, then add_group_pieces in input
 * order, and finish_group_blocks once at the end.
 */
#include <gtest/gtest.h>

#include <random>

#include "execution/columnar_view.hpp"
#include "execution/group_blocks.hpp"
#include "execution/paths.hpp"
#include "execution/row_parallelism.hpp"
#include "execution/statements.hpp"
#include "varied_rows.hpp"
#include "vorlent/json.hpp"
#include "vorlent/parallel.hpp"
#include "vorlent/pipeline.hpp"
#include "vorlent/result.hpp"

namespace vorlent {
namespace {

// Unwraps the parse result at once, so the texts given here must be valid JSON.
Value json(std::string_view text) { return parse_json(text).value(); }

// The columnar view of a whole group, read on this thread.
Value grouped_rows_value(std::span<const Value> rows) { return columnar_view(rows, nullptr, RowParallelism{}); }

// The text goes through split_path, so a test can write `n.x` or `$.a.x` as one string.
Expression path(std::string_view dotted) { return {Expression::Path{split_path(dotted)}}; }
MapExpr assign(std::string_view target, Expression value) {
  return {MapExpr::Assignment{split_path(target), std::move(value)}};
}
// The item `name`: the column of that name.
MapExpr column(std::string_view name) { return assign(name, path(name)); }

// The name is passed on exactly as written, which lets the cases below try `COUNT`, `count` and
// `Sum`.
Expression call(std::string name, std::vector<Expression> args) {
  return {Expression::Function{std::move(name), std::move(args)}};
}

// Threads and a threshold that send even a handful of rows down the threaded
// paths: big groups read by all threads in turn, small ones shared out.
const RowParallelism kThreads{3, 2};

// The output of the plain path, which the threaded paths must match.
std::string grouped(std::string_view rows, std::vector<std::string> keys, std::vector<MapExpr> items = {}) {
  // One stack serves both runs below, the plain one and the threaded one.
  SourceStack stack;
  Statement::GroupBy statement{std::move(keys), std::move(items)};
  // The parsed rows are a temporary that lives until the end of this statement, so the text must
  // be made within it and the next run parses the rows again.
  std::string plain = to_json(Value(group_rows(json(rows).as_array(), statement, "q.vl", stack, RowParallelism{})));
  // A mismatch is recorded but does not stop the helper: the caller still gets the plain text and
  // compares it with its own literal, so each call checks both paths.
  EXPECT_EQ(to_json(Value(group_rows(json(rows).as_array(), statement, "q.vl", stack, kThreads))), plain);
  return plain;
}

// Rows turn into columns only when at least one of them is an object and the rest are objects or
// null; `[null,null]` and `[]` stay arrays. A row without a member puts null in that column, and
// the same rule applies again inside a column: {"x":1} and {"x":2} become {"x":[1,2]}, while
// {"x":1} next to 5 stays an array.
TEST(GroupedRowsValue, MakesColumnsWhileRowsAreObjectsOrNull) {
  struct Case {
    const char* rows;
    const char* expected;
  };
  for (const Case& c : std::vector<Case>{
           {R"([{"a":1,"b":2},{"a":3}])", R"({"a":[1,3],"b":[2,null]})"},
           {R"([{"b":1},{"a":2}])", R"({"a":[null,2],"b":[1,null]})"},
           {R"([{"a":1},null,{"a":2}])", R"({"a":[1,null,2]})"},
           {R"([{"a":{"x":1}},{"a":{"x":2}}])", R"({"a":{"x":[1,2]}})"},
           {R"([{"a":{"x":1}},{}])", R"({"a":{"x":[1,null]}})"},
           {R"([{"a":{"x":1}},{"a":5}])", R"({"a":[{"x":1},5]})"},
           {R"([{"a":{"x":{"y":[1]}}},{"a":{"x":{"y":2,"z":3}}}])", R"({"a":{"x":{"y":[[1],2],"z":[null,3]}}})"},
           {R"([{"a":1},5])", R"([{"a":1},5])"},
           {"[1,2]", "[1,2]"},
           {"[null,null]", "[null,null]"},
           {"[{},null]", "{}"},
           {"[]", "[]"},
       }) {
    SCOPED_TRACE(c.rows);
    // The array is held in a variable of its own because it is compared with a new parse after the
    // view has been made.
    Array rows = json(c.rows).as_array();
    EXPECT_EQ(to_json(grouped_rows_value(rows)), c.expected);
    // The rows are only read.
    EXPECT_EQ(to_json(Value(rows)), to_json(json(c.rows)));
  }
}

// Column i lists the row numbers of each group. 1, 1.0 and "1" are three groups and -0.0 is apart
// from 0.0, but a missing key joins null (rows 3 and 4), and objects are equal whatever order
// their members were written in (rows 12 and 13).
TEST(GroupBy, KeysGroupByTheirEncodedKindAndValue) {
  EXPECT_EQ(grouped(R"([{"k":1,"i":0},{"k":1.0,"i":1},{"k":"1","i":2},{"i":3},{"k":null,"i":4},{"k":1,"i":5},
                       {"k":true,"i":6},{"k":"true","i":7},{"k":-0.0,"i":8},{"k":0.0,"i":9},{"k":[1],"i":10},
                       {"k":"[1]","i":11},{"k":{"y":2,"x":1},"i":12},{"k":{"x":1,"y":2},"i":13}])",
                    {"k"}, {column("i")}),
            R"([{"i":[0,5],"k":1},{"i":[1],"k":1.0},{"i":[2],"k":"1"},{"i":[3,4],"k":null},{"i":[6],"k":true},)"
            R"({"i":[7],"k":"true"},{"i":[8],"k":-0.0},{"i":[9],"k":0.0},{"i":[10],"k":[1]},{"i":[11],"k":"[1]"},)"
            R"({"i":[12,13],"k":{"x":1,"y":2}}])");
}

TEST(GroupBy, OutputFollowsFirstSeenOrder) {
  // Enough groups that a hash map's own order would show.
  std::string keys;
  // 7919 and 200 share no factor, so i * 7919 % 200 takes each value from 0 to 199 once, in a
  // scattered order: i = 199 gives k81, i = 198 gives k162, and i = 0 ends with k0.
  for (int i = 199; i >= 0; --i) {
    keys.append(i == 199 ? "" : ",").append(R"({"k":"k)").append(std::to_string(i * 7919 % 200)).append("\"}");
  }
  // The extra k0 row repeats the last key, so it must add no group and the expected text is the
  // key list alone.
  std::string rows = "[" + keys + R"(,{"k":"k0"}])";
  std::string expected = "[" + keys + "]";
  EXPECT_EQ(grouped(rows, {"k"}), expected);
}

// Past the first few thousand text keys, groups are found by their ids
// alone: a key seen before and after that point still finds its group.
TEST(GroupBy, ManyTextKeysFindTheirGroupsAgain) {
  // Enough different texts to go well past the point described above, each of them used twice.
  const int count = 5000;
  std::string rows = "[";
  std::string expected = "[";
  for (int i = 0; i < 2 * count; ++i) {
    // The second half walks the keys backwards: row 4999 and row 5000 both have t4999, and row
    // 9999 comes back to t0. Key k is therefore in rows k and 9999 - k.
    const int k = i < count ? i : 2 * count - 1 - i;
    rows.append(i == 0 ? "" : ",").append(R"({"k":"t)").append(std::to_string(k)).append(R"(","i":)").append(std::to_string(i)).append("}");
  }
  // Groups come in the order of the first half, each with its two row numbers in ascending order,
  // such as [0,9999] for t0.
  for (int k = 0; k < count; ++k)
    expected.append(k == 0 ? "" : ",").append(R"({"i":[)").append(std::to_string(k)).append(",").append(std::to_string(2 * count - 1 - k)).append(R"(],"k":"t)").append(std::to_string(k)).append("\"}");
  EXPECT_EQ(grouped(rows + "]", {"k"}, {column("i")}), expected + "]");
}

// Each case states its exact output, and grouped also runs it on the threaded path. Members are
// expected in name order, whatever the order of keys and items in the statement.
TEST(GroupBy, Statements) {
  struct Case {
    const char* name;
    const char* rows;
    std::vector<std::string> keys;
    std::vector<MapExpr> items;
    const char* expected;
  };
  std::vector<Case> cases;
  cases.push_back({"no rows, no groups", "[]", {"k"}, {column("i")}, "[]"});
  cases.push_back({"without items only the keys", R"([{"k":2,"v":1},{"k":1},{"k":2}])", {"k"}, {},
                   R"([{"k":2},{"k":1}])"});
  // A row that is not an object has no member k, so its key is null. As the group cannot be turned
  // into columns, `$` gives the rows as they came.
  cases.push_back({"non-object rows form the null group", R"([1,"x",null,[2]])", {"k"}, {assign("all", path("$"))},
                   R"([{"all":[1,"x",null,[2]],"k":null}])"});
  // The key values here are null and 3, which makes two groups, but neither value is printed: the
  // item named `$` writes over the key column of the same name.
  cases.push_back({"$ is an ordinary member name", R"([{"a":1},{"a":2,"$":3}])", {"$"},
                   {assign("$", path("a")), column("a")}, R"([{"$":[1],"a":[1]},{"$":[2],"a":[2]}])"});
  cases.push_back({"a * item adds nothing", R"([{"k":1,"v":2}])", {"k"}, {{MapExpr::AllColumns{}}}, R"([{"k":1}])"});
  cases.push_back({"objects under a column stay columnar", R"([{"k":0,"a":{"x":1}},{"k":0,"a":{"x":2}}])", {"k"},
                   {column("a")}, R"([{"a":{"x":[1,2]},"k":0}])"});
  // The key's path is rebuilt in the output, so `a.b` comes back as a member b inside a.
  cases.push_back({"dotted keys nest", R"([{"a":{"b":1},"c":2},{"a":{"b":1},"c":3}])", {"a.b"}, {column("c")},
                   R"([{"a":{"b":1},"c":[2,3]}])"});
  // Keys are written in the order given. First a is 5, then a.b is null because 5 has no member b,
  // and storing that nested null turns a into an object.
  cases.push_back({"a later key replaces an earlier scalar", R"([{"a":5}])", {"a", "a.b"}, {},
                   R"([{"a":{"b":null}}])"});
  // The keys are given as b, a. That changes neither the order of the groups, which is (1,1) and
  // then (b=2, a=1), nor the order of the printed members.
  cases.push_back({"several keys", R"([{"a":1,"b":1},{"a":1,"b":2},{"a":1,"b":1}])", {"b", "a"}, {},
                   R"([{"a":1,"b":1},{"a":1,"b":2}])"});
  // Items are written after the keys, so k ends up as the column [7] instead of the key value 1.
  cases.push_back({"an item overwrites a key column", R"([{"k":1,"v":7}])", {"k"}, {assign("k", path("v"))},
                   R"([{"k":[7]}])"});
  // The view holds the key column too, once per row, and pads v with null for the row that lacks
  // it.
  cases.push_back({"items see the whole group through $", R"([{"k":1,"v":7},{"k":1}])", {"k"},
                   {assign("all", path("$"))}, R"([{"all":{"k":[1,1],"v":[7,null]},"k":1}])"});
  // No item reads c, yet the columns that are read must keep their full length and shape: b is
  // padded to [2,null] and a is still the nested {"x":[1,2]}, even inside an array or object
  // expression.
  cases.push_back({"items reading some columns see them as in the whole view",
                   R"([{"k":1,"a":{"x":1},"b":2,"c":3},{"k":1,"a":{"x":2}}])", {"k"},
                   {assign("m", path("missing")), assign("x", path("$.a.x")),
                    assign("v", {Expression::Array{{path("b"), {Expression::Object{{{"q", path("a")}}}}}}})},
                   R"([{"k":1,"m":null,"v":[[2,null],{"q":{"x":[1,2]}}],"x":[1,2]}])"});
  // The item `m` names a column that no row has, while `$.$` still yields the whole view, so a, b,
  // c and k must all be there at full length.
  cases.push_back({"an item reading $ sees every column", R"([{"k":1,"a":1,"b":2},{"k":1,"c":3}])", {"k"},
                   {assign("m", path("missing")), assign("w", path("$.$"))},
                   R"([{"k":1,"m":null,"w":{"a":[1,null],"b":[2,null],"c":[null,3],"k":[1,1]}}])"});
  // Split over three threads, only the last range holds the row that is not
  // an object, so the group's view is no longer columns.
  cases.push_back({"a non-object row in a later range", R"([{"i":1},{"i":2},{"i":3},{"i":4},{"i":5},5])", {"missing"},
                   {assign("c", call("COUNT", {path("i")}))}, R"([{"c":1,"missing":null}])"});
  // Naive ids of ("x\2s\1y", "z") and ("x", "y\2s\1z") would be the same
  // bytes; different key tuples must still make different groups.
  cases.push_back({"texts holding the encoding's own bytes",
                   R"([{"a":"x\u0002s\u0001y","b":"z","i":0},{"a":"x","b":"y\u0002s\u0001z","i":1},)"
                   R"({"a":"x\u0003","b":"\u0002","i":2},{"a":"x\u0003\u0002","b":"","i":3},{"a":"x\u0003","b":"\u0002","i":4},)"
                   R"({"a":"a\u0003","b":"b\u0002s\u0001c","i":5},{"a":"a\u0002s\u0001b\u0003","b":"c","i":6}])",
                   {"a", "b"}, {column("i")},
                   R"([{"a":"x\u0002s\u0001y","b":"z","i":[0]},{"a":"x","b":"y\u0002s\u0001z","i":[1]},)"
                   R"({"a":"x\u0003","b":"\u0002","i":[2,4]},{"a":"x\u0003\u0002","b":"","i":[3]},)"
                   R"({"a":"a\u0003","b":"b\u0002s\u0001c","i":[5]},{"a":"a\u0002s\u0001b\u0003","b":"c","i":[6]}])"});
  for (const Case& c : cases) {
    // Names the failing case in the output, since all of them share the one check below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(grouped(c.rows, c.keys, c.items), c.expected);
  }
}

// There are no literals here: the plain path's text is the expected value, so the cases can use
// larger and more mixed rows than could be written out by hand.
TEST(GroupBy, ThreadedPathsGiveTheRowsOfThePlainPath) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::vector<MapExpr> items;
  };
  std::vector<Case> cases;
  cases.push_back({"few groups, some columns read", {"a"},
                   {column("i"), assign("s", call("SUM", {path("n.x")})), assign("c", call("count", {path("b")}))}});
  cases.push_back({"two keys, the whole view", {"a", "b"}, {assign("all", path("$"))}});
  cases.push_back({"a nested key and nested columns", {"n.x"}, {column("n"), assign("x", path("n.x"))}});
  cases.push_back({"every row its own group", {"i"}, {column("a"), assign("$", path("$"))}});
  cases.push_back({"one group of every row", {"missing"}, {assign("all", path("$")), column("i")}});
  cases.push_back({"keys only", {"b", "n"}, {}});
  cases.push_back({"items with effects, group after group", {"a"},
                   {assign("x", call("NOSUCH", {path("i")})), column("i"), column("n")}});
  for (bool objects_only : {false, true}) {
    // The sizes include no rows at all and fewer rows than threads, so that some threads may have
    // nothing to do.
    for (std::size_t count : {0, 1, 2, 3, 5, 8, 31, 200}) {
      // Both arguments depend on the count alone, so the two objects_only passes begin with the
      // same call and differ only in the rows dropped next.
      std::vector<Value> rows = testing::varied_rows(count, static_cast<std::uint32_t>(count) + 3);
      if (objects_only) std::erase_if(rows, [](const Value& row) { return !row.is_object(); });
      for (const Case& c : cases) {
        Statement::GroupBy statement{c.keys, c.items};
        SourceStack stack;
        // Made once for each statement and set of rows, then reused for every number of threads.
        std::string plain = to_json(Value(group_rows(rows, statement, "q.vl", stack, RowParallelism{})));
        for (std::size_t threads : {2, 3, 4, 7}) {
          // Uses rows.size() and not count, because dropping the non-objects can leave fewer rows.
          SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(rows.size()) + " rows, " +
                       std::to_string(threads) + " threads");
          EXPECT_EQ(to_json(Value(group_rows(rows, statement, "q.vl", stack, {threads, 2}))), plain);
        }
      }
    }
  }
}

// Rows that arrive block after block give the groups of all of them at once:
// first-seen order across blocks and the threads' ranges within a block,
// each group's rows in input order, null and missing keys in one group,
// numbers and texts apart. A group of rows that are neither objects nor null
// needs the whole rows, which the blocks no longer have.
TEST(GroupBlocks, GiveTheGroupsOfAllRowsAtOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::vector<MapExpr> items;
  };
  std::vector<Case> cases;
  cases.push_back({"few groups, some columns read", {"a"},
                   {column("i"), assign("s", call("SUM", {path("n.x")})), assign("c", call("count", {path("b")}))}});
  cases.push_back({"two keys, one often missing", {"a", "d"}, {column("i"), column("c")}});
  cases.push_back({"a nested key and a nested column", {"n.x"}, {column("n"), assign("x", path("n.x"))}});
  cases.push_back({"every row its own group", {"i"}, {column("a")}});
  cases.push_back({"one group of every row", {"missing"}, {column("i")}});
  // The item is a literal, so the group's size and contents make no difference to its value.
  cases.push_back({"an item that reads no column", {"b"}, {assign("one", {Expression::Literal{Value(1)}})}});
  cases.push_back({"keys only", {"b", "n"}, {}});
  // Items that are all SUM or COUNT of one column keep totals instead of the
  // column: members of every kind, objects (a view that is an object) and
  // missing columns (no view at all).
  cases.push_back({"sums and counts only", {"a"},
                   {assign("s", call("SUM", {path("c")})), assign("k", call("count", {path("c")})),
                    assign("o", call("COUNT", {path("n")})), assign("t", call("Sum", {path("n")})),
                    assign("m", call("COUNT", {path("missing")})), assign("u", call("SUM", {path("missing")})),
                    assign("i", call("SUM", {path("i")}))}});
  // The next three cases each depart from that form in one way: a path that goes on into a column,
  // a second argument, and another function.
  cases.push_back({"a sum of a path into a column", {"a"}, {assign("s", call("SUM", {path("n.x")}))}});
  cases.push_back({"a count of two columns", {"a"}, {assign("k", call("COUNT", {path("c"), path("b")}))}});
  cases.push_back({"a length of a column", {"a"}, {assign("l", call("LEN", {path("c")}))}});
  for (bool objects_only : {false, true}) {
    for (std::size_t count : {0, 1, 5, 31, 200, 1000}) {
      std::vector<Value> rows = testing::varied_rows(count, static_cast<std::uint32_t>(count) + 11);
      if (objects_only) std::erase_if(rows, [](const Value& row) { return !row.is_object(); });
      // Taken after the rows are filtered, so it holds on the objects_only pass. It also holds for
      // no rows, where all_of is true and a result is expected.
      const bool only_objects_and_nulls =
          std::all_of(rows.begin(), rows.end(), [](const Value& row) { return row.is_object() || row.is_null(); });
      for (const Case& c : cases) {
        Statement::GroupBy statement{c.keys, c.items};
        // Grouping in blocks is only for statements that groups_in_blocks accepts. An assertion is
        // used because nothing after it would mean anything for another statement.
        ASSERT_TRUE(groups_in_blocks(statement));
        SourceStack stack;
        std::string plain = to_json(Value(group_rows(rows, statement, "q.vl", stack, RowParallelism{})));
        // The sizes run from a block for each row to one larger than the longest input of 1000
        // rows, which puts everything into a single block.
        for (std::size_t block : {1, 7, 64, 100000}) {
          for (std::size_t threads : {1, 2, 3, 7}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(rows.size()) + " rows, blocks of " +
                         std::to_string(block) + ", " + std::to_string(threads) + " threads");
            const RowParallelism parallelism{threads, 2};
            // A new state for each combination, since it gathers groups over all the blocks that
            // follow.
            GroupBlocks blocks = start_group_blocks(statement);
            // With no rows the body never runs, and finishing directly after starting must give
            // the plain path's empty result.
            for (std::size_t begin = 0; begin < rows.size(); begin += block) {
              // The block's pieces, one per thread, each taken on a thread.
              const std::size_t end = std::min(rows.size(), begin + block);
              std::vector<std::vector<Value>> parts(threads);
              // Splits the block into runs of neighbouring rows. For 7 rows and 3 threads the
              // offsets 0 to 6 go to parts 0,0,0,1,1,2,2; a block of one row fills part 0 and
              // leaves the others empty. The rows are copied because the parts are used up below.
              for (std::size_t r = begin; r < end; ++r) parts[(r - begin) * threads / (end - begin)].push_back(rows[r]);
              std::vector<GroupPiece> pieces(threads);
              // Each call has a part and a piece of its own; only blocks is shared between the
              // threads.
              run_indexed(threads, threads, [&](std::size_t p) { take_group_piece(blocks, parts[p], pieces[p]); });
              // Taking a piece must consume its rows. This is why a group that needs its whole
              // rows cannot be finished later.
              for (const std::vector<Value>& part : parts) EXPECT_TRUE(part.empty());
              // The pieces are in the order of the rows, and blocks are added one after another,
              // which is what first-seen order rests on.
              add_group_pieces(blocks, pieces);
            }
            std::optional<std::vector<Value>> output = finish_group_blocks(blocks, "q.vl", stack, parallelism);
            // Only an assignment can ask for the whole rows. The keys-only case has none, so it
            // must give a result even when some rows are numbers or texts: they simply join the
            // null group.
            const bool needs_rows = !only_objects_and_nulls && std::any_of(c.items.begin(), c.items.end(), [](const MapExpr& item) {
              return std::holds_alternative<MapExpr::Assignment>(item.item);
            });
            EXPECT_EQ(output.has_value(), !needs_rows);
            // Without a result there is nothing to compare; that it is absent was the check above.
            if (output) {
              EXPECT_EQ(to_json(Value(std::move(*output))), plain);
            }
          }
        }
      }
    }
  }
}

// Rows given as columns, cut into pieces, give the groups of the rows
// themselves: every row has every member (null where varied_rows left one
// out), and key paths go on into the values of a column (n.x).
TEST(GroupBlocks, ColumnsGiveTheGroupsOfTheirRows) {
  // The names must stay sorted, because from_sorted_members below takes the members in this order.
  // The same list later names the columns by position.
  const std::vector<std::string> names = {"a", "b", "c", "d", "i", "n"};
  std::vector<Value> rows;
  for (const Value& row : testing::varied_rows(600, 5)) {
    // Columns can only describe rows that have members, so the other rows are left out.
    if (!row.is_object()) continue;
    std::vector<Member> members;
    for (const std::string& name : names) {
      // find gives a null pointer for a missing member, which becomes an explicit null value here.
      const Value* value = row.as_object().find(name);
      members.push_back({Key(name), value != nullptr ? *value : Value()});
    }
    rows.emplace_back(Object::from_sorted_members(std::move(members)));
  }
  // Between them these cover plain columns, totals of columns, keys that go one or two steps into
  // n, a key and items naming no column at all, and a statement with keys only.
  const std::vector<Statement::GroupBy> statements = {
      {{"a"}, {column("i"), assign("s", call("SUM", {path("n.x")})), assign("c", call("COUNT", {path("b")}))}},
      {{"a"}, {assign("s", call("SUM", {path("c")})), assign("c", call("COUNT", {path("b")})),
               assign("o", call("COUNT", {path("n")})), assign("m", call("COUNT", {path("missing")}))}},
      {{"n.x", "b"}, {assign("x", path("n")), assign("m", path("missing"))}},
      {{"missing", "n.x.y"}, {column("a")}},
      {{"d"}, {}},
  };
  for (const Statement::GroupBy& statement : statements) {
    SourceStack stack;
    std::string plain = to_json(Value(group_rows(rows, statement, "q.vl", stack, RowParallelism{})));
    // 1000 is more than the 600 rows asked for, so the last size gives one piece with everything
    // in it.
    for (std::size_t piece_rows : {1, 7, 1000}) {
      // front() needs a key to be there, so each statement in the list must have at least one.
      SCOPED_TRACE(statement.keys.front() + ", pieces of " + std::to_string(piece_rows));
      GroupBlocks blocks = start_group_blocks(statement);
      std::vector<GroupPiece> pieces;
      for (std::size_t begin = 0; begin < rows.size(); begin += piece_rows) {
        const std::size_t end = std::min(rows.size(), begin + piece_rows);
        std::vector<Array> columns(names.size());
        // columns[n] belongs to names[n]. Every row was given all six names above, so find always
        // has a value to return here.
        for (std::size_t n = 0; n < names.size(); ++n)
          for (std::size_t r = begin; r < end; ++r) columns[n].push_back(*rows[r].as_object().find(names[n]));
        // The new piece is filled in place through the reference that emplace_back returns, which
        // is used only in this call, before the vector grows again.
        take_group_columns(blocks, names, columns, end - begin, pieces.emplace_back());
      }
      // All pieces go in with one call, in row order, while the test above adds them block by
      // block.
      add_group_pieces(blocks, pieces);
      std::optional<std::vector<Value>> output = finish_group_blocks(blocks, "q.vl", stack, RowParallelism{});
      // Every row is an object, so no group can need its whole rows and a result must be there.
      ASSERT_TRUE(output.has_value());
      EXPECT_EQ(to_json(Value(std::move(*output))), plain);
    }
  }
}

// A float sum depends on the order of its terms: the totals that replace a
// SUM's column add each group's terms in input order, across pieces and
// blocks, as the sum over the whole column does.
TEST(GroupBlocks, FoldedSumsAddTheirTermsInInputOrder) {
  // In double arithmetic 1e16 + 1.0 rounds back to 1e16. Added in the order 1e16, 1.0, -1e16 the
  // sum is 0, but 1e16, -1e16, 1.0 gives 1. A text that is no number and a null are mixed in as
  // well.
  const std::vector<Value> amounts = {Value("1e16"), Value(1.0), Value("-1e16"), Value("0.1"), Value(0.7),
                                      Value("3.3"), Value(-2.5e-3), Value("1e-17"), Value("x"), Value()};
  // The generator's sequence for a given seed is set by the C++ standard, and the values are
  // reduced with % alone, so every run gets the same rows.
  std::mt19937 random(7);
  std::vector<Value> rows;
  for (std::size_t i = 0; i < 500; ++i) {
    Object row;
    row.set("g", Value(static_cast<std::int64_t>(random() % 3)));
    row.set("amount", amounts[random() % amounts.size()]);
    rows.emplace_back(std::move(row));
  }
  const Statement::GroupBy statement{{"g"}, {assign("total", call("SUM", {path("amount")}))}};
  SourceStack stack;
  const std::string plain = to_json(Value(group_rows(rows, statement, "q.vl", stack, RowParallelism{})));
  // Proves that the data can show a wrong order. If each group had the same sum in both
  // directions, the comparisons below would pass whatever order the terms were added in.
  bool order_matters = false;
  for (std::int64_t g = 0; g < 3; ++g) {
    Array terms;
    // Collects the group's terms in input order; the key is matched by its JSON text, which for 0,
    // 1 and 2 is the same as to_string.
    for (const Value& row : rows)
      if (to_json(*row.as_object().find("g")) == std::to_string(g)) terms.push_back(*row.as_object().find("amount"));
    // Has to be built before the next line moves the terms away.
    Array backwards(terms.rbegin(), terms.rend());
    // sum_value takes a list of arguments, so the column is wrapped as the only one.
    const Value forwards_sum[] = {Value(std::move(terms))};
    const Value backwards_sum[] = {Value(std::move(backwards))};
    order_matters |= to_json(sum_value(forwards_sum)) != to_json(sum_value(backwards_sum));
  }
  ASSERT_TRUE(order_matters) << "some sum must depend on the order of its terms";
  for (std::size_t block : {1, 3, 64, 1000}) {
    SCOPED_TRACE("blocks of " + std::to_string(block));
    GroupBlocks blocks = start_group_blocks(statement);
    for (std::size_t begin = 0; begin < rows.size(); begin += block) {
      const std::size_t end = std::min(rows.size(), begin + block);
      std::vector<GroupPiece> pieces(2);
      // The block is cut in the middle. For a block of one row the middle equals begin, so the
      // first piece is empty and the second holds the row.
      std::vector<Value> first(rows.begin() + begin, rows.begin() + (begin + end) / 2);
      std::vector<Value> second(rows.begin() + (begin + end) / 2, rows.begin() + end);
      // The earlier half must go into pieces[0], or the terms would be added out of input order.
      take_group_piece(blocks, first, pieces[0]);
      take_group_piece(blocks, second, pieces[1]);
      add_group_pieces(blocks, pieces);
    }
    std::optional<std::vector<Value>> output = finish_group_blocks(blocks, "q.vl", stack, RowParallelism{});
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(to_json(Value(std::move(*output))), plain);
  }
}

// Runs the statement as a stage after a source, to check the rows and also the column names the
// pipeline reports.
TEST(GroupBy, RunsInsideThePipeline) {
  SourceStack stack;
  // The source is a literal array whose three elements are the rows. COUNT gets g as a column, so
  // group b counts ["b","b"] as 2 and group a counts 1.
  Query query{{{Statement::Source{{{Expression::Literal{json(R"([{"g":"b","n":1},{"g":"a","n":2},{"g":"b","n":3}])")}}}}},
               {Statement::GroupBy{{"g"}, {assign("$", {Expression::Function{"COUNT", {path("g")}}}), column("n")}}}}};
  Result<QueryResult> result = execute_pipeline_with_stack(query, "q.vl", stack);
  ASSERT_TRUE(result);
  EXPECT_EQ(to_json(Value(result->rows)), R"([{"$":2,"g":"b","n":[1,3]},{"$":1,"g":"a","n":[2]}])");
  // The key column g is listed together with the two items, although no item names it.
  EXPECT_EQ(columns_from_descriptor(result->keys), (std::vector<std::string>{"$", "g", "n"}));
}

}  // namespace
}  // namespace vorlent
