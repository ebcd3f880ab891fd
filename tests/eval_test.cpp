/*
 * Checks what expressions evaluate to: paths, literals, constructors and calls of built-in
 * functions, each against a row. Most tests are tables whose expected value is a JSON text,
 * compared with the serialised result, so number kinds and key order count as well. The first part
 * builds expression trees by hand, which tests evaluation without the parser; the last part parses
 * query text and evaluates it, then looks at the syntax types directly. Tests that must see
 * whether a source was loaded ask a local HTTP server for its request log.
 */
#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <regex>
#include <thread>

#include "eval/arguments.hpp"
#include "expression_builders.hpp"
#include "http/test_server.hpp"
#include "vorlent/builtins.hpp"
#include "vorlent/eval.hpp"
#include "vorlent/json.hpp"
#include "vorlent/parsing.hpp"
#include "vorlent/query.hpp"

namespace vorlent {
namespace {

using namespace vorlent::testing;

// The row and the expected result are JSON texts; the path is written with dots between its
// segments.
struct PathCase {
  const char* row;
  const char* path;
  const char* expected;
};

TEST(PathEvaluation, WalksObjectsOnlyAndSkipsDollarSegments) {
  // A segment is looked up in objects alone, with its case respected: "items.0" does not index the
  // array, while "0" does find an object key of that name. A step that cannot be taken gives null
  // and no error. Since $ segments are skipped, a path made up of nothing else gives the row
  // itself, whatever its kind.
  const PathCase cases[] = {
      {R"({"a":{"b":7}})", "a.$.b", "7"},
      {R"({"a":{"b":7}})", "$.a.b.$", "7"},
      {R"({"a":{"b":7}})", "a.b", "7"},
      {R"({"a":{"b":7}})", "$", R"({"a":{"b":7}})"},
      {R"({"a":{"b":7}})", "$.$", R"({"a":{"b":7}})"},
      {"42", "$", "42"},
      {"null", "$", "null"},
      {"[1,2]", "$", "[1,2]"},
      {R"({"items":[5]})", "items.0", "null"},
      {R"({"a":null})", "a.b", "null"},
      {R"({"a":"text"})", "a.b", "null"},
      {R"({"a":{"b":7}})", "missing", "null"},
      {R"({"a":{"b":7}})", "A", "null"},
      {R"({"0":"zero"})", "0", R"("zero")"},
      {"5", "a", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " on " + c.row);
    Value result = evaluate(path(c.path), json(c.row));
    EXPECT_EQ(to_json(result), c.expected);
  }
}

TEST(PathEvaluation, ResultIsIndependentOfTheRow) {
  Value row = json(R"({"a":{"b":1}})");
  Value result = evaluate(path("a"), row);
  // Writing to the result must not reach the row, so storage the two might share has to be
  // separated before the first change.
  result.object_mut().set("b", 2);
  result.object_mut().set("c", 3);
  EXPECT_EQ(to_json(row), R"({"a":{"b":1}})");
  EXPECT_EQ(to_json(result), R"({"b":2,"c":3})");
}

TEST(Constructors, ObjectSortsKeysAndLaterRepeatWins) {
  // The key b is given as 1 and then as 3: one entry remains, with the later value, and a comes
  // before it although it was written second.
  EXPECT_EQ(to_json(evaluate(object({{"b", literal(1)}, {"a", literal(2)}, {"b", literal(3)}}))), R"({"a":2,"b":3})");
  EXPECT_EQ(to_json(evaluate(object({}))), "{}");
  Value row = json(R"({"x":{"y":[1]}})");
  // A path that finds nothing still produces its key, with null as the value.
  EXPECT_EQ(to_json(evaluate(object({{"k", path("x.y")}, {"n", path("nope")}}), row)), R"({"k":[1],"n":null})");
}

TEST(Constructors, ArrayKeepsWrittenOrderAndNesting) {
  Value row = json(R"({"v":"x"})");
  // The empty array stays an element of its own; an array constructor does not flatten what it
  // holds.
  EXPECT_EQ(to_json(evaluate(array({literal(3), path("v"), array({}), object({{"z", literal(true)}})}), row)),
            R"([3,"x",[],{"z":true}])");
  EXPECT_EQ(to_json(evaluate(array({}))), "[]");
}

TEST(Constructors, LiteralIsCopied) {
  EXPECT_EQ(to_json(evaluate(literal(json("1.5")))), "1.5");
  EXPECT_EQ(to_json(evaluate(literal(Value("a long text that lives on the heap")))),
            R"("a long text that lives on the heap")");
}

TEST(CallProcedure, NameFoldsAsciiOnly) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // The arguments are 1 and 2 throughout, so "3" shows that SUM was reached and "null" that the
  // name matched no built-in. An unknown name is not an error, and neither spaces nor prefixes are
  // tolerated.
  const Case cases[] = {
      {"sum", "3"},
      {"SuM", "3"},
      {"SUM", "3"},
      {"", "null"},
      {"NOSUCH", "null"},
      {"SUMS", "null"},
      {"SU", "null"},
      {" SUM", "null"},
      {"SUM ", "null"},
      {"S\xC3\xBCM", "null"},   // ü instead of U
      {"\xC5\xBFUM", "null"},   // long s, which folds to S only outside ASCII
      {"crossjoinx", "null"},   // longer than every built-in name
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_json(evaluate(call_json(c.name, "[1, 2]"))), c.expected);
  }
}

