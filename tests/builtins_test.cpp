/*
 * Evaluates calls of the expression language's built-in functions and checks what they return. A
 * table row gives a function name, a JSON array whose elements become the arguments, and the
 * expected result as JSON text; expect_calls runs the rows. Checks that JSON text can't express,
 * such as signed against unsigned integers, very large results or random output, build the call by
 * hand and inspect the returned Value. Unusable arguments are expected to give null, so many rows
 * pin down where a usable argument ends.
 */
#include <array>
#include <charconv>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "eval/numeric_text.hpp"
#include "expression_builders.hpp"
#include "vorlent/builtins.hpp"
#include "vorlent/eval.hpp"

namespace vorlent {
namespace {

using namespace vorlent::testing;

// An array argument is opened one level and no deeper: [1, [2, 3]] adds 1, and the inner array
// counts 0 like null, true and objects. The first row is therefore 1 + 2 + 0 + 0 + 3 + 0 = 6. A
// sum that is infinite or not a number becomes null, whether it came from one text or from adding
// 1e308 twice, while the underflowing "1e-400" just counts 0.
TEST(Sum, AddsNumbersAndNumericTexts) {
  const CallCase cases[] = {
      {"SUM", R"([1, "2", null, true, [3, "4x"]])", "6"},
      {"SUM", "[]", "0"},
      {"SUM", "[[]]", "0"},
      {"SUM", "[-0.0]", "0"},
      {"SUM", "[0.5, 0.5]", "1"},
      {"SUM", "[1.5, 1.5]", "3"},
      {"SUM", "[0.1, 0.2]", "0.30000000000000004"},
      {"SUM", "[-2, 0.5]", "-1.5"},
      {"SUM", "[-2, -3]", "-5"},
      {"SUM", "[[1, [2, 3]]]", "1"},
      {"SUM", R"([{"a": 1}, [[5]]])", "0"},
      {"SUM", R"(["1e3"])", "1000"},
      {"SUM", R"(["12", "-3.5", ".5", "5.", "+2"])", "16"},
      {"SUM", R"(["1E2", "1e+2", "1e-2", "-.5e1"])", "195.01"},
      {"SUM", R"(["0.000"])", "0"},
      {"SUM", R"(["1e-400"])", "0"},
      {"SUM", R"(["1e300", "1e300"])", "2e+300"},
      {"SUM", R"(["1e400"])", "null"},
      {"SUM", "[1e308, 1e308]", "null"},
      {"SUM", R"(["INF"])", "null"},
      {"SUM", R"(["-Infinity"])", "null"},
      {"SUM", R"(["nan"])", "null"},
      {"SUM", R"(["inf", "-inf"])", "null"},
      // None of these is a numeric text, so each counts 0.
      {"SUM", R"([" 5", "5 ", "1,5", "0x10", "1_000", ".", "", "+", "-", "e5", "1e", "1e+", "1..2", "1.2.3",
                  "++1", "infin", "nanx", "１"])",
       "0"},
  };
  expect_calls(cases);
}

// Texts of digits alone take a short road up to 18 digits; on both sides
// of that length, with leading zeros and signs, the value must be the one
// the general reading of a decimal gives, rounded the same way.
TEST(NumericText, RunsOfDigitsReadAsTheGeneralReaderReadsThem) {
  // The fixed seed, with digits taken straight from the engine, whose sequence the C++ standard
  // defines, gives the same texts on each run, so a failure can be repeated.
  std::mt19937_64 random(7);
  // 9007199254740993 is 2^53 + 1, which no double holds, so it must round to 9007199254740992.
  // 18446744073709551617 is 2^64 + 1 and would wrap to 1 in a 64-bit integer. The last two texts
  // have 18 and 19 characters but the value 1, so they separate the length of a text from its
  // size.
  std::vector<std::string> texts = {"0", "00", "-0", "+0", "007", "9007199254740993", "999999999999999999",
                                    "1000000000000000000", "9999999999999999999", "18446744073709551617",
                                    "000000000000000001", "0000000000000000001"};
  // Lengths 1 to 20 cover both sides of the 18-digit switch; 50 rounds with two texts each add
  // 2000 texts to the fixed ones.
  for (std::size_t length = 1; length <= 20; ++length) {
    for (int round = 0; round < 50; ++round) {
      std::string digits;
      for (std::size_t i = 0; i < length; ++i) digits += static_cast<char>('0' + random() % 10);
      texts.push_back(digits);
      texts.push_back("-" + digits);
    }
  }
  for (const std::string& text : texts) {
    std::string_view unsigned_part = text;
    bool negative = !text.empty() && text[0] == '-';
    // std::from_chars takes a leading minus but rejects a plus, so the sign is removed here and
    // applied to the result afterwards.
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) unsigned_part.remove_prefix(1);
    double want = 0;
    std::from_chars(unsigned_part.data(), unsigned_part.data() + unsigned_part.size(), want);
    // Negating after the read also turns the 0 of "-0" into -0.0, which is what the sign check
    // below expects.
    if (negative) want = -want;
    std::optional<double> got = read_numeric_text(text);
    // An assertion rather than an expectation, because the next lines dereference the optional.
    ASSERT_TRUE(got.has_value()) << text;
    EXPECT_EQ(*got, want) << text;
    // -0.0 == 0.0 holds, so the equality above would miss a lost or invented sign on zero.
    EXPECT_EQ(std::signbit(*got), std::signbit(want)) << text;
  }
  for (const char* not_numeric : {"12a", "1 2", "", "-", "1234567890123x"}) EXPECT_FALSE(read_numeric_text(not_numeric)) << not_numeric;
}

