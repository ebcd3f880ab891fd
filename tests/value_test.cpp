#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "vorlent/json.hpp"
#include "vorlent/value.hpp"

namespace vorlent {
namespace {

TEST(ValueNumbers, NonNegativeIntegersAreUnsignedAndNonFiniteIsNull) {
  EXPECT_TRUE(Value(0).is_unsigned());
  EXPECT_TRUE(Value(std::int64_t{5}).is_unsigned());
  EXPECT_TRUE(Value(-5).is_signed());
  EXPECT_TRUE(Value(std::numeric_limits<double>::infinity()).is_null());
  EXPECT_TRUE(Value(std::nan("")).is_null());
  EXPECT_TRUE(Value(1.0).is_float());
}

struct DoubleCase {
  double value;
  const char* text;
  friend void PrintTo(const DoubleCase& c, std::ostream* os) { *os << c.text; }
};

class DoubleText : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleText, WritesShortestRoundTripForm) {
  EXPECT_EQ(to_json(Value(GetParam().value)), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Forms, DoubleText,
                         ::testing::Values(DoubleCase{0.0, "0.0"}, DoubleCase{-0.0, "-0.0"}, DoubleCase{1.0, "1.0"},
                                           DoubleCase{100.0, "100.0"}, DoubleCase{1e15, "1000000000000000.0"},
                                           DoubleCase{1e16, "1e+16"}, DoubleCase{0.00001, "0.00001"},
                                           DoubleCase{0.000001, "1e-6"}, DoubleCase{1.5e-7, "1.5e-7"},
                                           DoubleCase{5e-324, "5e-324"},
                                           DoubleCase{1.7976931348623157e308, "1.7976931348623157e+308"},
                                           DoubleCase{0.30000000000000004, "0.30000000000000004"},
                                           DoubleCase{-2.5, "-2.5"}, DoubleCase{123456.789, "123456.789"},
                                           DoubleCase{2e300, "2e+300"},
                                           DoubleCase{1.8446744073709552e19, "1.8446744073709552e+19"}));

TEST(JsonWriter, EscapesExactlyTheControlsQuoteAndBackslash) {
  std::string controls;
  for (char c = 0; c < 0x20; ++c) controls.push_back(c);
  EXPECT_EQ(to_json(Value(controls)),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\"");
  EXPECT_EQ(to_json(Value("a\"b\\c/d\x7f\xc3\xa9")), "\"a\\\"b\\\\c/d\x7f\xc3\xa9\"");
}

TEST(JsonWriter, IntegerExtremesAndContainers) {
  EXPECT_EQ(to_json(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(to_json(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  Object o;
  o.set("b", Value(1));
  o.set("a", Value(Array{Value(), Value(true), Value("x")}));
  o.set("", Value(Object{}));
  EXPECT_EQ(to_json(Value(std::move(o))), R"({"":{},"a":[null,true,"x"],"b":1})");
}

TEST(ValueText, InlineAndSharedTextsBehaveAlike) {
  for (std::size_t n : {0, 1, 13, 14, 15, 100}) {
    std::string text(n, 'x');
    Value a(text);
    Value b = a;
    EXPECT_EQ(a.as_text(), text);
    EXPECT_EQ(b.as_text(), text);
    Value c(std::move(a));
    EXPECT_EQ(c.as_text(), text);
    EXPECT_TRUE(a.is_null());
  }
}

TEST(ValueObject, KeysStaySortedByBytesAndLastWriteWins) {
  Object o;
  o.set("b", 1);
  o.set("B", 2);
  o.set("aa", 3);
  o.set("a", 4);
  o.set("\xc3\xa9", 5);
  o.set("b", 6);
  std::vector<std::string> keys;
  for (const auto& m : o) keys.emplace_back(m.key.view());
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "aa", "b", "\xc3\xa9"}));
  EXPECT_EQ(o.find("b")->as_unsigned(), 6u);
  std::vector<Member> members;
  members.push_back({"k", 1});
  members.push_back({"j", 2});
  members.push_back({"k", 3});
  EXPECT_EQ(to_json(Value(Object::from_members(std::move(members)))), R"({"j":2,"k":3})");
}

TEST(ValueCopies, WritesThroughOneCopyLeaveTheOthersAlone) {
  Value a(Array{Value(1), Value(Object{})});
  Value b = a;
  b.array_mut().push_back(Value(2));
  b.array_mut()[1].object_mut().set("x", 1);
  EXPECT_EQ(to_json(a), "[1,{}]");
  EXPECT_EQ(to_json(b), R"([1,{"x":1},2])");
}

TEST(ValueCopies, SharedAcrossThreads) {
  Value shared(Array(1000, Value(std::string(40, 'x'))));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        Value copy = shared;
        Value element = copy.as_array()[static_cast<std::size_t>(i)];
        ASSERT_EQ(element.as_text().size(), 40u);
      }
    });
  for (auto& t : threads) t.join();
}

