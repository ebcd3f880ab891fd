// The JSON writer against the plainest writer there is, byte for byte: texts
// scanned eight bytes at a time with escapes and multi-byte characters at
// every place around the word edges, the names of shapes written from their
// learnt prefixes, and every way out (strings, buffers of any size).
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "json_reference_writer.hpp"
#include "vorlent/json.hpp"
#include "vorlent/value.hpp"

namespace vorlent {
namespace {

using testing::reference_json;
using testing::reference_text;

// The value written through each entry point, with what was there before
// kept in front: to_json, appended to a string, and through buffers that
// hand on every few bytes or hold the whole line.
std::vector<std::string> written_every_way(const Value& value) {
  std::vector<std::string> texts;
  texts.push_back(to_json(value));
  std::string appended = "prefix";
  write_json(appended, value);
  texts.push_back(appended.substr(6));
  for (std::size_t capacity : {1u, 7u, 64u, 8192u}) {
    std::string sink;
    {
      OutputBuffer out(string_writer(sink), capacity);
      out.write("ab");
      write_json(out, value);
      EXPECT_TRUE(out.flush());
    }
    texts.push_back(sink.substr(2));
  }
  return texts;
}

void expect_written_as_reference(const Value& value) {
  const std::string expected = reference_json(value);
  for (const std::string& text : written_every_way(value)) ASSERT_EQ(text, expected);
}

TEST(JsonWriterText, EscapesAndWideCharactersAtEveryPlaceAroundTheWordEdges) {
  // Each piece needs an escape, is the first or last byte that needs none,
  // or is a character of several bytes (an escape scan must not split it).
  const std::vector<std::string> pieces = {"\"", "\\", "\n", "\t", "\b", "\f", "\r", std::string(1, '\0'),
                                           "\x01", "\x1f", " ", "!", "#", "[", "]", "\x7f", "\x80",
                                           "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "/"};
  for (std::size_t length = 0; length <= 25; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const std::string& piece : pieces) {
        std::string text(length, 'a');
        text.insert(at, piece);
        SCOPED_TRACE(::testing::Message() << "length " << length << ", piece at " << at << ": " << reference_json(Value(text)));
        expect_written_as_reference(Value(text));
        std::string as_text;
        write_json_text(as_text, text);
        std::string expected;
        reference_text(expected, text);
        ASSERT_EQ(as_text, expected);
        std::string buffered;
        {
          OutputBuffer out(string_writer(buffered), 5);
          write_json_text(out, text);
          ASSERT_TRUE(out.flush());
        }
        ASSERT_EQ(buffered, expected);
      }
    }
  }
}

TEST(JsonWriterText, RunsOfEscapesAndLongTexts) {
  std::string every_byte;
  for (int c = 0; c < 256; ++c) every_byte.push_back(static_cast<char>(c));
  const std::vector<std::string> texts = {
      "",
      std::string(8, '"'),
      std::string(9, '\\'),
      std::string(17, '\x01'),
      every_byte,
      every_byte + every_byte,
      // Longer than any room promised at once, with escapes near the end.
      std::string(5000, 'x') + "\n\"" + std::string(3, 'y'),
      std::string(3000, '\x02'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    expect_written_as_reference(Value(text));
  }
}

// Objects of one shape, as a CSV file's rows: the names come from the
// shape's learnt prefixes from the second object on.
Value row_of(const Shape& shape, std::vector<Value> values) {
  Object object(shape);
  for (std::size_t i = 0; i < values.size(); ++i) object.values_mut()[i] = std::move(values[i]);
  return Value(std::move(object));
}

TEST(JsonWriterObjects, RowsSharingAShapeAndNamesNeedingEscapes) {
  const std::vector<std::vector<Key>> name_lists = {
      {Key("a")},
      {Key(""), Key("amount"), Key("city"), Key("id")},
      {Key("\""), Key("a\\b"), Key("line\nbreak"), Key("tab\tand \x01"), Key("\xc3\xa9t\xc3\xa9")},
      {Key(std::string(600, 'k')), Key(std::string(3000, 'l') + "\"")},
  };
  for (const auto& names : name_lists) {
    const Shape shape = Shape::from_sorted_keys(names);
    SCOPED_TRACE(reference_json(row_of(shape, {})));
    std::vector<Value> rows;
    for (int i = 0; i < 4; ++i) {
      std::vector<Value> values;
      for (std::size_t k = 0; k < names.size(); ++k)
        values.push_back(k % 2 ? Value("v\"" + std::to_string(i)) : Value(i * 10 + static_cast<int>(k)));
      rows.push_back(row_of(shape, std::move(values)));
    }
    // One row after another, and the rows inside an array and in objects.
    for (const Value& row : rows) expect_written_as_reference(row);
    expect_written_as_reference(Value(Array(rows)));
    Object outer;
    outer.set("first", rows[0]);
    outer.set("second", rows[1]);
    expect_written_as_reference(Value(std::move(outer)));
  }
}

// A shape learnt from some objects must not name others: objects with as
// many names, and an object that changed its names after its shape was met.
TEST(JsonWriterObjects, OtherShapesAreNeverWrittenWithALearntOne) {
  const Shape ab = Shape::from_sorted_keys({Key("a"), Key("b")});
  const Shape cd = Shape::from_sorted_keys({Key("c"), Key("d")});
  for (int round = 0; round < 3; ++round) {
    for (const Shape* shape : {&ab, &ab, &cd, &cd, &ab, &cd}) expect_written_as_reference(row_of(*shape, {1, 2}));
  }
  Value row = row_of(ab, {1, 2});
  expect_written_as_reference(row);
  expect_written_as_reference(row);
  row.object_mut().set("c", Value(3));
  expect_written_as_reference(row);
  row.object_mut().erase("a");
  expect_written_as_reference(row);
  // Objects built one by one, each with names of its own.
  for (int i = 0; i < 20; ++i) {
    Object object;
    object.set("k" + std::to_string(i % 3), Value(i));
    object.set("z", Value("x"));
    expect_written_as_reference(Value(std::move(object)));
  }
}

// An object written from its learnt names whose members hold objects of
// more new shapes than the writer keeps: learning those must not take the
// place of the names still being written.
TEST(JsonWriterObjects, MembersLearningManyShapesKeepTheirOwnersNames) {
  const Shape outer = Shape::from_sorted_keys({Key("a"), Key("b"), Key("c")});
  Array nested;
  for (int shape = 10; shape < 22; ++shape) {
    // Names about as long as the owner's, whose prefixes would overlap
    // the owner's last one.
    const Shape own = Shape::from_sorted_keys({Key("kshape" + std::to_string(shape))});
    nested.push_back(row_of(own, {shape}));
    nested.push_back(row_of(own, {shape}));
  }
  Array rows;
  for (int i = 0; i < 3; ++i) rows.push_back(row_of(outer, {i, 0, 0}));
  Value deep = row_of(outer, {0, 0, 0});
  deep.object_mut().set("b", Value(nested));
  rows.push_back(deep);
  rows.push_back(row_of(outer, {5, 6, 7}));
  expect_written_as_reference(Value(rows));
}

TEST(JsonWriterObjects, EmptyObjectsAndArraysAnywhere) {
  const std::vector<std::string> texts = {
      "{}", "[]", "[{}]", "[[]]", "[{},{},{}]", R"({"a":{},"b":[],"c":[{}],"d":{"e":{}}})",
      R"([{"a":{}},{"a":{}},{"a":[]},{"a":[[],{}]}])", R"([[],[[]],[[],[]]])",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    Value value = parse_json(text).value();
    expect_written_as_reference(value);
    EXPECT_EQ(to_json(value), text);
  }
}

// JSON documents whose objects share shapes the way the reader builds them
// (the same names at one depth, again and again).
TEST(JsonWriterObjects, DocumentsReadFromText) {
  std::string rows = "[";
  for (int i = 0; i < 50; ++i) {
    if (i) rows += ',';
    rows += R"({"id":)" + std::to_string(i) + R"(,"n\"ame":"x\ty)" + std::to_string(i) +
            R"(","nested":{"p":[1,2.5,-3],"q":null},"t":true})";
  }
  rows += "]";
  Value value = parse_json(rows).value();
  expect_written_as_reference(value);
  for (const Value& row : value.as_array()) expect_written_as_reference(row);
}

}  // namespace
}  // namespace vorlent
