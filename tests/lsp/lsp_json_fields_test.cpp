/*
 * Reads small JSON texts into the local struct Sample and checks either the stored values or the
 * exact text of the error. read() parses the text and passes it to read_json_struct, which is told
 * about a struct by the json_fields overload taking that struct's type tag. Sample nests Item
 * through its items array, so error paths that go through an array index, such as `items.1.name`,
 * are covered too.
 */
#include <gtest/gtest.h>
#include <string>

#include "json_fields.hpp"
#include "vorlent/json.hpp"

namespace vorlent::lsp {
namespace {

struct Item {
  Value name;
};
constexpr auto json_fields(std::type_identity<Item>) {
  return std::tuple{required_field("name", &Item::name, JsonKind::Text)};
}

constexpr std::string_view kModes[] = {"a", "b"};

// Required members are plain values, optional ones are std::optional, so an absent member and a
// null one both end up as an empty optional.
struct Sample {
  std::int32_t small = 0;
  std::uint32_t count = 0;
  std::optional<std::int64_t> big;
  std::optional<Value> id;
  std::optional<Value> mode;
  std::optional<std::vector<Item>> items;
  std::optional<Uri> where;
};
constexpr auto json_fields(std::type_identity<Sample>) {
  // The order of this tuple, not the order of members in the JSON text, decides which mismatch is
  // reported when there are several.
  return std::tuple{required_field("small", &Sample::small, JsonKind::Int32),
                    required_field("count", &Sample::count, JsonKind::UInt32),
                    optional_field("big", &Sample::big, JsonKind::Integer),
                    optional_field("id", &Sample::id, JsonKind::IntegerOrText),
                    optional_field("mode", &Sample::mode, JsonKind::Text, kModes),
                    optional_field("items", &Sample::items, JsonKind::StructArray),
                    optional_field("where", &Sample::where, JsonKind::Uri)};
}

// The parse result is dereferenced unchecked, so the text must be valid JSON; what can come back
// as an error is a mismatch with Sample.
Result<Sample> read(std::string_view json) { return read_json_struct<Sample>(*parse_json(json)); }

TEST(JsonFields, ReadsEveryKindAtItsBounds) {
  auto sample = read(R"({"small":-2147483648,"count":4294967295,"big":9223372036854775807,"id":"7","mode":"b",)"
                     R"("items":[{"name":"x"},{"name":"y","extra":1}],"where":"file:///w/a%7eb"})");
  ASSERT_TRUE(sample) << sample.error().message();
  EXPECT_EQ(sample->small, INT32_MIN);
  EXPECT_EQ(sample->count, UINT32_MAX);
  EXPECT_EQ(sample->big, INT64_MAX);
  // The text "7" stays text: a field that takes an integer or a string does not convert between
  // them.
  EXPECT_EQ(sample->id->as_text(), "7");
  EXPECT_EQ(sample->mode->as_text(), "b");
  ASSERT_EQ(sample->items->size(), 2u);
  EXPECT_EQ((*sample->items)[1].name.as_text(), "y");
  // The escape %7e in the input comes out as ~, because a Uri holds the normalised text.
  EXPECT_EQ(sample->where->text, "file:///w/a~b");

  // Optional members may be absent or null; required ones only absent is
  // missing, null is of the wrong kind.
  auto bare = read(R"({"small":2147483647,"count":0,"big":null,"id":null,"mode":null,"items":null,"where":null})");
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_EQ(bare->small, INT32_MAX);
  EXPECT_FALSE(bare->big || bare->id || bare->mode || bare->items || bare->where);
}

TEST(JsonFields, TheFirstMismatchInFieldOrderSaysWhereAndWhat) {
  struct Case {
    std::string json;
    std::string message;
  };
  // A value of the wrong JSON kind is an `invalid type`, one of the right kind but out of range or
  // not in the list an `invalid value`. So 2147483648, one above INT32_MAX, is a bad value, while
  // 1.0 is a bad type although it is a whole number.
  const Case cases[] = {
      {"[]", "invalid type: expected an object, found an array"},
      {R"({"count":0})", "missing field `small`"},
      {R"({"small":null,"count":0})", "invalid type at `small`: expected a 32-bit integer, found null"},
      // Both wrong: the one listed first is reported.
      {R"({"count":-1,"small":"x"})", "invalid type at `small`: expected a 32-bit integer, found a string"},
      {R"({"small":2147483648,"count":0})", "invalid value at `small`: 2147483648 is not a 32-bit integer"},
      {R"({"small":-2147483649,"count":0})", "invalid value at `small`: -2147483649 is not a 32-bit integer"},
      {R"({"small":0,"count":4294967296})", "invalid value at `count`: 4294967296 is not an unsigned 32-bit integer"},
      {R"({"small":0,"count":1.0})",
       "invalid type at `count`: expected an unsigned 32-bit integer, found a floating-point number"},
      {R"({"small":0,"count":0,"big":9223372036854775808})",
       "invalid value at `big`: 9223372036854775808 is not an integer"},
      {R"({"small":0,"count":0,"id":[]})", "invalid type at `id`: expected an integer or a string, found an array"},
      {R"({"small":0,"count":0,"mode":"c"})", R"(invalid value at `mode`: "c" is not one of "a", "b")"},
      {R"({"small":0,"count":0,"items":{}})", "invalid type at `items`: expected an array, found an object"},
      {R"({"small":0,"count":0,"items":[{"name":"x"},true]})",
       "invalid type at `items.1`: expected an object, found a boolean"},
      {R"({"small":0,"count":0,"items":[{"name":"x"},{}]})", "missing field `items.1.name`"},
      {R"({"small":0,"count":0,"where":"a.vl"})", "invalid value at `where`: relative URL without a base"},
  };
  for (const auto& c : cases) {
    auto sample = read(c.json);
    // error() may be read only after a failure, so an unexpected success ends the test here.
    ASSERT_FALSE(sample) << c.json;
    EXPECT_EQ(sample.error().message(), c.message) << c.json;
  }
}

}  // namespace
}  // namespace vorlent::lsp
