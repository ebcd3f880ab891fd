#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "execution/column_needs.hpp"
#include "temp_dir.hpp"
#include "vorlent/json.hpp"
#include "vorlent/parsing.hpp"
#include "vorlent/pipeline.hpp"
#include "vorlent/query.hpp"
#include "vorlent/result.hpp"

namespace vorlent {
namespace {

Query parse(const std::string& text) {
  Result<Query> query = parse_query(text);
  EXPECT_TRUE(query.has_value()) << text;
  return query ? std::move(*query) : Query{};
}

// "all", or the names joined by commas.
std::string describe(const ColumnSelection& columns) {
  if (columns.is_all()) return "all";
  std::string text;
  for (const std::string& name : *columns.names) text += (text.empty() ? "" : ",") + name;
  return "{" + text + "}";
}

// What is seen of the rows of a SOURCE followed by the given statements.
TEST(ColumnsSeenAfter, SourceRowsFollowedBy) {
  struct Case {
    std::string rest;
    std::string seen;
  };
  const Case cases[] = {
      // The output sees the final rows whole, so rows that reach it keep all.
      {"", "all"},
      {"FILTER EQ(a, 1)", "all"},
      {"SORT_BY a", "all"},
      {"MAP *", "all"},
      // A MAP builds new rows from what its items read.
      {"MAP x = a", "{a}"},
      {"MAP x = a.b.c, y = $.d, z = $.$.e", "{a,d,e}"},
      {"MAP $ = a", "{a}"},
      {"MAP x = 1", "{}"},
      {"MAP x = SUM(a, [b, {k: c}])", "{a,b,c}"},
      {"MAP x = OPEN('other.csv')", "{}"},
      {"MAP x = b, y = b", "{b}"},
      // Whole-row reads.
      {"MAP x = $", "all"},
      {"MAP x = $.$", "all"},
      {"MAP x = GET($, 'a')", "all"},
      {"MAP x = a, y = ZIPROWS(b, $)", "all"},
      {"MAP x = {k: [1, $]}", "all"},
      {"MAP *, x = a", "all"},
      {"MAP x = a, *", "all"},
      // GROUP_BY reads its keys and what its items read of the view.
      {"GROUP_BY k", "{k}"},
      {"GROUP_BY k.j, m MAP t = SUM(a), n = COUNT(a)", "{a,k,m}"},
      {"GROUP_BY k MAP t = COUNT($)", "all"},
      {"GROUP_BY k MAP *", "{k}"},
      {"GROUP_BY k MAP *, n = COUNT(b)", "{b,k}"},
      // Column paths name members as written: "$" is a member there.
      {"GROUP_BY $ MAP n = COUNT(a)", "{$,a}"},
      {"MAP_MANY $", "{$}"},
      {"MAP_MANY $.items INCLUDE $.id", "{$}"},
      {"SORT_BY $.a\nMAP x = b", "{$,b}"},
      {"MAP_MANY items", "{items}"},
      {"MAP_MANY a.items INCLUDE id, p.q", "{a,id,p}"},
      // What passes rows on adds its own reads to what is seen after it.
      {"FILTER EQ(a, 1)\nMAP x = b", "{a,b}"},
      {"FILTER $\nMAP x = a", "all"},
      {"SORT_BY s DESC, t.u\nMAP x = b", "{b,s,t}"},
      {"SORT_BY a.b\nGROUP_BY c", "{a,c}"},
      {"MAP *\nMAP x = b", "{b}"},
      {"MAP x = b\nFILTER c", "{b}"},
      {"MAP y = b\nMAP x = $", "{b}"},
      {"MAP_MANY m\nFILTER z", "{m}"},
      {"MAP_MANY m\nMAP x = $", "{m}"},
      // A later SOURCE drops the rows unread.
      {"SOURCE OPEN('b.csv')", "{}"},
      {"FILTER EQ(a, 1)\nSOURCE OPEN('b.csv')", "{a}"},
  };
  for (const Case& c : cases) {
    Query query = parse("SOURCE OPEN('a.csv')\n" + c.rest + "\n");
    ASSERT_FALSE(query.statements.empty()) << c.rest;
    EXPECT_EQ(describe(columns_seen_after(query).front()), c.seen) << c.rest;
  }
}

TEST(ColumnsSeenAfter, EveryStatement) {
  Query query = parse(
      "SOURCE OPEN('a.csv')\nMAP x = a, y = b\nFILTER x\nGROUP_BY y MAP n = COUNT(z)\nSOURCE OPEN('b.csv')\n"
      "MAP_MANY m INCLUDE i\nSORT_BY k\n");
  std::vector<std::string> seen;
  for (const ColumnSelection& columns : columns_seen_after(query)) seen.push_back(describe(columns));
  EXPECT_EQ(seen, (std::vector<std::string>{"{a,b}", "{x,y,z}", "{y,z}", "{}", "{i,m}", "all", "all"}));
  EXPECT_TRUE(columns_seen_after(Query{}).empty());
}

// The result of a query with and without pruned sources, which must agree in
// every row and in the column list.
struct Outcome {
  std::string text;
};

Outcome run(const Query& query, const std::string& base_path, bool prune) {
  SourceStack stack;
  Result<QueryResult> result = execute_pipeline_with_stack(query, base_path, stack, PipelineOptions{prune});
  if (!result) {
    std::string chain;
    for (const auto& message : result.error().chain()) chain += " <- " + message;
    return {"error" + chain};
  }
  Array columns;
  for (const std::string& column : columns_from_descriptor(result->keys)) columns.emplace_back(column);
  return {to_json(Value(std::move(columns))) + " " + to_json(Value(std::move(result->rows)))};
}

TEST(ColumnPruning, SameResultAsFullRows) {
  testing::TempDir dir;
  dir.write("d.csv",
            "id,cat,amount,note,nested,items,$\n"
            "1,x,10,\"a, b\",n1,i1,d1\n"
            "2,y,5,\xC3\xA9,n2,i2,d2\n"
            "3,x,7,,n3,i3,d3\n");
  dir.write("e.csv", "id,cat\n9,z\n");
  // Faults in a column that the queries below never read: the load still
  // fails, and the statement gets the one null row of a failed OPEN.
  dir.write("bad-utf8.csv", "id,cat,note\n1,x,ok\n2,y,\xFF\n");
  dir.write("bad-count.csv", "id,cat,note\n1,x,ok\n2,y\n");
  dir.write("nested.vl", "SOURCE OPEN('d.csv')\n");
  std::string base = dir.file("q.vl");
  const std::string queries[] = {
      "SOURCE OPEN('d.csv')\nGROUP_BY cat MAP total = SUM(amount), n = COUNT(amount)\n",
      "SOURCE open('d.csv'), Post('e.csv'), PUT({src: 'd.csv'})\nGROUP_BY cat MAP ids = CONCAT(id)\n",
      "SOURCE OPEN('d.csv', OPEN('e.csv'))\nMAP x = amount\n",
      "SOURCE OPEN('d.csv')\nMAP x = cat, y = AT([amount], 0)\n",
      "SOURCE OPEN('d.csv')\nFILTER EQ(cat, 'x')\nMAP x = note\n",
      "SOURCE OPEN('d.csv')\nSORT_BY amount DESC\nMAP id = id\n",
      "SOURCE OPEN('d.csv')\nMAP <{parallel: 2}> x = id\n",
      "SOURCE OPEN('d.csv')\nMAP x = 1\n",
      "SOURCE OPEN('d.csv')\nMAP *, x = 1\nGROUP_BY cat MAP n = CONCAT(note)\n",
      "SOURCE OPEN('d.csv')\nMAP x = [{i: id}, {c: cat}], y = {z: amount}\nMAP_MANY x INCLUDE y.z\n",
      "SOURCE OPEN('d.csv')\nMAP_MANY missing INCLUDE id\n",
      "SOURCE OPEN('d.csv')\nGROUP_BY $ MAP n = COUNT(id)\n",
      "SOURCE OPEN('d.csv')\nGROUP_BY cat MAP v = $\n",
      "SOURCE OPEN('d.csv')\nMAP x = $\n",
      "SOURCE OPEN('d.csv')\nSOURCE OPEN('e.csv')\n",
      "SOURCE OPEN('nested.vl')\nGROUP_BY cat\n",
      "SOURCE OPEN('missing.csv')\nGROUP_BY cat\n",
      "SOURCE OPEN('bad-utf8.csv')\nGROUP_BY cat MAP ids = CONCAT(id)\n",
      "SOURCE OPEN('bad-count.csv')\nGROUP_BY cat MAP ids = CONCAT(id)\n",
      "SOURCE OPEN('d.csv'), OPEN('bad-utf8.csv')\nMAP x = id\n",
      "SOURCE OPEN()\nMAP x = id\n",
  };
  for (const std::string& text : queries) {
    Query query = parse(text);
    Outcome pruned = run(query, base, true);
    EXPECT_EQ(pruned.text, run(query, base, false).text) << text;
    EXPECT_EQ(pruned.text.rfind("error", 0), std::string::npos) << text << pruned.text;
  }
  // The failed loads give null rows, not fewer columns.
  EXPECT_EQ(run(parse("SOURCE OPEN('bad-utf8.csv')\nGROUP_BY cat MAP ids = CONCAT(id)\n"), base, true).text,
            R"(["cat","ids"] [{"cat":null,"ids":""}])");
  EXPECT_EQ(run(parse(queries[0]), base, true).text,
            R"(["cat","n","total"] [{"cat":"x","n":2,"total":17},{"cat":"y","n":1,"total":5}])");
}

// A MAP_MANY failure names the value it found, which pruning keeps whole.
TEST(ColumnPruning, SameFailureAsFullRows) {
  testing::TempDir dir;
  dir.write("d.csv", "id,cat,other\n1,x,y\n");
  Query query = parse("SOURCE OPEN('d.csv')\nMAP_MANY cat INCLUDE id\n");
  std::string base = dir.file("q.vl");
  EXPECT_EQ(run(query, base, true).text, run(query, base, false).text);
  EXPECT_EQ(run(query, base, true).text, "error <- MAP_MANY column 'cat' must be an array, got \"x\"");
}

}  // namespace
}  // namespace vorlent