// Every built-in name reaches its own built-in, in any letter case. OPEN,
// POST and PUT without an argument load nothing and give null.
TEST(CallProcedure, DispatchesAllBuiltinNames) {
  struct Case {
    const char* name;
    const char* args;
    const char* expected;  // a JSON text, or a regular expression for TODAY and RAND
  };
  const Case cases[] = {
      {"AT", "[[10, 20], 1]", "20"},
      {"EQ", "[1, 1]", "true"},
      {"OR", "[0, 1]", "true"},
      {"SUM", "[1, [2, 3]]", "6"},
      {"LEN", R"(["abc"])", "3"},
      {"GET", R"([{"a": 1}, "a"])", "1"},
      {"AND", "[1, 0]", "false"},
      {"PUT", "[]", "null"},
      {"RAND", "[4]", "^\"[A-Za-z0-9]{4}\"$"},
      {"OPEN", "[]", "null"},
      {"POST", "[]", "null"},
      {"UMAP", "[5]", "null"},
      {"ARRAY", "[1, [2]]", "[1,2]"},
      {"PARSE", R"(["[1]"])", "[1]"},
      {"COUNT", "[1, [2, 3]]", "3"},
      {"RANGE", "[1, 3]", "[1,2,3]"},
      {"TODAY", "[]", "^\"[0-9]{4}-[0-9]{2}-[0-9]{2}\"$"},
      {"ASSIGN", R"([{"a": 1}, {"b": 2}])", R"({"a":1,"b":2})"},
      {"CONCAT", R"(["a", 1])", R"("a1")"},
      {"BASE64", R"(["foo"])", R"("Zm9v")"},
      {"ZIPROWS", R"([{"a": [1]}])", R"([{"a":1}])"},
      {"ADDDATE", R"(["2024-01-01", 1])", R"("2024-01-02")"},
      {"GETDATE", R"(["2024-01-05T10:00"])", R"("2024-01-05")"},
      {"MINDATE", R"(["2024-01-05", "2024-01-04"])", R"("2024-01-04")"},
      {"MAXDATE", R"(["2024-01-05", "2024-01-04"])", R"("2024-01-05")"},
      {"CROSSJOIN", R"([{"a": [1, 2]}])", R"([{"a":1},{"a":2}])"},
  };
  // One case per built-in of the table, and no other.
  ASSERT_EQ(std::size(cases), kBuiltinFunctions.size());
  // Equal sizes and exactly one match per table entry leave no room for a missing, doubled or
  // misspelt case. A built-in added to the table therefore needs a case above.
  for (const BuiltinFunction& builtin : kBuiltinFunctions)
    EXPECT_EQ(std::ranges::count(cases, builtin.name, &Case::name), 1) << builtin.name;
  for (const auto& c : cases) {
    std::string lower = c.name;
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    for (const std::string& name : {std::string(c.name), lower}) {
      SCOPED_TRACE(name);
      std::string result = to_json(evaluate(call_json(name, c.args)));
      // No JSON text begins with a caret, so it can mark the expected values that are regular
      // expressions.
      if (c.expected[0] == '^')
        EXPECT_TRUE(std::regex_match(result, std::regex(c.expected))) << result;
      else
        EXPECT_EQ(result, c.expected);
    }
  }
}

