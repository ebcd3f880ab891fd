#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorlent/json.hpp"
#include "vorlent/result.hpp"

namespace vorlent {
namespace {

std::vector<Value> rows_of(std::string_view json_array) { return parse_json(json_array).value().as_array(); }

// The schema as text: "." a leaf, "{name:...,...}" an object node with its
// entries sorted, "-" an absent root.
std::string render(const KeyDescriptor& descriptor) {
  if (!descriptor.children) return ".";
  std::vector<std::string> entries;
  for (const auto& [name, child] : *descriptor.children) entries.push_back(name + ":" + render(child));
  std::sort(entries.begin(), entries.end());
  std::string out = "{";
  for (const std::string& entry : entries) out += (out.size() > 1 ? "," : "") + entry;
  return out + "}";
}

std::string render_root(const KeyDescriptor& root) { return root.children ? render(root) : "-"; }

struct SchemaCase {
  const char* rows;
  const char* schema;
  std::vector<std::string> columns;
};

class ResultSchema : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(ResultSchema, BuildsSchemaAndColumns) {
  QueryResult result = QueryResult::make(rows_of(GetParam().rows));
  EXPECT_EQ(render_root(result.keys), GetParam().schema);
  EXPECT_EQ(columns_from_descriptor(result.keys), GetParam().columns);
}

// Rows are merged in order, yet the schema is the same for any order: SORT_BY
// relies on that to keep it.
TEST_P(ResultSchema, DoesNotDependOnRowOrder) {
  std::vector<Value> rows = rows_of(GetParam().rows);
  std::reverse(rows.begin(), rows.end());
  QueryResult reversed = QueryResult::make(rows);
  EXPECT_EQ(render_root(reversed.keys), GetParam().schema);
  EXPECT_EQ(columns_from_descriptor(reversed.keys), GetParam().columns);
  std::rotate(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(rows.size() / 2), rows.end());
  EXPECT_EQ(render_root(QueryResult::make(std::move(rows)).keys), GetParam().schema);
}

// Chunks as small as one row, schemas built side by side and joined: the
// same schema as the one pass, wherever a name turns into a leaf.
TEST_P(ResultSchema, ChunkedBuildGivesTheSameSchema) {
  for (std::size_t rows_per_chunk : {1, 2, 3}) {
    for (std::size_t threads : {1, 2, 4}) {
      SCOPED_TRACE(std::to_string(rows_per_chunk) + " rows per chunk on " + std::to_string(threads) + " threads");
      QueryResult result = QueryResult::make(rows_of(GetParam().rows), rows_per_chunk, threads);
      EXPECT_EQ(render_root(result.keys), GetParam().schema);
      EXPECT_EQ(columns_from_descriptor(result.keys), GetParam().columns);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ResultSchema,
    ::testing::Values(
        SchemaCase{"[]", "-", {}},
        SchemaCase{R"([1,"x",[{"a":1}],null,true])", "-", {}},
        SchemaCase{"[{},{}]", "-", {}},
        SchemaCase{R"([{},{"b":1}])", "{b:.}", {"b"}},
        SchemaCase{R"([{"a":1},5,{"c":2}])", "{a:.,c:.}", {"a", "c"}},
        SchemaCase{R"([{"b":1,"B":2,"_x":3,"aa":4,"a":5,"\u00e9":6}])", "{B:.,_x:.,a:.,aa:.,b:.,\xc3\xa9:.}",
                   {"B", "_x", "a", "aa", "b", "\xc3\xa9"}},
        SchemaCase{R"([{"a":{"x":1}},{"a":{"y":2}}])", "{a:{x:.,y:.}}", {"a"}},
        SchemaCase{R"([{"a":{"x":1}},{"a":3},{"a":{"z":1}}])", "{a:.}", {"a"}},
        SchemaCase{R"([{"a":3},{"a":{"x":1}}])", "{a:.}", {"a"}},
        SchemaCase{R"([{"a":{}}])", "{a:{}}", {"a"}},
        SchemaCase{R"([{"a":{}},{"a":{}}])", "{a:{}}", {"a"}},
        SchemaCase{R"([{"a":[{"x":1}],"b":{"c":{"d":null}}}])", "{a:.,b:{c:{d:.}}}", {"a", "b"}},
        // Rows sharing their names: leaves let later rows be skipped, object
        // members must still be merged.
        SchemaCase{R"([{"a":1,"b":2},{"a":1,"b":2},{"a":{"x":1},"b":2}])", "{a:.,b:.}", {"a", "b"}},
        SchemaCase{R"([{"a":{"x":1}},{"a":{"y":1}},{"a":{"z":1}}])", "{a:{x:.,y:.,z:.}}", {"a"}},
        SchemaCase{R"([{"a":1},{"a":1,"b":{"x":1}},{"a":1},{"a":1,"b":{"y":2}},{"a":2}])", "{a:.,b:{x:.,y:.}}",
                   {"a", "b"}},
        SchemaCase{R"([{"a":1},{"b":1},{"a":{"x":1}},{"c":1}])", "{a:.,b:.,c:.}", {"a", "b", "c"}},
        SchemaCase{R"([{"a_long_member_name_1":1},{"a_long_member_name_1":2},{"a_long_member_name_2":{}}])",
                   "{a_long_member_name_1:.,a_long_member_name_2:{}}",
                   {"a_long_member_name_1", "a_long_member_name_2"}}));

TEST(KeyDescriptor, FromValueLooksIntoObjectsOnly) {
  EXPECT_EQ(render(KeyDescriptor::from_value(Value(5))), ".");
  EXPECT_EQ(render(KeyDescriptor::from_value(parse_json(R"([{"a":1}])").value())), ".");
  EXPECT_EQ(render(KeyDescriptor::from_value(parse_json(R"({"a":{"b":{}},"c":[]})").value())), "{a:{b:{}},c:.}");
}

TEST(KeyDescriptor, MergeValueMatchesRowByRowMerging) {
  KeyDescriptor::Children children;
  for (const Value& row : rows_of(R"([{"a":{"x":1}},7,{"a":{"y":{"z":1}}},{"a":{"y":2}},{"b":{}}])"))
    KeyDescriptor::merge_value(children, row);
  KeyDescriptor root;
  root.children = std::make_unique<KeyDescriptor::Children>(std::move(children));
  EXPECT_EQ(render(root), "{a:{x:.,y:.},b:{}}");
}

// Many rows of a settled shape, with a nested object whose members differ
// from chunk to chunk and names that turn into leaves late or early.
TEST(QueryResult, ChunkedBuildMatchesOnePassOverManyRows) {
  std::vector<Value> rows;
  for (int i = 0; i < 1000; ++i) {
    std::string nested = R"({"id":)" + std::to_string(i) + R"(,"n":{"k)" + std::to_string(i % 37) + R"(":{"d":1}})";
    if (i == 998) nested += R"(,"late":5)";
    else if (i % 100 == 0) nested += R"(,"late":{"x":1})";
    if (i == 3) nested += R"(,"early":[1])";
    else if (i % 10 == 0) nested += R"(,"early":{"y":{}})";
    rows.push_back(parse_json(nested + "}").value());
  }
  rows.emplace_back(7);
  const std::string one_pass = render_root(QueryResult::make(rows, rows.size(), 1).keys);
  EXPECT_NE(one_pass.find("early:.,id:.,late:.,n:{k0:{d:.},"), std::string::npos) << one_pass;
  for (std::size_t rows_per_chunk : {1, 7, 64, 999, 5000}) {
    SCOPED_TRACE(rows_per_chunk);
    EXPECT_EQ(render_root(QueryResult::make(rows, rows_per_chunk, 3).keys), one_pass);
  }
}

// Rows from one header share its key texts; a row whose names only look the
// same (same length, one byte apart) is still merged.
TEST(QueryResult, RowsSharingKeyTextsStillMergeOtherNames) {
  const Key shared_a("a_member_name_longer_than_inline"), shared_b("b_member_name_longer_than_inline");
  std::vector<Value> rows;
  for (int i = 0; i < 3; ++i) {
    Object row;
    row.push_back_sorted(shared_a, Value(i));
    row.push_back_sorted(shared_b, Value(i));
    rows.emplace_back(std::move(row));
  }
  Object other;
  other.push_back_sorted(shared_a, Value(1));
  other.push_back_sorted(Key("b_member_name_longer_than_inlinf"), Value::empty_object());
  rows.emplace_back(std::move(other));
  EXPECT_EQ(render_root(QueryResult::make(std::move(rows)).keys),
            "{a_member_name_longer_than_inline:.,b_member_name_longer_than_inline:."
            ",b_member_name_longer_than_inlinf:{}}");
}

TEST(QueryResult, KeepsRowsUnchanged) {
  std::vector<Value> rows = rows_of(R"([{"b":1,"a":[2]},null,"t"])");
  std::vector<Value> expected = rows;
  EXPECT_EQ(QueryResult::make(std::move(rows)).rows, expected);
}

}  // namespace
}  // namespace vorlent