// A whole sum is returned as an integer while it fits, and as a float beyond that: twice -2^63 is
// -2^64, which prints with an exponent. The choice depends on the final sum alone, so 1e19 - 1e19
// + 7 gives the integer 7 although the running sum left the integer range.
TEST(Sum, IntegerResultsAndTheTwoTo63Boundary) {
  const CallCase cases[] = {
      // 9223372036854775807 converts to the double 2^63, which saturates.
      {"SUM", "[9223372036854775807]", "9223372036854775807"},
      {"SUM", "[4611686018427387904, 4611686018427387904]", "9223372036854775807"},
      {"SUM", "[9.223372036854776e18]", "9223372036854775807"},
      // The largest double below 2^63 is still an integer.
      {"SUM", "[9223372036854774784]", "9223372036854774784"},
      {"SUM", "[-9223372036854775808]", "-9223372036854775808"},
      {"SUM", "[-9223372036854775808, -9223372036854775808]", "-1.8446744073709552e+19"},
      {"SUM", "[18446744073709551615]", "1.8446744073709552e+19"},
      {"SUM", "[9223372036854775807, 9223372036854775807]", "1.8446744073709552e+19"},
      {"SUM", "[1.8446744073709552e19]", "1.8446744073709552e+19"},
      {"SUM", "[1e19, -1e19, 7]", "7"},
  };
  expect_calls(cases);
  // The JSON text is the same for a signed and an unsigned integer, so the kind is checked on the
  // Value itself: unsigned from zero up, signed below zero. For -0.0 this means that the result is
  // a plain integer zero.
  Value at_limit = evaluate(call_json("SUM", "[9223372036854775807]"));
  EXPECT_TRUE(at_limit.is_unsigned());
  Value negative = evaluate(call_json("SUM", "[-3]"));
  EXPECT_TRUE(negative.is_signed());
  EXPECT_TRUE(evaluate(call_json("SUM", "[-0.0]")).is_unsigned());
}

// EQ tells 3 from 3.0, so whether SUM returns an integer or a float for 1.5 + 1.5 is visible to
// queries and not just a matter of printing.
TEST(Sum, IntegerResultDiffersFromFloat) {
  EXPECT_EQ(to_json(evaluate(call("EQ", {call_json("SUM", "[1.5, 1.5]"), literal(3.0)}))), "false");
  EXPECT_EQ(to_json(evaluate(call("EQ", {call_json("SUM", "[1.5, 1.5]"), literal(3)}))), "true");
}