TEST(CallProcedure, UmapReceivesDataThenConfiguration) {
  // Five points embedded in three dimensions give five rows of three numbers. With the two
  // arguments swapped, the call below gives null: the order is fixed and not worked out from the
  // kinds.
  Value embedded = evaluate(call_json("umap", R"([[[0, 0], [1, 1], [2, 2], [3, 3], [4, 4]], {"nDim": 3}])"));
  ASSERT_TRUE(embedded.is_array()) << to_json(embedded);
  ASSERT_EQ(embedded.as_array().size(), 5u);
  for (const Value& row : embedded.as_array()) EXPECT_EQ(row.as_array().size(), 3u);
  EXPECT_TRUE(evaluate(call_json("UMAP", R"([{"nDim": 3}, [[0, 0], [1, 1], [2, 2], [3, 3], [4, 4]]])")).is_null());
}

TEST(CallProcedure, ArgumentsAreExpressionsEvaluatedAgainstTheRow) {
  Value row = json(R"({"xs":[1,2,3],"name":"n"})");
  // The path yields [1,2,3], which SUM opens: 1 + 2 + 3 + 4 = 10. In the next line COUNT turns the
  // same array into 3 before CONCAT joins it to the name.
  EXPECT_EQ(to_json(evaluate(call("SUM", {path("xs"), literal(4)}), row)), "10");
  EXPECT_EQ(to_json(evaluate(call("CONCAT", {path("name"), call("COUNT", {path("xs")})}), row)), R"("n3")");
  EXPECT_EQ(to_json(evaluate(call("NOSUCH", {call("SUM", {path("xs")})}), row)), "null");
}