TEST(ValueEquality, FollowsTheLanguage) {
  EXPECT_FALSE(Value(1) == Value(1.0));
  EXPECT_TRUE(Value(0.0) == Value(-0.0));
  EXPECT_TRUE(Value(1) == Value(std::uint64_t{1}));
  EXPECT_FALSE(Value("1") == Value(1));
  EXPECT_FALSE(Value() == Value(false));
  EXPECT_TRUE(*parse_json(R"({"a":[1,{"b":null}]})") == *parse_json(R"({ "a" : [1, {"b": null}] })"));
  EXPECT_FALSE(*parse_json(R"({"a":1})") == *parse_json(R"({"a":1,"b":2})"));
  EXPECT_FALSE(*parse_json("[1,2]") == *parse_json("[2,1]"));
}

TEST(JsonReader, NumberKinds) {
  auto read = [](const char* text) { return *parse_json(text); };
  EXPECT_TRUE(read("18446744073709551615").is_unsigned());
  EXPECT_TRUE(read("18446744073709551616").is_float());
  EXPECT_TRUE(read("-9223372036854775808").is_signed());
  EXPECT_TRUE(read("-9223372036854775809").is_float());
  EXPECT_TRUE(read("-0").is_unsigned());
  EXPECT_EQ(read("-0").as_unsigned(), 0u);
  EXPECT_TRUE(read("-0.0").is_float());
  EXPECT_TRUE(read("1e2").is_float());
  EXPECT_EQ(read("1e-400").as_float(), 0.0);
  EXPECT_FALSE(parse_json("1e400").has_value());
  EXPECT_FALSE(parse_json("-1e400").has_value());
}

TEST(JsonReader, RefusesWhatStrictJsonRefuses) {
  for (const char* text : {"", " ", "[1,]", "{\"a\":1,}", "01", "-", "1.", ".5", "+1", "[1] x", "\"a", "'a'",
                           "{a:1}", "[1 2]", "// c\n1", "\"\x01\"", "\"\xff\"", "\"\\ud800\"", "\"\\udc00\"",
                           "\"\\x\"", "nul", "NaN", "\xef\xbb\xbf[]", "1 2", "\f1"}) {
    EXPECT_FALSE(parse_json(text).has_value()) << text;
  }
}

TEST(JsonReader, ReadsStringsAndSpace) {
  auto v = parse_json(" \t\r\n[\"a\\u00e9\\ud83d\\ude00\\n\", \"\xc3\xa9\"] \n");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->as_array()[0].as_text(), "a\xc3\xa9\xf0\x9f\x98\x80\n");
  EXPECT_EQ(v->as_array()[1].as_text(), "\xc3\xa9");
}

TEST(JsonReader, DuplicateKeysKeepTheLastValue) {
  EXPECT_EQ(to_json(*parse_json(R"({"b":1,"a":2,"b":3})")), R"({"a":2,"b":3})");
}

TEST(JsonReader, NestingLimit) {
  auto nested = [](int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); };
  EXPECT_TRUE(parse_json(nested(128)).has_value());
  EXPECT_FALSE(parse_json(nested(129)).has_value());
  EXPECT_FALSE(parse_json(nested(100000)).has_value());
  std::string objects;
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  objects += "1" + std::string(129, '}');
  EXPECT_FALSE(parse_json(objects).has_value());
}

TEST(JsonReader, ErrorsSayWhereTheyAre) {
  auto v = parse_json("[1,\n  x]");
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().message(), "expected value at line 2 column 3");
  auto trailing = parse_json("[1] x");
  EXPECT_EQ(trailing.error().message(), "trailing characters at line 1 column 5");
}

TEST(JsonRoundTrip, WriterOutputReadsBackEqual) {
  const char* text = R"({"a":[1,-2,3.5,"x\"y",true,false,null,{"z":[]}],"b":1e+100,"c":-0.0})";
  auto v = parse_json(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(to_json(*v), text);
}

}  // namespace
}  // namespace vorlent