// The three functions share the one-level opening of array arguments but treat null differently:
// COUNT counts it, ARRAY keeps it and CONCAT adds no text for it. CONCAT writes numbers and nested
// containers as JSON, so null, "x", null, -1 and 1e16 join to "x", "-1" and "1e+16".
TEST(CountConcatArray, AggregateFlattenedValues) {
  const CallCase cases[] = {
      {"COUNT", "[]", "0"},
      {"COUNT", "[null]", "1"},
      {"COUNT", "[[]]", "0"},
      {"COUNT", "[[1, [2, 3]], 4]", "3"},
      {"COUNT", "[[[1, 2]]]", "1"},
      {"COUNT", R"([{}, "", false])", "3"},
      {"CONCAT", "[]", R"("")"},
      {"CONCAT", "[null]", R"("")"},
      {"CONCAT", R"(["a", [1, [2]], true, {"k": "v"}])", R"("a1[2]true{\"k\":\"v\"}")"},
      {"CONCAT", "[1.0]", R"("1.0")"},
      {"CONCAT", R"(["a", "b"])", R"("ab")"},
      {"CONCAT", R"([[null, "x", null], -1, 1e16])", R"("x-11e+16")"},
      {"ARRAY", "[]", "[]"},
      {"ARRAY", "[1, [2, [3]], null]", "[1,2,[3],null]"},
      {"ARRAY", "[[], []]", "[]"},
  };
  expect_calls(cases);
  // An array computed by an inner call is opened just like a literal one, so an empty ARRAY() adds
  // nothing to the count.
  EXPECT_EQ(to_json(evaluate(call("COUNT", {call("ARRAY")}))), "0");
}

// LEN counts code points, not bytes: "añb" is 3 although it takes 4 bytes in UTF-8. PARSE allows
// whitespace around one JSON value but nothing else after it, and its null for the text "null"
// looks the same as a failure. AT needs an integer index, so even 1.0 gives null, and
// 18446744073709551615 must not be taken for -1 or wrap into the array.
TEST(LenParseAt, TypedSingleArgumentBuiltins) {
  const CallCase cases[] = {
      {"LEN", R"(["añb"])", "3"},
      {"LEN", R"([""])", "0"},
      {"LEN", R"(["日本語🎉"])", "4"},
      {"LEN", "[[1, 2]]", "null"},
      {"LEN", "[12]", "null"},
      {"LEN", "[]", "null"},
      {"PARSE", R"(["[1, 2] "])", "[1,2]"},
      {"PARSE", R"([" {\"b\": 1.0, \"a\": -2}\n"])", R"({"a":-2,"b":1.0})"},
      {"PARSE", R"(["\"text\""])", R"("text")"},
      {"PARSE", R"(["1 2"])", "null"},
      {"PARSE", R"([""])", "null"},
      {"PARSE", R"(["[1,"])", "null"},
      {"PARSE", "[5]", "null"},
      {"PARSE", "[]", "null"},
      {"PARSE", R"(["null"])", "null"},
      {"AT", "[[10, 20], 1]", "20"},
      {"AT", "[[10, 20], 0]", "10"},
      {"AT", "[[10, 20], 2]", "null"},
      {"AT", "[[10, 20], -1]", "null"},
      {"AT", "[[10, 20], 1.0]", "null"},
      {"AT", "[[10, 20], 0.0]", "null"},
      {"AT", R"([[10, 20], "1"])", "null"},
      {"AT", "[[10, 20], 18446744073709551615]", "null"},
      {"AT", R"([{"0": 1}, 0])", "null"},
      {"AT", "[[10, 20]]", "null"},
      {"AT", "[[[1, 2]], 0]", "[1,2]"},
  };
  expect_calls(cases);
}

// The 200 opening and 200 closing brackets match, so the text is well-formed JSON and depth alone
// can make the result null.
TEST(Parse, NestingBeyondTheReaderLimitIsNull) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_TRUE(evaluate(call("PARSE", {literal(Value(deep))})).is_null());
}

