/*
 * Checks the JSON value type, its writer and its readers, mostly by comparing the text that
 * to_json gives, so a wrong writer would upset many tests at once. The first tests cover number
 * kinds, copies and objects that share one set of names; the next feed the plain reader valid and
 * broken texts. The chunked and block readers are then held against json::parse_document, which
 * reads the whole text in one go, on hand-made documents and on generated rows with bytes
 * replaced. Tests with threads join them before looking at the shared data again.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <random>
#include <thread>

#include "json/json_reader.hpp"
#include "vorlent/json.hpp"
#include "vorlent/parallel.hpp"
#include "vorlent/value.hpp"

namespace vorlent {
namespace {

// The kind follows the number, not the C++ type it came from: a signed 5 is stored as unsigned,
// and signed is left for negatives. 1.0 stays a float although it is whole, while infinity and
// NaN, which JSON cannot write, become null.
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
  // GoogleTest finds this by argument-dependent lookup and names a failing case by its expected
  // text; without it the parameter would be printed as raw bytes.
  friend void PrintTo(const DoubleCase& c, std::ostream* os) { *os << c.text; }
};

class DoubleText : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleText, WritesShortestRoundTripForm) {
  EXPECT_EQ(to_json(Value(GetParam().value)), GetParam().text);
}

// The values sit on both sides of the switch to exponents: 1e15 is written out and 1e16 is not,
// 0.00001 is written out and 0.000001 is not. Whole numbers keep ".0" so that they read back as
// floats. 5e-324 and 1.7976931348623157e308 are the smallest and largest positive doubles.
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
  // push_back is used because the first character is NUL, at which a string built from a C literal
  // would end.
  for (char c = 0; c < 0x20; ++c) controls.push_back(c);
  EXPECT_EQ(to_json(Value(controls)),
            "\"\\u0000\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b\\u001c\\u001d"
            "\\u001e\\u001f\"");
  // The slash, DEL and bytes beyond ASCII are written as they are.
  EXPECT_EQ(to_json(Value("a\"b\\c/d\x7f\xc3\xa9")), "\"a\\\"b\\\\c/d\x7f\xc3\xa9\"");
}

TEST(JsonWriter, IntegerExtremesAndContainers) {
  EXPECT_EQ(to_json(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(to_json(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
  Object o;
  o.set("b", Value(1));
  o.set("a", Value(Array{Value(), Value(true), Value("x")}));
  o.set("", Value(Object{}));
  // Members come out sorted by name whatever the order of the set calls; the empty name sorts
  // before every other.
  EXPECT_EQ(to_json(Value(std::move(o))), R"({"":{},"a":[null,true,"x"],"b":1})");
}

TEST(ValueText, InlineAndSharedTextsBehaveAlike) {
  // The checks are the same for every length, so they hold wherever the limit between the two ways
  // of storing a text lies.
  for (std::size_t n : {0, 1, 13, 14, 15, 100}) {
    std::string text(n, 'x');
    Value a(text);
    Value b = a;
    EXPECT_EQ(a.as_text(), text);
    EXPECT_EQ(b.as_text(), text);
    Value c(std::move(a));
    EXPECT_EQ(c.as_text(), text);
    // A moved-from value is null, which is more than the standard library promises for its own
    // types; the empty text must obey this too.
    EXPECT_TRUE(a.is_null());
  }
}

// Names compare as bytes, so "B" (0x42) comes before "a" (0x61), a prefix before the longer name,
// and the accented letter (0xC3) last. The second set of "b" replaces 1 with 6 and adds no member.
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
  // from_members accepts unsorted members with repeats. Sorting must not lose which "k" came
  // later, or 1 could win over 3.
  EXPECT_EQ(to_json(Value(Object::from_members(std::move(members)))), R"({"j":2,"k":3})");
}

TEST(ValueCopies, WritesThroughOneCopyLeaveTheOthersAlone) {
  Value a(Array{Value(1), Value(Object{})});
  Value b = a;
  b.array_mut().push_back(Value(2));
  // The push_back above has already given b an array of its own, but the object inside was copied
  // from a. object_mut has to separate that level as well, or "x" would show up in a.
  b.array_mut()[1].object_mut().set("x", 1);
  EXPECT_EQ(to_json(a), "[1,{}]");
  EXPECT_EQ(to_json(b), R"([1,{"x":1},2])");
}

TEST(ValueCopies, SharedAcrossThreads) {
  // The 1000 elements are copies of one value, so the threads keep copying and dropping values
  // with the same origin at the same time.
  Value shared(Array(1000, Value(std::string(40, 'x'))));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) {
        Value copy = shared;
        Value element = copy.as_array()[static_cast<std::size_t>(i)];
        // ASSERT_EQ returns from the lambda alone: a failure ends the loop of its own thread, and
        // the others run on.
        ASSERT_EQ(element.as_text().size(), 40u);
      }
    });
  // The threads hold a reference to `shared`, so they must end before it goes out of scope.
  for (auto& t : threads) t.join();
}

// Three objects of one shared shape {a, b, c}, as a reader makes its rows.
std::vector<Object> siblings() {
  // The names must already be in byte order here, and values are matched to them by position.
  Shape names = Shape::from_sorted_keys({Key("a"), Key("b"), Key("c")});
  std::vector<Object> objects;
  for (int i = 0; i < 3; ++i) {
    Object o(names);
    // An object made from a shape has its full size at once, with three values to fill in. Object
    // 1 gets 10, 11 and 12, so the digits tell which row and which member a value came from.
    for (std::size_t m = 0; m < o.size(); ++m) o.values_mut()[m] = Value(10 * i + static_cast<int>(m));
    objects.push_back(std::move(o));
  }
  return objects;
}

TEST(ValueSharedShape, ChangingOneObjectLeavesItsSiblingsAlone) {
  struct Case {
    const char* name;
    std::function<void(Object&)> change;
    const char* changed;
  };
  // Every change is applied to object 1, which starts as 10, 11, 12. push_back_sorted relies on
  // the caller to pass a name that sorts after the last one, as "d" does after "c".
  const Case cases[] = {
      {"new value for a name", [](Object& o) { o.set("b", "x"); }, R"({"a":10,"b":"x","c":12})"},
      {"new value by index", [](Object& o) { o[std::string_view("c")] = Value(true); }, R"({"a":10,"b":11,"c":true})"},
      {"name added in the middle", [](Object& o) { o.set("bb", 7); }, R"({"a":10,"b":11,"bb":7,"c":12})"},
      {"name added first", [](Object& o) { o[std::string_view("A")] = Value(7); }, R"({"A":7,"a":10,"b":11,"c":12})"},
      {"name appended", [](Object& o) { o.push_back_sorted("d", 7); }, R"({"a":10,"b":11,"c":12,"d":7})"},
      {"name erased", [](Object& o) { o.erase("a"); }, R"({"b":11,"c":12})"},
      {"every name erased", [](Object& o) { o.erase("a"), o.erase("b"), o.erase("c"); }, R"({})"},
      {"erased, then added again", [](Object& o) { o.erase("b"), o.set("b", 9); }, R"({"a":10,"b":9,"c":12})"},
      {"values written in place", [](Object& o) { for (auto m : o) m.value = Value(m.key.view()); },
       R"({"a":"a","b":"b","c":"c"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so that no change carries over into the next.
    std::vector<Object> objects = siblings();
    // Taken before the change, to show that a plain copy of a sibling is left alone just like the
    // siblings themselves.
    Object copy = objects[0];
    c.change(objects[1]);
    EXPECT_EQ(to_json(Value(objects[1])), c.changed);
    EXPECT_EQ(to_json(Value(objects[0])), R"({"a":0,"b":1,"c":2})");
    EXPECT_EQ(to_json(Value(objects[2])), R"({"a":20,"b":21,"c":22})");
    EXPECT_EQ(to_json(Value(copy)), R"({"a":0,"b":1,"c":2})");
    // The sibling can still change its own names afterwards.
    objects[2].set("z", 1);
    EXPECT_EQ(to_json(Value(objects[2])), R"({"a":20,"b":21,"c":22,"z":1})");
    EXPECT_EQ(to_json(Value(objects[0])), R"({"a":0,"b":1,"c":2})");
  }
}

TEST(ValueSharedShape, ANameWrittenTwiceKeepsItsLastValue) {
  std::vector<Object> objects = siblings();
  objects[0].set("b", 5);
  objects[0].set("b", 6);
  // Indexing with an absent name adds the member, and the second time finds it again. The size
  // below is therefore 4: a, b, c and d.
  objects[0][std::string_view("d")] = Value(1);
  objects[0][std::string_view("d")] = Value(2);
  EXPECT_EQ(to_json(Value(objects[0])), R"({"a":0,"b":6,"c":2,"d":2})");
  EXPECT_EQ(objects[0].size(), 4u);
}

TEST(ValueSharedShape, EqualityIgnoresWhetherTheNamesAreShared) {
  std::vector<Object> objects = siblings();
  // Given out of order and built without the shape of the siblings, so equality has to rest on
  // names and values.
  Object own = Object::from_members({{"c", 2}, {"a", 0}, {"b", 1}});
  EXPECT_TRUE(objects[0] == own);
  EXPECT_TRUE(own == objects[0]);
  EXPECT_FALSE(objects[0] == objects[1]);  // same shape, other values
  // Same number of members and same values, with only the last name different: comparing sizes or
  // values alone would call them equal.
  Object other_names = Object::from_members({{"a", 0}, {"b", 1}, {"d", 2}});
  EXPECT_FALSE(objects[0] == other_names);
  EXPECT_FALSE(objects[0].same_keys(other_names));
  EXPECT_TRUE(objects[0].same_keys(own));
  // A sibling that took its own names and came back to the same ones.
  objects[1].set("x", 1);
  // Adding and erasing "x" brings back the names a, b, c. The next line then sets the values by
  // position, in name order, to those of object 0.
  objects[1].erase("x");
  objects[1].values_mut()[0] = Value(0), objects[1].values_mut()[1] = Value(1), objects[1].values_mut()[2] = Value(2);
  EXPECT_TRUE(objects[1] == objects[0]);
  EXPECT_TRUE(Value(objects[1]) == Value(own));
}

TEST(ValueSharedShape, ObjectsBuiltOneByOneComeToShareTheirNames) {
  // Carries the names from one object to the next: share_names is given the same variable each
  // time and may replace what it holds.
  Shape last;
  std::vector<Object> built;
  // The names run {a,b} twice and then {a,c} twice, so there is a repeat, a change and a repeat of
  // the new names. The checks below expect `last` to end with a and c.
  for (const char* second : {"b", "b", "c", "c"}) {
    Object o;
    o.set("a", 1);
    o.set(second, 2);
    o.share_names(last);
    built.push_back(std::move(o));
  }
  EXPECT_EQ(last.size(), 2u);
  EXPECT_EQ(last.keys()[1].view(), "c");
  // Objects 0 and 1 were built with equal names, as were 2 and 3. Changing one of each pair must
  // leave its partner as it was, and erasing "a" from object 2 must not take it out of `last`.
  built[1].set("z", 3);
  built[2].erase("a");
  EXPECT_EQ(to_json(Value(built[0])), R"({"a":1,"b":2})");
  EXPECT_EQ(to_json(Value(built[1])), R"({"a":1,"b":2,"z":3})");
  EXPECT_EQ(to_json(Value(built[2])), R"({"c":2})");
  EXPECT_EQ(to_json(Value(built[3])), R"({"a":1,"c":2})");
  EXPECT_EQ(last.keys()[0].view(), "a");
}

TEST(ValueSharedShape, SharedAcrossThreads) {
  // Each thread copies rows of one shape and changes the names of its copies;
  // the shared rows must keep theirs.
  std::vector<Object> objects = siblings();
  Value shared(Array{Value(objects[0]), Value(objects[1]), Value(objects[2])});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&shared, t] {
      // Even threads add a fourth name and odd threads erase one of three, hence the sizes 4 and
      // 2. `t` is captured by value because the loop that starts the threads goes on changing it.
      for (int i = 0; i < 2000; ++i) {
        Value row = shared.as_array()[static_cast<std::size_t>(i % 3)];
        Object& mine = row.object_mut();
        if (t % 2 == 0)
          mine.set("t", t);
        else
          mine.erase("b");
        ASSERT_EQ(mine.size(), t % 2 == 0 ? 4u : 2u);
      }
    });
  for (auto& t : threads) t.join();
  // Read after the joins, so a change of names that leaked from a copy into the shared rows would
  // show here.
  EXPECT_EQ(to_json(shared), R"([{"a":0,"b":1,"c":2},{"a":10,"b":11,"c":12},{"a":20,"b":21,"c":22}])");
}

TEST(ValueEquality, FollowsTheLanguage) {
  // Kinds count in equality: the integer 1 and the float 1.0 differ. The two float zeros are equal
  // all the same, although the writer tells them apart as 0.0 and -0.0.
  EXPECT_FALSE(Value(1) == Value(1.0));
  EXPECT_TRUE(Value(0.0) == Value(-0.0));
  EXPECT_TRUE(Value(1) == Value(std::uint64_t{1}));
  EXPECT_FALSE(Value("1") == Value(1));
  EXPECT_FALSE(Value() == Value(false));
  // Blanks in the source text leave no trace in the value.
  EXPECT_TRUE(*parse_json(R"({"a":[1,{"b":null}]})") == *parse_json(R"({ "a" : [1, {"b": null}] })"));
  EXPECT_FALSE(*parse_json(R"({"a":1})") == *parse_json(R"({"a":1,"b":2})"));
  EXPECT_FALSE(*parse_json("[1,2]") == *parse_json("[2,1]"));
}

TEST(JsonReader, NumberKinds) {
  auto read = [](const char* text) { return *parse_json(text); };
  // 18446744073709551615 is 2^64 - 1, the largest unsigned value; one more turns into a float.
  // Below, 9999999999999999999 is too large for a signed 64-bit integer but still fits an unsigned
  // one, so it must not lose digits as a float.
  EXPECT_TRUE(read("18446744073709551615").is_unsigned());
  EXPECT_TRUE(read("18446744073709551616").is_float());
  EXPECT_TRUE(read("9999999999999999999").is_unsigned());
  EXPECT_EQ(read("9999999999999999999").as_unsigned(), 9999999999999999999u);
  EXPECT_EQ(read("-1234567890123456789").as_signed(), -1234567890123456789);
  EXPECT_TRUE(read("-9223372036854775808").is_signed());
  EXPECT_TRUE(read("-9223372036854775809").is_float());
  // An integer minus zero loses its sign and is unsigned; written with a fraction it stays a
  // float.
  EXPECT_TRUE(read("-0").is_unsigned());
  EXPECT_EQ(read("-0").as_unsigned(), 0u);
  EXPECT_TRUE(read("-0.0").is_float());
  EXPECT_TRUE(read("1e2").is_float());
  // A number too small for a double reads as zero, while one too large is an error, because
  // infinity has no JSON form.
  EXPECT_EQ(read("1e-400").as_float(), 0.0);
  EXPECT_FALSE(parse_json("1e400").has_value());
  EXPECT_FALSE(parse_json("-1e400").has_value());
}

TEST(JsonReader, RefusesWhatStrictJsonRefuses) {
  // Among the less obvious entries are halves of a surrogate pair on their own, a byte order mark
  // before the value, a raw control character in a string, and a form feed, which JSON does not
  // count as blank space.
  for (const char* text : {"", " ", "[1,]", "{\"a\":1,}", "01", "-", "1.", ".5", "+1", "[1] x", "\"a", "'a'",
                           "{a:1}", "[1 2]", "// c\n1", "\"\x01\"", "\"\xff\"", "\"\\ud800\"", "\"\\udc00\"",
                           "\"\\x\"", "nul", "NaN", "\xef\xbb\xbf[]", "1 2", "\f1"}) {
    EXPECT_FALSE(parse_json(text).has_value()) << text;
  }
}

TEST(JsonReader, ReadsStringsAndSpace) {
  // The first string spells its characters as escapes, including a surrogate pair that must join
  // into one four-byte character; the second holds raw UTF-8. The accented letter gives the same
  // two bytes either way.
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
  // Far beyond the limit the reader must still return an error, and not run out of stack first.
  EXPECT_FALSE(parse_json(nested(100000)).has_value());
  // Objects count towards the same limit as arrays; the 1 in the middle adds no level.
  auto nested_objects = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(static_cast<std::size_t>(depth), '}');
  };
  EXPECT_TRUE(parse_json(nested_objects(128)).has_value());
  EXPECT_FALSE(parse_json(nested_objects(129)).has_value());
}

TEST(JsonReader, ErrorsSayWhereTheyAre) {
  auto v = parse_json("[1,\n  x]");
  ASSERT_FALSE(v.has_value());
  // Lines and columns count from 1: after the line break come two blanks, so x stands in column 3.
  // In the text below, x is the fifth character.
  EXPECT_EQ(v.error().message(), "expected value at line 2 column 3");
  auto trailing = parse_json("[1] x");
  EXPECT_EQ(trailing.error().message(), "trailing characters at line 1 column 5");
}

TEST(JsonReader, StringsStopAtEverySpecialByteWhereverItStands) {
  // The plain runs of a string are scanned eight bytes at a time; a special
  // byte must be found at every offset within and across those words.
  struct Case {
    std::string written;
    std::string read;  // empty: the error below
    std::string error;
  };
  const std::vector<Case> cases = {
      {"\\n", "\n", ""},
      {"\\\"", "\"", ""},
      {"\\u00e9", "\xc3\xa9", ""},
      {"\xc3\xa9", "\xc3\xa9", ""},
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", ""},
      {"\x7f", "\x7f", ""},
      {"\x01", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\xff", "", "invalid unicode in string"},
      {"\xc3", "", "invalid unicode in string"},
      // The edges of the bytes that stop a plain run: space and DEL are
      // plain, unit separator and a lone continuation byte are not.
      {" ", " ", ""},
      {"\x1f", "", "control character (\\u0000-\\u001F) found while parsing a string"},
      {"\x80", "", "invalid unicode in string"},
      {"\xc3(", "", "invalid unicode in string"},
  };
  // Offsets on both sides of the eight- and sixteen-byte boundaries, twice
  // over, and after long plain runs.
  std::vector<std::size_t> offsets;
  for (std::size_t before = 0; before <= 40; ++before) offsets.push_back(before);
  for (std::size_t before : {63u, 64u, 65u, 100u}) offsets.push_back(before);
  for (const auto& c : cases) {
    for (std::size_t before : offsets) {
      // Zero puts the closing quote right behind the special byte; the other lengths place that
      // quote at different distances from the word boundaries.
      for (std::size_t after : {0u, 3u, 9u, 15u, 16u, 17u, 33u}) {
        std::string prefix(before, 'a');
        std::string text = "\"" + prefix + c.written + std::string(after, 'b') + "\"";
        for (bool escaped_first : {false, true}) {
          // An escape at the start sends the rest through the copying path.
          std::string written = escaped_first ? "\"\\t" + text.substr(1) : text;
          SCOPED_TRACE(written);
          auto value = parse_json(written);
          if (c.read.empty()) {
            ASSERT_FALSE(value.has_value());
            // The opening quote is column 1 and the prefix fills the next `before` columns, so the
            // special byte stands at before + 2. The leading \t escape takes two more characters,
            // which makes it before + 4.
            std::size_t column = before + (escaped_first ? 4 : 2);
            EXPECT_EQ(value.error().message(), c.error + " at line 1 column " + std::to_string(column));
          } else {
            ASSERT_TRUE(value.has_value()) << value.error().message();
            EXPECT_EQ(value->as_text(), (escaped_first ? "\t" : "") + prefix + c.read + std::string(after, 'b'));
          }
        }
      }
    }
  }
}

TEST(JsonReader, StringCutOffAtTheEndOfTheText) {
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string text = "\"" + std::string(length, 'a');
    SCOPED_TRACE(text);
    auto value = parse_json(text);
    ASSERT_FALSE(value.has_value());
    // The text has length + 1 characters including the quote, and the error names the last of
    // them: column 1 for a lone quote.
    EXPECT_EQ(value.error().message(), "EOF while parsing a string at line 1 column " + std::to_string(length + 1));
    // Closing the same text makes it valid, so the missing quote is the one reason for the error
    // above.
    auto closed = parse_json(text + "\"");
    ASSERT_TRUE(closed.has_value()) << closed.error().message();
    EXPECT_EQ(closed->as_text(), text.substr(1));
  }
}

TEST(JsonReader, ObjectsBreakingAConfirmedShapeAnywhere) {
  // Once a shape is learnt (from the second object of a depth) and met again
  // (the third), the next object at that depth is read straight into that
  // shape until it differs. Each one must read as it does after objects of
  // other names of the same lengths, which never match, and as it does alone.
  const std::string known = R"({"a":"x","bb":1,"c":{"d":[true]}})";
  // Each name is as long as its counterpart in `known`, so the tested object begins at the same
  // column in both texts and the error messages can be compared whole.
  const std::string other = R"({"z":"x","yy":1,"w":{"d":[true]}})";
  const char* thirds[] = {
      R"({"a":"one","bb":2,"c":3})",
      R"({ "a" : "a text longer than inline" , "bb" : [2] , "c" : null })",
      R"({"q":1,"bb":2,"c":3})",
      R"({"a":1,"q":2,"c":3})",
      R"({"a":1,"bb":2,"q":3})",
      R"({"a":1,"bb":2,"c":3,"e":4})",
      R"({"a":1,"bb":2,"c":3,"a":4})",
      R"({"a":1,"bb":2,"bb":3})",
      R"({"a":1,"bb":2})",
      R"({"a":1})",
      R"({"bb":1,"a":2,"c":3})",
      R"({"a\u0062":1,"bb":2,"c":3})",
      R"({"a":1,"bb":2,"c":3,})",
      R"({"a":1,"bb":2,})",
      R"({"a":1,"bb" 2,"c":3})",
      R"({"a":1,"bb":2 "c":3})",
      R"({"a":1,"bb":2,"c":x})",
      R"({"a":1,"bb":2,"c":3)",
      R"({"a":1,"bb":)",
      R"({"a":1,"bb")",
      R"({"a":1,"bb":2,)",
      R"({"a":1,"bb":2,"c":3}])",
      R"({"a":1,"bb":2,"c":"\ud800"})",
  };
  for (const char* third : thirds) {
    SCOPED_TRACE(third);
    auto after_known = parse_json("[" + known + "," + known + "," + known + "," + third + "]");
    auto after_other = parse_json("[" + other + "," + other + "," + other + "," + third + "]");
    ASSERT_EQ(after_known.has_value(), after_other.has_value());
    // With both readings failed there is no value to look at; the messages must agree, position
    // included.
    if (!after_known) {
      EXPECT_EQ(after_known.error().message(), after_other.error().message());
      continue;
    }
    // Index 3 is the object under test, behind three that teach the shape. It is also compared
    // with a reading on its own, where nothing was learnt before.
    EXPECT_EQ(to_json(after_known->as_array()[3]), to_json(*parse_json(third)));
    // An object that departs from the shape, say by adding "e", must not alter rows already read
    // with it.
    EXPECT_EQ(to_json(after_known->as_array()[0]), R"({"a":"x","bb":1,"c":{"d":[true]}})");
  }
}

TEST(JsonReader, ObjectsOfOneShapeAfterAnother) {
  // The names and order of one object are the guess for the next one at the
  // same depth; every way of breaking that guess must still sort, and keep the
  // last of repeated names.
  struct Case {
    const char* name;
    const char* text;
    const char* read;
  };
  const Case cases[] = {
      {"same order", R"([{"b":1,"a":2},{"b":3,"a":4}])", R"([{"a":2,"b":1},{"a":4,"b":3}])"},
      {"other order", R"([{"a":1,"b":2},{"b":3,"a":4},{"a":5,"b":6}])",
       R"([{"a":1,"b":2},{"a":4,"b":3},{"a":5,"b":6}])"},
      {"more, then fewer members", R"([{"b":1,"a":2},{"b":1,"a":2,"c":3},{"b":1}])",
       R"([{"a":2,"b":1},{"a":2,"b":1,"c":3},{"b":1}])"},
      {"repeated name after a known shape", R"([{"b":1,"a":2},{"b":1,"a":2,"a":3},{"b":4,"a":5}])",
       R"([{"a":2,"b":1},{"a":3,"b":1},{"a":5,"b":4}])"},
      {"repeated names throughout", R"([{"a":1,"a":2},{"a":3,"a":4},{"b":1,"a":2,"b":3}])",
       R"([{"a":2},{"a":4},{"a":2,"b":3}])"},
      {"name that is a prefix", R"([{"ab":1,"a":2},{"ab":3,"a":4,"abc":5},{"a":6,"ab":7}])",
       R"([{"a":2,"ab":1},{"a":4,"ab":3,"abc":5},{"a":6,"ab":7}])"},
      {"name longer than the known one", R"([{"a":1,"b":2},{"a":3,"b":4},{"ab":5,"b":6},{"a\"":7,"b":8}])",
       R"([{"a":1,"b":2},{"a":3,"b":4},{"ab":5,"b":6},{"a\"":7,"b":8}])"},
      {"long names", R"([{"a long member name":1,"another long name":2},{"a long member name":3,"another long name":4}])",
       R"([{"a long member name":1,"another long name":2},{"a long member name":3,"another long name":4}])"},
      {"escaped names", R"([{"\u0062":1,"a":2},{"b":3,"\u0061":4}])", R"([{"a":2,"b":1},{"a":4,"b":3}])"},
      {"nested shapes at one depth", R"([{"x":{"b":1,"a":2},"y":{"d":3,"c":4}},{"x":{"b":5,"a":6},"y":{"c":7,"d":8}}])",
       R"([{"x":{"a":2,"b":1},"y":{"c":4,"d":3}},{"x":{"a":6,"b":5},"y":{"c":7,"d":8}}])"},
      {"member kinds change", R"([{"a":"a text longer than inline","b":1},{"a":[1],"b":"another long text value"},{"a":"a text longer than inline","b":null}])",
       R"([{"a":"a text longer than inline","b":1},{"a":[1],"b":"another long text value"},{"a":"a text longer than inline","b":null}])"},
      {"empty objects between", R"([{"b":1,"a":2},{},{"b":3,"a":4}])", R"([{"a":2,"b":1},{},{"a":4,"b":3}])"},
  };
  // Three rounds of each list, so that its shapes are learnt, met again and
  // broken in every order.
  const auto three_rounds = [](std::string_view list) {
    // Strips the outer brackets and repeats what is left, so [A,B] becomes [A,B,A,B,A,B] and B is
    // followed by A as well.
    std::string_view elements = list.substr(1, list.size() - 2);
    return "[" + std::string(elements) + "," + std::string(elements) + "," + std::string(elements) + "]";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto value = parse_json(three_rounds(c.text));
    ASSERT_TRUE(value.has_value()) << value.error().message();
    // The expected texts are in the writer's own form, sorted and without blanks, so the same
    // repetition can be applied to them and compared as text.
    EXPECT_EQ(to_json(*value), three_rounds(c.read));
  }
}

TEST(JsonReader, ObjectsOfALearntShapeChangeOneByOne) {
  auto value = parse_json(R"([{"b":1,"a":2},{"b":3,"a":4},{"b":5,"a":6},{"b":7,"a":8}])");
  ASSERT_TRUE(value.has_value());
  // A reference into `value`, so the changes made through it show when `value` is written below.
  Array& rows = value->array_mut();
  rows[2].object_mut().set("c", 0);
  rows[3].object_mut().erase("a");
  EXPECT_EQ(to_json(*value), R"([{"a":2,"b":1},{"a":4,"b":3},{"a":6,"b":5,"c":0},{"b":7}])");
  // Rows 0 and 1 were not touched and must still agree on their names after the changes to rows 2
  // and 3.
  EXPECT_TRUE(rows[0].as_object().same_keys(rows[1].as_object()));
}

TEST(JsonReader, ObjectsWhoseShapesKeepChanging) {
  // Each row is a list of (name, value index) members as written; the
  // expected object is built member by member, the last write winning.
  using Row = std::vector<std::pair<std::string, int>>;
  // Both shapes list their names out of byte order, so the reader has to sort them as well as
  // recognise them.
  const auto shape_a = [](int i) { return Row{{"id", i}, {"city", i % 3}, {"amount", i}}; };
  const auto shape_b = [](int i) { return Row{{"zeta", i}, {"alpha", i % 2}}; };
  struct Pattern {
    const char* name;
    std::function<Row(int)> row;
  };
  const std::vector<Pattern> patterns = {
      {"alternating", [&](int i) { return i % 2 ? shape_a(i) : shape_b(i); }},
      {"every row its own names", [](int i) { return Row{{"k" + std::to_string(i), i}, {"a", i}}; }},
      {"an optional member", [&](int i) {
         Row row = shape_a(i);
         if (i % 3 == 0) row.emplace_back("note", i);
         return row;
       }},
      {"long runs of another shape", [&](int i) { return (i / 40) % 2 ? shape_b(i) : shape_a(i); }},
      {"repeated names now and then", [&](int i) {
         Row row = shape_a(i);
         // The repeated "id" carries another text in most cases: for i = 5 the first ends in 1 and
         // the second in -1, so keeping the wrong one shows.
         if (i % 5 == 0) row.emplace_back("id", -i);
         return row;
       }},
      {"other orders", [&](int i) {
         Row row = shape_a(i);
         // Rotates by 0, 1 or 2 places; row 1 is written as city, amount, id.
         std::rotate(row.begin(), row.begin() + i % 3, row.end());
         return row;
       }},
  };
  // The remainder leaves a handful of distinct texts, so equal long texts keep coming back across
  // rows and members.
  const auto text_of = [](int v) { return "a text long enough to be shared, number " + std::to_string(v % 4); };
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(pattern.name);
    std::string text = "[";
    Array expected;
    for (int i = 0; i < 300; ++i) {
      Object object;
      text += i ? ",{" : "{";
      Row row = pattern.row(i);
      for (std::size_t m = 0; m < row.size(); ++m) {
        const auto& [name, v] = row[m];
        text += (m ? ",\"" : "\"") + name + "\":\"" + text_of(v) + "\"";
        // The expected object is built by set calls, independently of the reader, and set replaces
        // the value of a repeated name.
        object.set(Key(name), Value(text_of(v)));
      }
      text += "}";
      expected.emplace_back(std::move(object));
    }
    text += "]";
    auto value = parse_json(text);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_EQ(to_json(*value), to_json(Value(std::move(expected))));
  }
}

// The chunked path must give what one reading of the whole text gives: the
// same value, or the same error at the same line and column.
void expect_chunked_as_whole(std::string_view text, std::size_t min_chunk) {
  // The single reading is the reference, for values and for errors alike.
  auto whole = json::parse_document(text);
  auto chunked = json::parse_json(text, min_chunk);
  // A mismatch leaves this helper before either result is used in the wrong state; the calling
  // test goes on with its next case.
  ASSERT_EQ(chunked.has_value(), whole.has_value()) << (whole ? to_json(*whole) : whole.error().message());
  if (whole)
    EXPECT_EQ(to_json(*chunked), to_json(*whole));
  else
    EXPECT_EQ(chunked.error().message(), whole.error().message());
}

// Documents whose elements fool the guesses of where an element starts, or
// that break a rule near any chunk or block boundary.
std::vector<std::pair<std::string, std::string>> chunk_documents() {
  // The two nesting entries sit on either side of the limit: 127 arrays inside the outer one make
  // 128 levels, which is allowed, and 128 inside it make 129. Several strings contain "},{", which
  // looks like a border between elements.
  std::vector<std::pair<std::string, std::string>> documents = {
      {"rows", R"([{"a":1,"b":"x"},{"a":2,"b":"y"},{"a":3,"b":"z"},{"a":4,"b":"w"},{"a":5,"b":"v"}])"},
      {"blanks everywhere", " \r\n[\n  {\"a\": 1} ,\n\t{ \"a\" : 2 }\r\n,{\"a\":3}\n,\n{\"a\":4} ]\n\t "},
      {"strings holding the separator", R"([{"s":"},{"},{"s":"a},{b"},{"s":"} , {"},{"s":"}\n,\n{"},{"s":"x"}])"},
      {"escapes across chunks",
       R"([{"s":"\"},{\""},{"s":"\\"},{"s":"\\\"},{"},{"s":"\u007d,\u007b"},{"s":"\ud83d\ude00},{"},{"s":"é},{ü"}])"},
      {"nested arrays of objects", R"([{"a":[{"x":1},{"y":2}]},{"a":[{"x":3},{"y":4},{"z":[{"q":1},{"r":2}]}]},{"a":[]}])"},
      {"arrays of arrays of objects", R"([[{"x":1},{"y":2}],[{"x":3},{"y":4}],[{"x":5}],[]])"},
      {"repeated names", R"([{"a":1,"a":2},{"b":1,"a":2,"b":3},{"a":1,"a":2},{"a":0}])"},
      {"mixed elements", R"([1,{"a":1},"x",{"b":[1,2]},null,{"c":{}},[],{"d":true},-0.5e3,{"e":18446744073709551616}])"},
      {"empty objects", "[{},{},{\"a\":{}},{}, {} ]"},
      {"empty array", "[]"},
      {"empty array with blanks", " [\n ] \n"},
      {"one element", R"([{"a":1}])"},
      {"not an array", R"({"a":[{"x":1},{"y":2}],"b":[{"x":3},{"y":4}]})"},
      {"scalar", "  \"},{\"  "},
      {"fault in the first chunk", R"([{"a":1,},{"a":2},{"a":3},{"a":4},{"a":5},{"a":6}])"},
      {"fault in a middle chunk", R"([{"a":1},{"a":2},{"a":3},{"a":x},{"a":5},{"a":6},{"a":7}])"},
      {"fault in the last chunk", R"([{"a":1},{"a":2},{"a":3},{"a":4},{"a":5},{"a":"\u12"}])"},
      {"two faults", "[{\"a\":1},{\"a\":\x01},{\"a\":3},{\"a\":4},{\"a\":tru},{\"a\":6}]"},
      {"missing comma", R"([{"a":1}{"a":2},{"a":3},{"a":4}])"},
      {"missing bracket", R"([{"a":1},{"a":2},{"a":3},{"a":4})"},
      {"cut in the last element", R"([{"a":1},{"a":2},{"a":3},{"a":4},{"a")"},
      {"trailing comma", R"([{"a":1},{"a":2},{"a":3},{"a":4},])"},
      {"comma at the end", "[{\"a\":1},{\"a\":2},{\"a\":3},{\"a\":4},\n"},
      {"text after the array", R"([{"a":1},{"a":2},{"a":3}] x)"},
      {"elements after the array", R"([{"a":1},{"a":2}],{"a":3},{"a":4},{"a":5})"},
      {"second bracket", R"([{"a":1},{"a":2},{"a":3}]])"},
      {"invalid text in the last chunk", "[{\"a\":1},{\"a\":2},{\"a\":3},{\"a\":\"\xff\"}]"},
      {"nesting too deep in a middle element",
       R"([{"a":1},{"a":2},)" + std::string(128, '[') + std::string(128, ']') + R"(,{"a":3},{"a":4}])"},
      {"nesting to the limit in a middle element",
       R"([{"a":1},{"a":2},)" + std::string(127, '[') + std::string(127, ']') + R"(,{"a":3},{"a":4}])"},
  };
  // About 8,400 bytes in a single element, with many inner borders and strings that resemble one,
  // so a chunk that starts inside it has plenty of wrong places to take for an element start.
  std::string big_element = "{\"big\":[";
  for (int i = 0; i < 300; ++i) big_element += (i ? "," : "") + std::string(R"({"x":[{"y":1},{"z":"},{"}]})");
  big_element += "]}";
  documents.emplace_back("elements far longer than a chunk", "[{\"a\":1}," + big_element + ",{\"a\":2}," + big_element + "]");
  documents.emplace_back("a string far longer than a chunk", "[{\"a\":1},{\"s\":\"" + std::string(2000, 'x') + "\"},{\"a\":2}]");
  return documents;
}

TEST(JsonChunkedReader, GivesWhatOneReadingGives) {
  for (const auto& [name, text] : chunk_documents()) {
    // Such small sizes let chunk borders fall at many different places, inside names, strings and
    // escapes too.
    for (std::size_t min_chunk : {1u, 2u, 3u, 5u, 8u, 13u, 21u, 64u}) {
      SCOPED_TRACE(std::string(name) + ", chunks of " + std::to_string(min_chunk));
      expect_chunked_as_whole(text, min_chunk);
    }
  }
}

// Rows with every kind of member, in a few member orders, with the texts that
// fool the guess of an element start.
std::vector<std::string> generated_rows(std::size_t count) {
  // A fixed seed gives the same sequence of numbers on every run, so a failure can be repeated.
  std::mt19937 rng(42);
  // Already in escaped form, because they are pasted between quotes as they stand.
  const char* texts[] = {"plain", "},{", "\\\"},{\\\"", "a longer text that repeats", "\\u00e9t\\u00e9 \\ud83d\\ude00",
                         "caf\xc3\xa9 } , {", "back\\\\slash", "another longer text"};
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::string> members = {
        "\"id\":" + std::to_string(i),
        "\"text\":\"" + std::string(texts[rng() % std::size(texts)]) + "\"",
        "\"amount\":" + std::to_string(static_cast<double>(rng() % 100000) / 8.0),
        "\"nested\":[{\"k\":" + std::to_string(rng() % 3) + "},{\"k\":\"" + texts[rng() % std::size(texts)] + "\"}]",
        "\"flag\":" + std::string(rng() % 2 ? "true" : "null"),
        "\"neg\":-" + std::to_string(rng()),
    };
    // About four rows in five keep the usual order, so a learnt shape mostly fits and is now and
    // then broken.
    if (rng() % 5 == 0) std::shuffle(members.begin(), members.end(), rng);
    // Added after the shuffle, so the text "again" is the last "id" and must win over the number.
    if (rng() % 50 == 0) members.push_back("\"id\":\"again\"");
    std::string row = "{";
    for (std::size_t m = 0; m < members.size(); ++m) row += (m ? (rng() % 4 ? "," : " ,\n ") : "") + members[m];
    rows.push_back(row + "}");
  }
  return rows;
}

TEST(JsonChunkedReader, GeneratedRowsWithFaultsAnywhere) {
  std::vector<std::string> rows = generated_rows(1500);
  std::string text = "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) text += (i ? ",\n" : "") + rows[i];
  text += "\n]\n";

  // Each element read on its own, with nothing learnt from earlier rows.
  auto whole = json::parse_json(text, 4096);
  ASSERT_TRUE(whole.has_value()) << whole.error().message();
  ASSERT_EQ(whole->as_array().size(), rows.size());
  // Reading each row alone gives a reference that owes nothing to shapes or chunk borders.
  for (std::size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(to_json(whole->as_array()[i]), to_json(*parse_json(rows[i]))) << i;

  for (std::size_t min_chunk : {97u, 1000u, 4096u}) {
    SCOPED_TRACE("chunks of " + std::to_string(min_chunk));
    expect_chunked_as_whole(text, min_chunk);
    for (double where : {0.001, 0.3, 0.5, 0.97, 0.9999}) {
      // One byte is replaced by a stray character, a control character, nothing at all, or a
      // brace.
      for (const char* fault : {"#", "\x01", "", "}"}) {
        std::string broken = text;
        std::size_t at = static_cast<std::size_t>(static_cast<double>(text.size()) * where);
        broken.replace(at, 1, fault);
        // The empty replacement is reported as 0, since its first char is the terminator.
        SCOPED_TRACE("fault " + std::to_string(static_cast<unsigned char>(fault[0])) + " at " + std::to_string(at));
        // The result need not be an error: a # inside a string leaves the document valid. That is
        // why it is compared with one whole reading instead of being expected to fail.
        expect_chunked_as_whole(broken, min_chunk);
      }
    }
  }
}

TEST(JsonChunkedReader, ListOfARunIsSizedFromItsFirstElements) {
  // Elements alike: the list ends near its size, not at the next power of
  // two. Short elements first, then long ones, and the other way round: no
  // more room than the text could fill, and the same elements as one reading.
  const auto array_of = [](const std::vector<std::pair<int, std::string>>& runs) {
    std::string text = "[";
    for (const auto& [count, element] : runs)
      for (int i = 0; i < count; ++i) text += (text.size() > 1 ? "," : "") + element;
    return text + "]";
  };
  const std::string row = R"({"id":"12345","category":"health-outlet","note":"call before delivery"})";
  struct Case {
    const char* name;
    std::string text;
    std::size_t elements;
  };
  const Case cases[] = {
      {"rows alike", array_of({{5000, row}}), 5000},
      {"short, then long", array_of({{64, "1"}, {2000, row}}), 2064},
      {"long, then short", array_of({{64, row}, {5000, "1"}}), 5064},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts at offset 1, just behind the opening bracket.
    json::ElementRun run = json::read_elements(c.text, 1, c.text.size());
    ASSERT_TRUE(run.closed);
    ASSERT_EQ(run.items.size(), c.elements);
    // The shortest element here, 1 with its comma, takes two bytes, so half the text size bounds
    // the number of elements; 64 is slack.
    EXPECT_LE(run.items.capacity(), c.text.size() / 2 + 64);
    EXPECT_EQ(to_json(Value(std::move(run.items))), to_json(*json::parse_document(c.text)));
  }
  // Read again because the loop moved the items out of its run. The limit is 5000 * 5 / 4 = 6250,
  // which doubling through powers of two would exceed with 8192.
  json::ElementRun alike = json::read_elements(cases[0].text, 1, cases[0].text.size());
  EXPECT_LE(alike.items.capacity(), 5000u * 5 / 4);
}

// The stretches that chunk readers report as passed, from every thread.
std::mutex passed_mutex;
// Plain globals, as the callback is given nothing but the two ends of a stretch. The lock covers
// the writers; the test clears and reads the list without it, so no reader may be at work then.
std::vector<std::pair<const char*, const char*>> passed_stretches;

void note_passed(const char* begin, const char* end) noexcept {
  std::lock_guard lock(passed_mutex);
  passed_stretches.emplace_back(begin, end);
}

TEST(JsonChunkedReader, TellsOfAllTheTextItPassed) {
  std::vector<std::string> rows = generated_rows(600);
  std::string text = "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) text += (i ? ",\n" : "") + rows[i];
  text += "\n]\n";
  const std::string expected = to_json(*parse_json(text));
  // From a report at every opportunity to a step as long as the text, where just the reports at
  // the ends of readings are to be expected.
  for (std::size_t step : {std::size_t{1}, std::size_t{1000}, text.size()}) {
    SCOPED_TRACE("told every " + std::to_string(step) + " bytes");
    passed_stretches.clear();
    json::PassedText passed{step, note_passed};
    auto value = json::parse_json(text, 1000, &passed);
    ASSERT_TRUE(value.has_value()) << value.error().message();
    EXPECT_EQ(to_json(*value), expected);
    // Each stretch lies in the text, and together they cover every element
    // up to the closing bracket: nothing read stays held.
    std::vector<bool> covered(text.size(), false);
    for (auto [begin, end] : passed_stretches) {
      // The bounds are checked before the pointers are turned into offsets into `covered`.
      ASSERT_TRUE(begin >= text.data() && begin <= end && end <= text.data() + text.size());
      std::fill(covered.begin() + (begin - text.data()), covered.begin() + (end - text.data()), true);
    }
    std::size_t first = text.find('{'), last = text.rfind(']');
    // The range runs from the first brace to the last bracket, both included; blanks outside it
    // may go unreported.
    EXPECT_EQ(std::count(covered.begin() + static_cast<std::ptrdiff_t>(first),
                         covered.begin() + static_cast<std::ptrdiff_t>(last + 1), false),
              0);
    // Told once a step, and once at the end of each reading of a chunk (some
    // are read twice, after a wrong guess of where they start).
    if (step > 1) {
      // The first term allows one report a step, the second two readings for each of four chunks a
      // core. With a step of 1 the bound would be looser than the text is long, so it is skipped.
      EXPECT_LE(passed_stretches.size(), text.size() / step + 2 * 4 * available_cores());
    }
  }
}

// Drops every element whose text has an even length, so that each block
// keeps some and loses some.
void keep_odd_texts(Array& items) {
  // The length is taken from the written value, not from the source, so blanks in the text do not
  // matter: {"a":1} has 7 characters and stays, {"a":12} has 8 and goes.
  std::erase_if(items, [](const Value& item) { return to_json(item).size() % 2 == 0; });
}

// The block reader keeps of one reading of the whole text exactly the
// elements that `keep` keeps, in order; and nothing when that reading fails
// or gives anything but an array of at least one element.
void expect_blocks_keep_as_whole(std::string_view text, std::size_t block_bytes, std::size_t threads) {
  auto whole = json::parse_document(text);
  std::optional<Array> kept = json::read_array_kept(text, block_bytes, threads, nullptr, keep_odd_texts);
  // The order of the conditions matters: as_array is reached only for an array.
  if (!whole || !whole->is_array() || whole->as_array().empty()) {
    // The streamed part is evaluated only when the check fails, which is when `kept` does hold an
    // array.
    EXPECT_FALSE(kept.has_value()) << kept->size() << " elements";
    return;
  }
  // An array that loses every element still counts as read. In the "empty objects" document each
  // element has an even length, 2 or 8, so an empty list is expected here, not a missing one.
  ASSERT_TRUE(kept.has_value());
  Array expected = whole->as_array();
  keep_odd_texts(expected);
  ASSERT_EQ(kept->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) ASSERT_TRUE(to_json((*kept)[i]) == to_json(expected[i])) << "element " << i;
}

TEST(JsonBlockReader, KeepsWhatOneReadingGives) {
  for (const auto& [name, text] : chunk_documents()) {
    // The last size exceeds every document in the list, so there the whole text fits into one
    // block.
    for (std::size_t block_bytes : {1u, 2u, 3u, 5u, 8u, 13u, 21u, 64u, 100000u}) {
      // The outcome, order included, must not depend on the number of threads.
      for (std::size_t threads : {1u, 3u}) {
        SCOPED_TRACE(name + ", blocks of " + std::to_string(block_bytes) + " on " + std::to_string(threads));
        expect_blocks_keep_as_whole(text, block_bytes, threads);
      }
    }
  }
}

TEST(JsonBlockReader, GeneratedRowsWithFaultsAnywhere) {
  std::vector<std::string> rows = generated_rows(1500);
  std::string text = "[\n";
  for (std::size_t i = 0; i < rows.size(); ++i) text += (i ? ",\n" : "") + rows[i];
  text += "\n]\n";
  for (std::size_t block_bytes : {97u, 1000u, 4096u}) {
    SCOPED_TRACE("blocks of " + std::to_string(block_bytes));
    expect_blocks_keep_as_whole(text, block_bytes, 4);
    // The last byte matters as much as the first.
    for (std::size_t at : {std::size_t{0}, std::size_t{1}, text.size() / 3, text.size() / 2, text.size() - 3,
                           text.size() - 2, text.size() - 1}) {
      // The text ends in a line break, a bracket and a line break, so the last three positions hit
      // each of these. Deleting the bracket must yield nothing, while deleting the final line
      // break leaves a valid array. An extra "]" can close the array early, with text left behind
      // it.
      for (const char* fault : {"#", "\x01", "", "}", "]"}) {
        std::string broken = text;
        broken.replace(at, 1, fault);
        SCOPED_TRACE("fault " + std::to_string(static_cast<unsigned char>(fault[0])) + " at " + std::to_string(at));
        expect_blocks_keep_as_whole(broken, block_bytes, 4);
      }
    }
  }
}

TEST(JsonRoundTrip, WriterOutputReadsBackEqual) {
  // Already in the writer's form, with sorted names, no blanks, and 1e+100 and -0.0 as it spells
  // them, so the output can be compared with the input character by character.
  const char* text = R"({"a":[1,-2,3.5,"x\"y",true,false,null,{"z":[]}],"b":1e+100,"c":-0.0})";
  auto v = parse_json(text);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(to_json(*v), text);
}

}  // namespace
}  // namespace vorlent