TEST(Equality, KindsMustMatch) {
  struct Case {
    const char* args;
    bool expected;
  };
  // The result depends on the first two arguments: a third is ignored, as [1, 1, 2] shows. A
  // missing argument equals another missing one but not null, so [] is true and [null] false. An
  // integer never equals a float here, key order in objects does not matter, and a key holding
  // null differs from an absent key.
  const Case cases[] = {
      {"[1, 1.0]", false},
      {"[1, 1]", true},
      {R"(["1", 1])", false},
      {"[]", true},
      {"[null]", false},
      {"[1, 1, 2]", true},
      {"[0.0, -0.0]", true},
      {"[null, null]", true},
      {"[-1, -1]", true},
      {"[[1, [2]], [1, [2]]]", true},
      {"[[1, 2], [2, 1]]", false},
      {R"([{"a": 1, "b": 2}, {"b": 2, "a": 1}])", true},
      {R"([{"a": 1}, {"a": 1, "b": null}])", false},
      {"[true, 1]", false},
      {R"(["a", "A"])", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(evaluate(call_json("EQ", c.args)), Value(c.expected));
  }
}

TEST(Logic, AndOrUseTruthinessOfEveryArgument) {
  struct Case {
    const char* name;
    const char* args;
    bool expected;
  };
  // Without arguments AND is true and OR is false, the neutral value of each. The result is a
  // boolean and not the deciding argument: OR over -0.0 and 0.5 gives true, not 0.5.
  const Case cases[] = {
      {"AND", "[]", true},
      {"OR", "[]", false},
      {"OR", R"([0, "", [], {}, null, false])", false},
      {"AND", R"(["0", [0], -1, {"x": null}])", true},
      {"AND", "[1, 0.0]", false},
      {"OR", "[-0.0, 0.5]", true},
      {"AND", R"([" "])", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + c.args);
    EXPECT_EQ(evaluate(call_json(c.name, c.args)), Value(c.expected));
  }
}

TEST(Get, FollowsTextSegmentsOfLaterArguments) {
  struct Case {
    const char* args;
    const char* expected;
  };
  // The first argument is the value to search and the later ones are single keys. A text is not
  // split at its dots, so "a.b" finds the key of that name. Arguments that are not texts are
  // passed over, as is "$": 1, "a", null, "b", true walks just a and then b. With no keys left the
  // value itself comes back.
  const Case cases[] = {
      {R"([{"a.b": 1}, "a.b"])", "1"},
      {R"([{"a": {"b": 2}}, "a", "b"])", "2"},
      {R"([{"a": {"b": 2}}, 1, "a", null, "b", true])", "2"},
      {R"([{"a": 1}, 1, "a"])", "1"},
      {"[]", "null"},
      {R"([{"a": 1}])", R"({"a":1})"},
      {R"([{"a": 1}, "$"])", R"({"a":1})"},
      {R"([{"a": {"b": 2}}, "$", "a", "$", "b"])", "2"},
      {R"([[5], "0"])", "null"},
      {R"([{"a": 1}, "b"])", "null"},
      {R"([7])", "7"},
      {R"([7, "x"])", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(to_json(evaluate(call_json("GET", c.args))), c.expected);
  }
}

TEST(Sources, OpenPostPutRefuseNonSourceArgumentsWithoutLoading) {
  for (const char* name : {"OPEN", "POST", "PUT"}) {
    // None of these arguments names a source: null, a number, a boolean and an array are refused
    // with null, the same result as for no argument.
    for (const char* args : {"[]", "[null]", "[[1]]", "[5]", "[true]"}) {
      SCOPED_TRACE(std::string(name) + args);
      EXPECT_TRUE(evaluate(call_json(name, args)).is_null());
    }
  }
}

// A local HTTP server logs every request, which makes loads visible.
TEST(Sources, MethodFollowsTheBuiltinName) {
  testing::TestServer server;
  const std::pair<const char*, const char*> cases[] = {{"OPEN", "GET"}, {"post", "POST"}, {"Put", "PUT"}};
  for (const auto& [name, method] : cases) {
    SCOPED_TRACE(name);
    Value record = evaluate(call(name, {literal(Value(server.http("/echo")))}));
    // The echoed record tells which method the server saw, so this checks the request as sent and
    // not just the choice made in the evaluator.
    ASSERT_TRUE(record.is_object()) << to_json(record);
    EXPECT_EQ(to_json(*record.as_object().find("method")), std::string("\"") + method + "\"");
  }
}

TEST(Sources, EveryArgumentIsEvaluatedWithoutShortCircuit) {
  testing::TestServer server;
  // Builds the call without sending anything; the request goes out when the expression is
  // evaluated. The number in each target identifies the load in the log.
  auto load = [&](const char* target) { return call("OPEN", {literal(Value(server.http(target)))}); };
  EXPECT_TRUE(evaluate(call("NOSUCH", {load("/echo?n=1")})).is_null());
  // The first argument already settles the OR, and likewise the AND below, yet the load must still
  // happen. Stopping early would drop n=2 and n=3 from the log.
  EXPECT_EQ(evaluate(call("OR", {literal(1), load("/echo?n=2")})), Value(true));
  EXPECT_EQ(evaluate(call("AND", {literal(0), load("/echo?n=3")})), Value(false));
  EXPECT_TRUE(evaluate(call("", {load("/echo?n=4")})).is_null());
  // A date such as 2024-01-05 has ten characters, and its JSON quotes make twelve. TODAY has no
  // use for the argument, but it is evaluated all the same.
  EXPECT_EQ(to_json(evaluate(call("TODAY", {load("/echo?n=5")}))).size(), 12u);
  std::vector<std::string> targets;
  for (const Value& request : server.requests()) targets.emplace_back(request.as_object().find("target")->as_text());
  // The list is compared in order, so a skipped, repeated or reordered load fails the test.
  EXPECT_EQ(targets, (std::vector<std::string>{"/echo?n=1", "/echo?n=2", "/echo?n=3", "/echo?n=4", "/echo?n=5"}));
}

TEST(Truthiness, EveryKind) {
  struct Case {
    const char* value;
    bool truthy;
  };
  // Only the empty text is false among texts, so "0" and "false" count as true. Containers go by
  // whether they hold anything, not by what: [null] is true. A number is false when it equals
  // zero, with either sign, and 1e-300 must not be rounded down to it.
  const Case cases[] = {
      {"null", false}, {"false", false}, {"true", true},  {"0", false},      {"0.0", false},
      {"-0.0", false}, {"-1", true},     {"1e-300", true}, {"18446744073709551615", true},
      {R"("")", false}, {R"("0")", true}, {R"("false")", true}, {R"(" ")", true},
      {"[]", false},    {"[0]", true},    {"[null]", true},  {"{}", false},     {R"({"x":null})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(is_truthy(json(c.value)), c.truthy);
  }
}

// What a value contributes to an aggregating built-in, as pointers to it.
void flatten_value(const Value& value, std::vector<const Value*>& out) {
  // The span views the caller's value without copying it, so the collected pointers are good only
  // while that value lives and stays unchanged.
  for_each_flattened(std::span<const Value>(&value, 1), [&](const Value& v) { out.push_back(&v); });
}

TEST(Flatten, OpensOneArrayLevelAndLends) {
  Value nested = json(R"([1,[2,3],null])");
  std::vector<const Value*> out;
  flatten_value(nested, out);
  ASSERT_EQ(out.size(), 3u);
  // Comparing addresses, not contents, proves that the elements are lent and not copied.
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], &nested.as_array()[i]);
  EXPECT_EQ(to_json(*out[1]), "[2,3]");

  Value scalar = json("null");
  out.clear();
  flatten_value(scalar, out);
  // A value that is not an array contributes itself, even when it is null; an empty array, below,
  // contributes nothing.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], &scalar);

  Value empty = json("[]");
  out.clear();
  flatten_value(empty, out);
  EXPECT_TRUE(out.empty());
}

TEST(ValueToString, TextsBareEverythingElseCompactJson) {
  struct Case {
    Value value;
    const char* expected;
  };
  // Null becomes an empty text and a text loses its quotes, but only at the top: inside an array
  // or object both keep their JSON form. A float keeps its ".0", which tells 1.0 from the integer
  // 1.
  const Case cases[] = {
      {Value(), ""},
      {Value("plain \"text\"\n"), "plain \"text\"\n"},
      {Value(true), "true"},
      {Value(42), "42"},
      {Value(-7), "-7"},
      {Value(1.0), "1.0"},
      {Value(1.5), "1.5"},
      {Value(100.0), "100.0"},
      {Value(1e16), "1e+16"},
      {json(R"([1,"a",null])"), R"([1,"a",null])"},
      {json(R"({"k":[true]})"), R"({"k":[true]})"},
      {json(R"(["a\"b"])"), R"(["a\"b"])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(value_to_string(c.value), c.expected);
    // The prefix shows that appending leaves the earlier contents in place.
    std::string appended = "pre:";
    append_value_string(appended, c.value);
    EXPECT_EQ(appended, std::string("pre:") + c.expected);
  }
  // An object written as {b: 1, a: 'x'} comes out in key order.
  EXPECT_EQ(value_to_string(evaluate(object({{"b", literal(1)}, {"a", literal("x")}}))), R"({"a":"x","b":1})");
}

// Parallel MAP evaluates the same expressions on several threads, over rows
// that share payloads; every thread must see exactly the sequential results.
TEST(Concurrency, SameResultsFromManyThreads) {
  Value shared = json(R"({"xs":[1,2,3.5,"4"],"d":"2024-02-28","name":"row","nested":{"k":{"v":[true]}}})");
  std::vector<Expression> expressions;
  expressions.push_back(call("SUM", {path("xs"), literal(1)}));
  expressions.push_back(call("CONCAT", {path("name"), path("nested.k")}));
  expressions.push_back(call("ADDDATE", {path("d"), literal(1)}));
  expressions.push_back(object({{"copy", path("$")}, {"len", call("LEN", {path("name")})}}));
  expressions.push_back(call("CROSSJOIN", {object({{"a", path("xs")}, {"b", call("RANGE", {literal(1), literal(3)})}})}));
  expressions.push_back(call("ASSIGN", {path("nested"), object({{"k", literal(0)}})}));
  // RAND differs from call to call and TODAY may change at midnight, so each is reduced to its
  // length, which stays the same: 8 and 10.
  expressions.push_back(call("LEN", {call("RAND", {literal(8)})}));
  expressions.push_back(call("LEN", {call("TODAY")}));

  std::vector<std::string> expected;
  // The reference results come from this thread alone, before the others start.
  for (const auto& e : expressions) expected.push_back(to_json(evaluate(e, shared)));

  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  // Each thread counts in its own element, so the counters need no lock, and the assertions stay
  // on the main thread.
  std::vector<int> mismatches(kThreads, 0);
  {
    // A jthread joins when it is destroyed. Leaving this block therefore waits for all the
    // threads, and the counters may be read after it.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // The index is captured by value because the loop changes it while the threads run;
      // everything else outlives them and is captured by reference.
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round)
          for (std::size_t i = 0; i < expressions.size(); ++i)
            if (to_json(evaluate(expressions[i], shared)) != expected[i]) ++mismatches[t];
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  // The shared row must come out unchanged, although ASSIGN built a new object from its nested
  // part.
  EXPECT_EQ(to_json(shared), R"({"d":"2024-02-28","name":"row","nested":{"k":{"v":[true]}},"xs":[1,2,3.5,"4"]})");
}

// ---- from query text ----

// The expression of `FILTER <text>`, as the parser builds it.
Expression parsed_expression(const std::string& text) {
  Result<Query> query = parse_query("FILTER " + text);
  // On a parse failure the test is marked as failed and a null literal is returned, so that the
  // remaining cases of the table still run. The text must form one statement.
  if (!query || query->statements.size() != 1) {
    ADD_FAILURE() << "cannot parse " << text;
    return literal(Value());
  }
  return std::get<Statement::Filter>(query->statements[0].node).condition;
}

TEST(QueryText, ExpressionsEvaluateAsWritten) {
  struct Case {
    const char* row;
    const char* expression;
    const char* expected;
  };
  // Some results need a second look. SUM(1, '2', null, true, [3, '4x']) is 1 + 2 + 3 = 6: numeric
  // text counts, the rest adds nothing. COUNT opens one level, so 1, [2, 3] and 4 make 3. LEN
  // counts characters, not bytes. CROSSJOIN varies its first key fastest. In ASSIGN the $ key
  // leaves nothing of {a: 1}. MINDATE skips what is not a date and returns the winner as it was
  // written.
  const Case cases[] = {
      {R"({"a":{"b":7}})", "a.$.b", "7"},
      {"3", "$", "3"},
      {"null", "$", "null"},
      {R"({"items":[5]})", "items.0", "null"},
      {R"({"a":null})", "a.b", "null"},
      {"null", "{b: 1, a: 2, b: 3}", R"({"a":2,"b":3})"},
      {"null", "{}", "{}"},
      {"null", "sum(1, 2)", "3"},
      {"null", "SuM(1, 2)", "3"},
      {"null", "EQ(1, 1.0)", "false"},
      {"null", "EQ(1, 1)", "true"},
      {"null", "EQ('1', 1)", "false"},
      {"null", "EQ()", "true"},
      {"null", "EQ(null)", "false"},
      {"null", "EQ(1, 1, 2)", "true"},
      {"null", "AND()", "true"},
      {"null", "OR()", "false"},
      {"null", "OR(0, '', [], {}, null, false)", "false"},
      {"null", "AND('0', [0], -1, {x: null})", "true"},
      {"null", R"(GET({"a.b": 1}, "a.b"))", "1"},
      {R"({"x":{"a":4}})", "EQ(GET(x, 1, 'a'), GET(x, 'a'))", "true"},
      {"null", "GET()", "null"},
      {R"({"x":{"a":4}})", "GET(x, '$')", R"({"a":4})"},
      {"null", "OPEN()", "null"},
      {"null", "CONCAT({b: 1, a: 'x'})", R"("{\"a\":\"x\",\"b\":1}")"},
      {"null", "SUM(1, '2', null, true, [3, '4x'])", "6"},
      {"null", "SUM('1e300', '1e300')", "2e+300"},
      {"null", "EQ(SUM(1.5, 1.5), 3.0)", "false"},
      {"null", "COUNT([1, [2, 3]], 4)", "3"},
      {"null", "CONCAT('a', [1, [2]], true, {k: 'v'})", R"("a1[2]true{\"k\":\"v\"}")"},
      {"null", "LEN('añb')", "3"},
      {"null", "RANGE(-2, 1)", "[-2,-1,0,1]"},
      {"null", "RANGE(1.0, 3)", "null"},
      {"null", "AT([10, 20], 1.0)", "null"},
      {"null", "ASSIGN({a: 1}, {$: 5, x: 1})", R"({"x":1})"},
      {"null", "CROSSJOIN({a: [1, 2], b: ['x', 'y']})", R"([{"a":1,"b":"x"},{"a":2,"b":"x"},{"a":1,"b":"y"},{"a":2,"b":"y"}])"},
      {"null", "ADDDATE('9999-12-31', 1)", R"("+10000-01-01")"},
      {"null", "ADDDATE('2024-01-05', 1.0)", "null"},
      {"null", "MINDATE('05.01.2024', '2024-01-04', 'x', 17, null)", R"("2024-01-04")"},
      {"null", "MINDATE('1.1.-44', '1.1.44')", R"("1.1.-44")"},
      {R"({"d":"2024-01-05T10:00:00Z"})", "GETDATE(d)", R"("2024-01-05")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(to_json(evaluate(parsed_expression(c.expression), json(c.row))), c.expected);
  }
}

// The shapes the parser gives the syntax types.
TEST(SyntaxTypes, ParsedStatements) {
  // Blank lines and comments alone make a valid query with no statements, not a parse error.
  for (const char* empty : {"", "\n\n", "  -- only a comment\n\t\n-- another"}) {
    Result<Query> query = parse_query(empty);
    ASSERT_TRUE(query.has_value());
    EXPECT_TRUE(query->statements.empty());
  }
  auto statement = [](const char* text) {
    Result<Query> query = parse_query(text);
    EXPECT_TRUE(query && query->statements.size() == 1) << text;
    // Returned by value, since the parsed query ends with this call.
    return query->statements.at(0).node;
  };
  auto path_of = [](const Expression& value) { return std::get<Expression::Path>(value.node).segments; };
  using Segments = std::vector<std::string>;

  EXPECT_EQ(path_of(std::get<Statement::Filter>(statement("FILTER a")).condition), Segments{"a"});
  // A comma between conditions is turned into a call of OR with one argument per condition, so
  // evaluation needs no separate form for it. An OR written out with one argument, below, is kept
  // as a call.
  auto either = std::get<Expression::Function>(std::get<Statement::Filter>(statement("FILTER a, b")).condition.node);
  EXPECT_EQ(either.name, "OR");
  ASSERT_EQ(either.args.size(), 2u);
  EXPECT_EQ(path_of(either.args[0]), Segments{"a"});
  EXPECT_EQ(path_of(either.args[1]), Segments{"b"});
  auto written = std::get<Expression::Function>(std::get<Statement::Filter>(statement("FILTER OR(a)")).condition.node);
  EXPECT_EQ(written.name, "OR");
  EXPECT_EQ(written.args.size(), 1u);

  auto map = std::get<Statement::Map>(statement("MAP a"));
  // Without a configuration in the text, the statement carries an empty object and not null.
  EXPECT_EQ(to_json(map.config), "{}");
  EXPECT_TRUE(std::holds_alternative<MapExpr::AllColumns>(std::get<Statement::Map>(statement("MAP *")).items.at(0).item));
  // A bare path is shorthand for an assignment to itself: the same segments serve as the target
  // and as the value.
  for (const auto& [text, segments] : {std::pair{"MAP a.b", Segments{"a", "b"}}, std::pair{"MAP $", Segments{"$"}}}) {
    auto item = std::get<MapExpr::Assignment>(std::get<Statement::Map>(statement(text)).items.at(0).item);
    EXPECT_EQ(item.path, segments);
    EXPECT_EQ(path_of(item.value), segments);
  }

  auto group = std::get<Statement::GroupBy>(statement("GROUP_BY a.b"));
  // Unlike a MAP path, the grouping key stays one text and is not split at the dot.
  EXPECT_EQ(group.keys, Segments{"a.b"});
  EXPECT_TRUE(group.items.empty());

  auto sort = std::get<Statement::SortBy>(statement("SORT_BY x desc, y"));
  ASSERT_EQ(sort.keys.size(), 2u);
  EXPECT_EQ(sort.keys[0].column, "x");
  EXPECT_TRUE(sort.keys[0].descending);
  EXPECT_EQ(sort.keys[1].column, "y");
  EXPECT_FALSE(sort.keys[1].descending);

  // The parser keeps the name in the case it was written in; upper and lower case are matched up
  // when the call is evaluated.
  auto count = std::get<Statement::Filter>(statement("FILTER count(x)")).condition;
  EXPECT_EQ(std::get<Expression::Function>(count.node).name, "count");
}

}  // namespace
}  // namespace vorlent