// The order of the ends sets the direction, and equal ends give one element. Both must be integers
// in kind, so 1.0 is refused although it is whole.
TEST(Range, ConsecutiveIntegersBothEndsIncluded) {
  const CallCase cases[] = {
      {"RANGE", "[1, 3]", "[1,2,3]"},
      {"RANGE", "[3, 1]", "[3,2,1]"},
      {"RANGE", "[2, 2]", "[2]"},
      {"RANGE", "[-2, 1]", "[-2,-1,0,1]"},
      {"RANGE", "[1, -1]", "[1,0,-1]"},
      {"RANGE", "[1.0, 3]", "null"},
      {"RANGE", "[1, 3.0]", "null"},
      {"RANGE", R"(["1", 3])", "null"},
      {"RANGE", "[1]", "null"},
      {"RANGE", "[]", "null"},
      {"RANGE", "[9223372036854775805, 9223372036854775807]",
       "[9223372036854775805,9223372036854775806,9223372036854775807]"},
      {"RANGE", "[-9223372036854775806, -9223372036854775808]",
       "[-9223372036854775806,-9223372036854775807,-9223372036854775808]"},
      // The distance is 2^64 - 1 here: the count 2^64 must not wrap to 0.
      {"RANGE", "[-9223372036854775808, 9223372036854775807]", "null"},
      {"RANGE", "[9223372036854775807, -9223372036854775808]", "null"},
      {"RANGE", "[-9223372036854775808, 18446744073709551615]", "null"},
      {"RANGE", "[0, 9223372036854775808]", "null"},
  };
  expect_calls(cases);
  // The kind follows each element's own value: a range that starts below zero switches from signed
  // to unsigned at 0.
  Value mixed = evaluate(call_json("RANGE", "[-1, 1]"));
  EXPECT_TRUE(mixed.as_array()[0].is_signed());
  EXPECT_TRUE(mixed.as_array()[1].is_unsigned());
  EXPECT_TRUE(mixed.as_array()[2].is_unsigned());
}

TEST(Range, ResultSizeLimit) {
  const auto limit = static_cast<std::int64_t>(kResultSizeLimit);
  Value at_limit = evaluate(call("RANGE", {literal(1), literal(limit)}));
  ASSERT_TRUE(at_limit.is_array());
  EXPECT_EQ(at_limit.as_array().size(), kResultSizeLimit);
  EXPECT_EQ(at_limit.as_array().back(), Value(limit));
  EXPECT_TRUE(evaluate(call("RANGE", {literal(1), literal(limit + 1)})).is_null());
  EXPECT_TRUE(evaluate(call("RANGE", {literal(limit + 1), literal(1)})).is_null());
  // Counting down from 0 to 1 - limit gives 0 - (1 - limit) + 1 = limit elements, so the limit is
  // also met exactly when descending through negative numbers.
  Value descending = evaluate(call("RANGE", {literal(0), literal(1 - limit)}));
  ASSERT_TRUE(descending.is_array());
  EXPECT_EQ(descending.as_array().size(), kResultSizeLimit);
}

TEST(Rand, LengthRulesAndAlphabet) {
  const CallCase cases[] = {
      {"RAND", "[0]", R"("")"},
      {"RAND", "[3.0]", "null"},
      {"RAND", "[-1]", "null"},
      {"RAND", R"(["5"])", "null"},
      {"RAND", "[]", "null"},
      {"RAND", "[10000001]", "null"},
      {"RAND", "[18446744073709551615]", "null"},
  };
  expect_calls(cases);
  Value text = evaluate(call_json("RAND", "[64]"));
  ASSERT_TRUE(text.is_text());
  EXPECT_EQ(text.as_text().size(), 64u);
  EXPECT_EQ(text.as_text().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
            std::string_view::npos);
  EXPECT_EQ(evaluate(call("RAND", {literal(static_cast<std::int64_t>(kResultSizeLimit))})).as_text().size(),
            kResultSizeLimit);
}

// 620,000 characters, 10,000 expected for each of the 62. With 61 degrees of
// freedom the statistic averages 61; 200 lies about 14 standard deviations
// out, so a fair generator essentially never fails, while a modulo bias or a
// missing character shows up in the thousands.
TEST(Rand, EveryCharacterEquallyLikely) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // One slot for each byte value, so a character outside the alphabet still has a valid index. The
  // cast to unsigned char matters where char is signed, as a negative value would index before the
  // array.
  std::array<std::uint64_t, 256> counts{};
  std::uint64_t total = 0;
  for (int draw = 0; draw < 62; ++draw) {
    Value text = evaluate(call_json("RAND", "[10000]"));
    for (char c : text.as_text()) ++counts[static_cast<unsigned char>(c)];
    total += text.as_text().size();
  }
  ASSERT_EQ(total, 620000u);
  double expected = total / 62.0;
  double chi_square = 0;
  for (char c : kAlphabet) {
    double diff = static_cast<double>(counts[static_cast<unsigned char>(c)]) - expected;
    // A character that never appears adds 10000² / 10000 = 10000 on its own. Random bytes reduced
    // modulo 62 would favour the first 8 characters, 5 chances in 256 against 4, and bring the sum
    // to about 4087.
    chi_square += diff * diff / expected;
  }
  EXPECT_LT(chi_square, 200.0);
}

TEST(Rand, ThreadsDrawDifferentSequences) {
  std::array<std::string, 4> texts;
  {
    // The inner block ends the life of the jthreads, whose destructors join, so each text is
    // written before the set reads it. Every thread writes just its own slot, which needs no lock.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < texts.size(); ++i)
      threads.emplace_back([&texts, i] { texts[i] = std::string(evaluate(call_json("RAND", "[40]")).as_text()); });
  }
  std::set<std::string> distinct(texts.begin(), texts.end());
  EXPECT_EQ(distinct.size(), texts.size());
}

// One to six letters run through each padding length. Values that are not texts are encoded as
// CONCAT would write them: [1,2] as the five characters of its JSON, null as nothing. A missing
// argument gives null instead.
TEST(Base64, StandardAlphabetWithPadding) {
  const CallCase cases[] = {
      {"BASE64", R"([""])", R"("")"},
      {"BASE64", R"(["f"])", R"("Zg==")"},
      {"BASE64", R"(["fo"])", R"("Zm8=")"},
      {"BASE64", R"(["foo"])", R"("Zm9v")"},
      {"BASE64", R"(["foob"])", R"("Zm9vYg==")"},
      {"BASE64", R"(["fooba"])", R"("Zm9vYmE=")"},
      {"BASE64", R"(["foobar"])", R"("Zm9vYmFy")"},
      {"BASE64", R"(["añb"])", R"("YcOxYg==")"},
      {"BASE64", R"(["ÿ?>"])", R"("w78/Pg==")"},
      {"BASE64", "[null]", R"("")"},
      {"BASE64", "[[1,2]]", R"("WzEsMl0=")"},
      {"BASE64", "[1.0]", R"("MS4w")"},
      {"BASE64", "[]", "null"},
  };
  expect_calls(cases);
}

// The key "$" replaces the whole value built so far, and keys apply in sorted order. With {"$": 5,
// "x": 1} the value becomes 5, then "x" finds no object and starts a new one, giving {"x":1}. The
// merge is shallow, and "a.b" is a plain key, not a path.
TEST(Assign, MergesLaterObjectsKeyByKey) {
  const CallCase cases[] = {
      {"ASSIGN", R"([{"a": 1}, {"b": 2}, {"a": 3}])", R"({"a":3,"b":2})"},
      {"ASSIGN", R"([{"a": 1}, {"$": 5}])", "5"},
      {"ASSIGN", R"([{"a": 1}, {"$": 5, "x": 1}])", R"({"x":1})"},
      {"ASSIGN", R"([{"a": 1}, {"$": 5}, {"y": 2}])", R"({"y":2})"},
      {"ASSIGN", R"([{"a": 1}, {"$": {"z": 0}, "x": 1}])", R"({"x":1,"z":0})"},
      {"ASSIGN", R"([{"a": 1}, {"$": [1]}])", "[1]"},
      // "!" sorts before "$", so it is applied first and then replaced.
      {"ASSIGN", R"([{"a": 1}, {"!": 1, "$": 2}])", "2"},
      {"ASSIGN", R"([{"a": 1}, 2])", "null"},
      {"ASSIGN", R"([{"a": 1}, {"b": 1}, null])", "null"},
      {"ASSIGN", "[5]", "null"},
      {"ASSIGN", "[]", "null"},
      {"ASSIGN", R"([{"a": 1}])", R"({"a":1})"},
      {"ASSIGN", R"([{}, {"a.b": 1}])", R"({"a.b":1})"},
      {"ASSIGN", R"([{"a": {"b": 1}}, {"a.b": 2}])", R"({"a":{"b":1},"a.b":2})"},
      {"ASSIGN", R"([{"a": {"b": 1}}, {"a": {"c": 2}}])", R"({"a":{"c":2}})"},
  };
  expect_calls(cases);
}

// The arguments are read from the row by path, so a merge done in place would show up as a changed
// "base" in the row.
TEST(Assign, LeavesItsArgumentsUnchanged) {
  Value row = json(R"({"base":{"a":1},"patch":{"b":2}})");
  Value result = evaluate(call("ASSIGN", {path("base"), path("patch")}), row);
  EXPECT_EQ(to_json(result), R"({"a":1,"b":2})");
  EXPECT_EQ(to_json(row), R"({"base":{"a":1},"patch":{"b":2}})");
}

// ZIPROWS needs columns of equal length, while CROSSJOIN combines every length. In CROSSJOIN the
// first key in sorted order changes fastest, whatever order the object was written in: "a" runs
// through 1, 2, 3 before "b" moves on.
TEST(ZipRowsCrossJoin, RowsFromColumns) {
  const CallCase cases[] = {
      {"ZIPROWS", R"([{"a": [1, 2], "b": ["x", "y"]}])", R"([{"a":1,"b":"x"},{"a":2,"b":"y"}])"},
      {"ZIPROWS", R"([{"b": ["x"], "a": [[1]]}])", R"([{"a":[1],"b":"x"}])"},
      {"ZIPROWS", R"([{"a": [], "b": []}])", "[]"},
      {"ZIPROWS", "[{}]", "[]"},
      {"ZIPROWS", R"([{"a": [1], "b": [2, 3]}])", "null"},
      {"ZIPROWS", R"([{"a": 1}])", "null"},
      {"ZIPROWS", R"([{"a": [1], "b": null}])", "null"},
      {"ZIPROWS", "[[[1]]]", "null"},
      {"ZIPROWS", "[]", "null"},
      {"CROSSJOIN", R"([{"a": [1, 2], "b": ["x", "y"]}])",
       R"([{"a":1,"b":"x"},{"a":2,"b":"x"},{"a":1,"b":"y"},{"a":2,"b":"y"}])"},
      {"CROSSJOIN", R"([{"c": [true], "a": [1, 2, 3], "b": ["x", "y"]}])",
       R"([{"a":1,"b":"x","c":true},{"a":2,"b":"x","c":true},{"a":3,"b":"x","c":true},)"
       R"({"a":1,"b":"y","c":true},{"a":2,"b":"y","c":true},{"a":3,"b":"y","c":true}])"},
      {"CROSSJOIN", R"([{"a": [1, 2], "b": []}])", "[]"},
      {"CROSSJOIN", "[{}]", "[]"},
      {"CROSSJOIN", R"([{"a": [null]}])", R"([{"a":null}])"},
      {"CROSSJOIN", R"([{"a": [1], "b": 2}])", "null"},
      {"CROSSJOIN", "[[1]]", "null"},
      {"CROSSJOIN", "[]", "null"},
  };
  expect_calls(cases);
}

TEST(CrossJoin, ResultSizeLimit) {
  // 4000 x 2500 rows is exactly the limit; 4000 x 2501 is just past it.
  auto columns = [](std::int64_t second) {
    return object({{"a", call("RANGE", {literal(1), literal(4000)})}, {"b", call("RANGE", {literal(1), literal(second)})}});
  };
  Value at_limit = evaluate(call("CROSSJOIN", {columns(2500)}));
  ASSERT_TRUE(at_limit.is_array());
  EXPECT_EQ(at_limit.as_array().size(), 10'000'000u);
  EXPECT_EQ(to_json(at_limit.as_array().back()), R"({"a":4000,"b":2500})");
  // Frees the ten million rows before the next large call is evaluated.
  at_limit = Value();
  EXPECT_TRUE(evaluate(call("CROSSJOIN", {columns(2501)})).is_null());
  // 2^70 rows: a product that would overflow 64 bits on the way.
  std::vector<Expression::ObjectPair> many;
  // 2^70 modulo 2^64 is 0, so a wrapped product would pass for an empty join and give [] instead
  // of null.
  for (int i = 0; i < 70; ++i) many.emplace_back(std::to_string(100 + i), literal(json("[0, 1]")));
  EXPECT_TRUE(evaluate(call("CROSSJOIN", {object(std::move(many))})).is_null());
  // An empty column wins over any size.
  std::vector<Expression::ObjectPair> with_empty;
  for (int i = 0; i < 70; ++i) with_empty.emplace_back(std::to_string(100 + i), literal(json("[0, 1]")));
  // "z" sorts after the digit keys, so in key order the empty column comes when the product is
  // already far past the limit; giving up at that point would wrongly return null.
  with_empty.emplace_back("z", literal(json("[]")));
  EXPECT_EQ(to_json(evaluate(call("CROSSJOIN", {object(std::move(with_empty))}))), "[]");
}

}  // namespace
}  // namespace vorlent
