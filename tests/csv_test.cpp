#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "csv/load.hpp"
#include "csv/reader.hpp"
#include "fifo_writer.hpp"
#include "vorlent/csv.hpp"
#include "test_files.hpp"
#include "vorlent/json.hpp"

namespace vorlent {
namespace {

// As max_row_block: every block of row_block bytes, whatever the file's size.
constexpr std::size_t kFixedBlocks = 0;

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;

using testing::chain_text;
using testing::write_file;

std::string load_text(const std::string& path) {
  auto rows = load_csv_source(path);
  return rows ? to_json(*rows) : "error: " + chain_text(rows.error());
}

std::string fields_text(const std::string& path) {
  auto names = csv_fields_from_source(path);
  if (!names) return "error: " + chain_text(names.error());
  Array texts;
  for (const auto& name : *names) texts.emplace_back(name);
  return to_json(Value(std::move(texts)));
}

TEST(CsvDelimiter, FirstLineOfTheSampleDecides) {
  struct Case {
    std::string_view sample;
    char delimiter;
  };
  const Case cases[] = {
      {"", ','},
      {"name", ','},
      {"a;b;c", ';'},
      {"a,b;c", ';'},  // a tie between comma and semicolon
      {"a\tb,c", '\t'},  // a tie with tabs
      {"a\tb;c", '\t'},
      {"a\tb,c,d", ','},
      {"\"x,y\";z", ';'},  // the comma is inside quotes
      {"\"a\"\"b\",c", ','},
      {"a,b\nc;d;e;f", ','},  // only the first line counts
      {"a;b\r\nc,d,e", ';'},
      {"a;b\rc,d,e", ';'},
      {"\"line\nbreak\";a;b", ';'},  // a quoted line break does not end the line
      {"a\"b;c\nd;e", ','},  // a stray quote hides the rest of the sample
      {"a\"b;c\";d,e,f", ','},  // a quote counts wherever it stands
  };
  for (const auto& c : cases) EXPECT_EQ(detect_delimiter(c.sample), c.delimiter) << c.sample;
}

TEST(CsvSource, RowsAndHeaderNames) {
  struct Case {
    std::string_view label;
    std::string_view bytes;
    std::string_view rows;
    std::string_view fields;
  };
  const Case cases[] = {
      {"empty file", "", "[]", "[]"},
      {"only blank lines", "\n\r\n\r", "[]", "[]"},
      {"header only", "a,b", "[]", R"(["a","b"])"},
      {"header only with line end", "a,b\r\n", "[]", R"(["a","b"])"},
      {"members sorted, names in file order", "b,a\n1,2\n", R"([{"a":"2","b":"1"}])", R"(["b","a"])"},
      {"repeated name keeps the last column", "x,x\n1,2\n", R"([{"x":"2"}])", R"(["x","x"])"},
      {"repeated names among others", "b,a,b,c\n1,2,3,4\n", R"([{"a":"2","b":"3","c":"4"}])", R"(["b","a","b","c"])"},
      {"trailing empty name", "a,b,\n1,2,3\n", R"([{"":"3","a":"1","b":"2"}])", R"(["a","b",""])"},
      {"texts stay texts", "n,t,e\n3,true,\n", R"([{"e":"","n":"3","t":"true"}])", R"(["n","t","e"])"},
      {"blanks are kept", "a,b\n 1 , 2\t\n", R"([{"a":" 1 ","b":" 2\t"}])", R"(["a","b"])"},
      {"blank lines skipped", "a\n\n1\n\r\n\n2\n\n", R"([{"a":"1"},{"a":"2"}])", R"(["a"])"},
      {"blank lines before the header", "\r\n\na\n1\n", R"([{"a":"1"}])", R"(["a"])"},
      {"CRLF line ends", "a,b\r\n1,2\r\n3,4\r\n", R"([{"a":"1","b":"2"},{"a":"3","b":"4"}])", R"(["a","b"])"},
      {"CR line ends", "a,b\r1,2\r3,4\r", R"([{"a":"1","b":"2"},{"a":"3","b":"4"}])", R"(["a","b"])"},
      {"last record without line end", "a,b\n1,2\n3,4", R"([{"a":"1","b":"2"},{"a":"3","b":"4"}])", R"(["a","b"])"},
      {"empty last field at the end", "a,b\n1,", R"([{"a":"1","b":""}])", R"(["a","b"])"},
      {"byte-order mark", "\xEF\xBB\xBFid,name\n1,x\n", R"([{"id":"1","name":"x"}])", R"(["id","name"])"},
      {"byte-order mark, then a quoted name", "\xEF\xBB\xBF\"id\"\n1\n", R"([{"id":"1"}])", R"(["id"])"},
      {"semicolons", "a;b\n1,5;2\n", R"([{"a":"1,5","b":"2"}])", R"(["a","b"])"},
      {"tabs", "a\tb\n1;2,3\t4\n", R"([{"a":"1;2,3","b":"4"}])", R"(["a","b"])"},
      {"UTF-8 names and values", "n\xC3\xA4me,\xE2\x82\xAC\n\xC3\xA9,\xF0\x9F\x98\x80\n",
       "[{\"n\xC3\xA4me\":\"\xC3\xA9\",\"\xE2\x82\xAC\":\"\xF0\x9F\x98\x80\"}]", "[\"n\xC3\xA4me\",\"\xE2\x82\xAC\"]"},
      {"long texts alike at both ends stay apart", "a\nprefix00-AAAA-suffix00\nprefix00-BBBB-suffix00\n",
       R"([{"a":"prefix00-AAAA-suffix00"},{"a":"prefix00-BBBB-suffix00"}])", R"(["a"])"},
      {"quoted line breaks in header and record", "\"first\nname\",b\n\"l1\nl2\",\"c\r\nd\"\n",
       R"([{"b":"c\r\nd","first\nname":"l1\nl2"}])", R"(["first\nname","b"])"},
  };
  for (const auto& c : cases) {
    std::string path = write_file("data.csv", c.bytes);
    EXPECT_EQ(load_text(path), c.rows) << c.label;
    EXPECT_EQ(fields_text(path), c.fields) << c.label;
  }
}

TEST(CsvSource, RowsChangeOneByOne) {
  auto rows = load_csv_source(write_file("data.csv", "b,a\n1,2\n3,4\n5,6\n"));
  ASSERT_TRUE(rows.has_value());
  Array& list = rows->array_mut();
  list[0].object_mut().set("c", "x");
  list[1].object_mut().erase("a");
  list[2].object_mut().set("a", "y");
  EXPECT_EQ(to_json(*rows), R"([{"a":"2","b":"1","c":"x"},{"b":"3"},{"a":"y","b":"5"}])");
}

// A quote opens quoting only as the first byte of a field. Inside an unquoted
// field it is an ordinary byte; after a closing quote, the bytes up to the
// delimiter are kept as written. A quote left open at the end of the file
// runs to the end.
TEST(CsvSource, QuotesReadTheUsualWay) {
  struct Case {
    std::string_view record;
    std::string_view row;
  };
  const Case cases[] = {
      {R"("x,""y""",2)", R"({"a":"x,\"y\"","b":"2"})"},
      {R"("",)", R"({"a":"","b":""})"},
      {R"("""",x)", R"({"a":"\"","b":"x"})"},
      {R"(x"y,z")", R"({"a":"x\"y","b":"z\""})"},
      {R"("x"y,z)", R"({"a":"xy","b":"z"})"},
      {R"("x"y"z",w)", R"({"a":"xy\"z\"","b":"w"})"},
      {R"("x""" y,z)", R"({"a":"x\" y","b":"z"})"},
      {R"( "x",y)", R"({"a":" \"x\"","b":"y"})"},
      {"1,\"open to the end\n2,3", R"({"a":"1","b":"open to the end\n2,3"})"},
      {"1,\"closed at the end\"", R"({"a":"1","b":"closed at the end"})"},
  };
  for (const auto& c : cases) {
    std::string path = write_file("quotes.csv", "a,b\n" + std::string(c.record));
    std::string expected = "[";
    expected.append(c.row).append("]");
    EXPECT_EQ(load_text(path), expected) << c.record;
  }
}

// A bad record fails the whole load; the header names stay readable.
TEST(CsvSource, RefusedRecords) {
  struct Case {
    std::string_view label;
    std::string_view bytes;
    std::string_view cause;
  };
  const Case cases[] = {
      {"fewer fields", "a,b,c\n1,2,3\n4,5\n",
       "CSV error: record 2 (line: 3, byte: 12): found record with 2 fields, but the previous record has 3 fields"},
      {"more fields", "a,b,c\n1,2,3,4\n",
       "CSV error: record 1 (line: 2, byte: 6): found record with 4 fields, but the previous record has 3 fields"},
      {"after CRLF and a blank line", "a,b,c\r\n1,2,3\r\n\r\n4\r\n",
       "CSV error: record 2 (line: 4, byte: 16): found record with 1 fields, but the previous record has 3 fields"},
      {"after CR and a quoted line break", "a,b,c\r\"x\ny\",1,2\r3\r",
       "CSV error: record 2 (line: 4, byte: 16): found record with 1 fields, but the previous record has 3 fields"},
      {"invalid UTF-8", "a,b,c\n1,x\xFFy,3\n",
       "CSV parse error: record 1 (line 2, field: 1, byte: 6): invalid utf-8: invalid UTF-8 in field 1 near byte "
       "index 1"},
      {"invalid UTF-8 after an undone quote", "a,b,c\nok,\"\"\"\xC3\",3\n",
       "CSV parse error: record 1 (line 2, field: 1, byte: 6): invalid utf-8: invalid UTF-8 in field 1 near byte "
       "index 1"},
      {"a character cut by the delimiter", "a,b,c\nz\xC3,\xA9,3\n",
       "CSV parse error: record 1 (line 2, field: 0, byte: 6): invalid utf-8: invalid UTF-8 in field 0 near byte "
       "index 1"},
      {"invalid UTF-8 in a column whose name repeats later", "a,b,a\n\xFF,1,2\n",
       "CSV parse error: record 1 (line 2, field: 0, byte: 6): invalid utf-8: invalid UTF-8 in field 0 near byte "
       "index 0"},
      {"the field count is reported first", "a,b,c\n\xFF\n",
       "CSV error: record 1 (line: 2, byte: 6): found record with 1 fields, but the previous record has 3 fields"},
  };
  // Columns left out of the rows are still counted and checked: whichever
  // columns a load builds, it fails as the full load does.
  const ColumnSelection selections[] = {ColumnSelection::only({}), ColumnSelection::only({"a"}),
                                        ColumnSelection::only({"b"}), ColumnSelection::only({"c"}),
                                        ColumnSelection::only({"a", "c", "missing"})};
  for (const auto& c : cases) {
    std::string path = write_file("bad.csv", c.bytes);
    EXPECT_EQ(load_text(path), "error: Reading CSV row <- " + std::string(c.cause)) << c.label;
    for (const auto& columns : selections)
      for (const auto& sizes : {csv::ReadSizes{}, csv::ReadSizes{16, 64, 8, kFixedBlocks}}) {
        auto pruned = csv::load_csv_rows(path, sizes, columns);
        ASSERT_FALSE(pruned.has_value()) << c.label;
        EXPECT_EQ(chain_text(pruned.error()), "Reading CSV row <- " + std::string(c.cause)) << c.label;
      }
    std::string names = c.bytes.substr(0, 5) == "a,b,a" ? R"(["a","b","a"])" : R"(["a","b","c"])";
    EXPECT_EQ(fields_text(path), names) << c.label;
  }
}

TEST(CsvSource, HeaderWithInvalidUtf8FailsBothOperations) {
  const std::string cause =
      "CSV parse error: record 0 (line 1, field: 1, byte: 0): invalid utf-8: invalid UTF-8 in field 1 near byte "
      "index 1";
  // The header is placed at the start of the file even behind a byte-order
  // mark and blank lines.
  for (std::string_view bytes : {"ok,b\xE9" "d\n1,2\n", "\xEF\xBB\xBF\r\n\nok,b\xE9" "d\n1,2\n"}) {
    std::string path = write_file("bad-header.csv", bytes);
    std::string expected = "error: Reading CSV headers " + path + " <- " + cause;
    EXPECT_EQ(load_text(path), expected);
    EXPECT_EQ(fields_text(path), expected);
  }
}

// The byte index points at the first byte that does not begin a well-formed
// sequence.
TEST(CsvSource, InvalidUtf8IsPlacedWithinItsField) {
  struct Case {
    std::string_view field;
    std::size_t index;
  };
  const Case cases[] = {
      {"\xFF", 0},
      {"\xC0\xAF", 0},  // overlong two-byte form
      {"ab\xE0\x80\xAF", 2},  // overlong three-byte form
      {"\xC3\xA9\xED\xA0\x80", 2},  // a surrogate
      {"\xF0\x9F\x98\x80\xF4\x90\x80\x80", 4},  // beyond U+10FFFF
      {"abc\xE2\x82", 3},  // cut off by the end of the field
      {"\xE2\x82\xAC\x80", 3},  // a continuation byte without a lead
      {"12345678\xFF", 8},
  };
  for (const auto& c : cases) {
    std::string path = write_file("names.csv", "ok," + std::string(c.field) + "\n");
    EXPECT_THAT(fields_text(path), EndsWith("invalid UTF-8 in field 1 near byte index " + std::to_string(c.index)))
        << c.index;
  }
}

TEST(CsvSource, FilesThatCannotBeRead) {
  std::string missing = write_file("x.csv", "") + ".missing.csv";
  EXPECT_EQ(load_text(missing), "error: Opening CSV source " + missing + " <- No such file or directory (os error 2)");
  EXPECT_EQ(fields_text(missing), "error: Opening CSV source " + missing + " <- No such file or directory (os error 2)");

  // A folder opens, but its sample read fails, and that error has no context.
  std::string folder = write_file("x.csv", "") + ".folder.csv";
  fs::create_directories(folder);
  EXPECT_EQ(load_text(folder), "error: Is a directory (os error 21)");
  EXPECT_EQ(fields_text(folder), "error: Is a directory (os error 21)");
}

TEST(CsvSource, OnlyTheFirst8192BytesChooseTheDelimiter) {
  // The whole first line would have more semicolons than commas.
  std::string long_name = std::string(9000, 'n') + ";x;y;z";
  std::string path = write_file("wide.csv", "a," + long_name + "\n1,2\n");
  EXPECT_EQ(load_text(path), R"([{"a":"1",")" + long_name + R"(":"2"}])");
  std::string just_inside = std::string(8180, 'n') + ";x;y";
  path = write_file("wide.csv", "a," + just_inside + "\n1;2;3\n");
  EXPECT_EQ(fields_text(path), R"(["a,)" + std::string(8180, 'n') + R"(","x","y"])");
}

// A pipe can be read only once: the delimiter sample is the start of the
// stream the rows come from, and it waits for a writer that pauses after the
// first piece. Cut at the pause, the sample would choose the semicolon.
TEST(CsvSource, APipeIsReadOnceAndItsSampleWaitsForAPausingWriter) {
  const std::vector<std::string> pieces = {"a;b", ",c,d\n1;2,3,4\n", "5,6,7\n"};
  struct Case {
    std::string_view label;
    std::string (*read)(const std::string&);
    std::string_view want;
  };
  const Case cases[] = {
      {"rows", load_text, R"([{"a;b":"1;2","c":"3","d":"4"},{"a;b":"5","c":"6","d":"7"}])"},
      {"header names", fields_text, R"(["a;b","c","d"])"},
  };
  for (const auto& c : cases) {
    std::string path = write_file("x", "") + "." + std::string(c.label.substr(0, 4)) + ".csv";
    test_support::PausingFifoWriter fifo(path, pieces);
    EXPECT_EQ(c.read(path), c.want) << c.label;
  }
}

// Refills in stripes on several threads give the file's bytes in order, and
// a refill of either kind goes on where the one before it stopped, whatever
// the threads, the room and the stripes; a pipe, which cannot be read at an
// offset, is read as by refill.
TEST(CsvReader, RefillsInParallelReadTheFileInOrder) {
  std::string bytes;
  for (int i = 0; i < 5000; ++i) bytes += std::to_string(i) + ",x\n";
  const std::string path = write_file("stripes.csv", bytes);
  const auto read_all = [&](const std::string& from, std::size_t room, std::size_t threads, std::size_t min_stripe,
                            bool alternate) {
    auto reader = csv::csv_reader_from_path(from, 16);
    EXPECT_TRUE(reader.has_value());
    std::string got;
    for (std::size_t refills = 0;; ++refills) {
      got.append(reader->data() + reader->begin, reader->end - reader->begin);
      reader->begin = reader->end;
      if (reader->eof) return got;
      if (refills > bytes.size()) {
        ADD_FAILURE() << "the end of the file is never found";
        return got;
      }
      auto read = alternate && refills % 2 == 1 ? csv::refill(*reader, room)
                                                : csv::refill_in_parallel(*reader, room, threads, min_stripe);
      EXPECT_TRUE(read.has_value());
      EXPECT_EQ(reader->data()[reader->end], '\n');
      if (!read) {
        // A pipe's writer waits until every byte is taken.
        char rest[4096];
        while (::read(reader->file.fd, rest, sizeof rest) > 0) {
        }
        return got;
      }
    }
  };
  for (std::size_t threads : {1, 2, 3, 8})
    for (std::size_t room : {7, 100, 4096, 1 << 20})
      for (std::size_t min_stripe : {1, 5, 64})
        for (bool alternate : {false, true})
          EXPECT_EQ(read_all(path, room, threads, min_stripe, alternate), bytes)
              << threads << " threads, room " << room << ", stripes of " << min_stripe
              << (alternate ? ", every other refill a plain one" : "");
  const std::string pipe = write_file("x", "") + ".stripes.csv";
  test_support::PausingFifoWriter fifo(pipe, {bytes.substr(0, 9000), bytes.substr(9000)});
  EXPECT_EQ(read_all(pipe, 4096, 4, 1, false), bytes);
}

TEST(CsvSource, LongFieldsAcrossReads) {
  // Longer than the sample, the first read and the tiny blocks below.
  std::string long_name(100'000, 'h');
  std::string long_value;
  for (int i = 0; i < 200'000; ++i) long_value += i % 1000 == 0 ? "\"\"\r\n" : "v\xC3\xA9";
  std::string bytes = "a," + long_name + "\n1,\"" + long_value + "\"\n2,3\n";
  std::string path = write_file("long.csv", bytes);

  std::string unquoted;
  for (std::size_t i = 0; i < long_value.size(); ++i) {
    unquoted += long_value[i];
    if (long_value[i] == '"') ++i;
  }
  Object first;
  first.set("a", "1");
  first.set(long_name, unquoted);
  Object second;
  second.set("a", "2");
  second.set(long_name, "3");
  Value expected(Array{Value(std::move(first)), Value(std::move(second))});
  for (csv::ReadSizes sizes : {csv::ReadSizes{}, csv::ReadSizes{16, 64, 8, kFixedBlocks},
                               csv::ReadSizes{16, 64, SIZE_MAX, kFixedBlocks}}) {
    auto rows = csv::load_csv_rows(path, sizes);
    ASSERT_TRUE(rows.has_value()) << chain_text(rows.error());
    EXPECT_TRUE(*rows == expected);
  }
}

// The rows start where the header ended, also after blank lines and a
// header longer than the first read, whether the header's storage is kept
// for the rows, grown or replaced by a block of another size.
TEST(CsvSource, RowsStartWhereTheHeaderEnded) {
  const std::string long_name(300, 'h');
  std::string records;
  Array expected;
  for (int i = 0; i < 200; ++i) {
    records += "v" + std::to_string(i) + ",\"x\"\"" + std::to_string(i) + "\"\n";
    Object row;
    row.set(long_name, "v" + std::to_string(i));
    row.set("b", "x\"" + std::to_string(i));
    expected.push_back(Value(std::move(row)));
  }
  std::string path = write_file("after-header.csv", "\r\n\n" + long_name + ",b\n" + records);
  for (csv::ReadSizes sizes : {csv::ReadSizes{16, 64, SIZE_MAX, kFixedBlocks}, csv::ReadSizes{16, 4096, 8, kFixedBlocks},
                               csv::ReadSizes{100, 1, 8, kFixedBlocks}, csv::ReadSizes{}}) {
    auto rows = csv::load_csv_rows(path, sizes);
    ASSERT_TRUE(rows.has_value()) << chain_text(rows.error());
    EXPECT_TRUE(*rows == Value(expected)) << "first read " << sizes.first_read << ", block " << sizes.row_block;
    EXPECT_EQ(to_json(rows->as_array()[7]), "{\"b\":\"x\\\"7\",\"" + long_name + "\":\"v7\"}");
  }
}

// A file of awkward records built from known rows: quoted and unquoted fields,
// doubled quotes, quotes inside unquoted fields, quoted line breaks, mixed line
// ends, blank lines, multi-byte characters, and now and then a field long
// enough to cross several blocks.
struct Corpus {
  std::string bytes;
  Value rows;
};

// `plain_percent` of the rows (about) have only fields written plain with
// nothing JSON escapes, as most files' records.
Corpus make_corpus(std::size_t row_count, unsigned seed, std::size_t plain_percent = 0) {
  std::mt19937 random(seed);
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::vector<std::string> header = {"id", "b", "", "note", "b", "z"};
  const std::vector<std::string> pieces = {"a", "b", "x", " ", ",", "\"", "\n", "\r", "\r\n", "\xC3\xA9", "\xE2\x82\xAC",
                                           "\xF0\x9F\x98\x80", "0", "9", ";", "\t"};
  const std::vector<std::string> line_ends = {"\n", "\r\n", "\r", "\n\n", "\r\n\r\n"};
  auto encode = [&](const std::string& text) {
    bool must_quote = text.find_first_of(",\r\n") != std::string::npos || (!text.empty() && text.front() == '"');
    if (!must_quote && below(5) != 0) return text;
    std::string quoted = "\"";
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
  };
  Corpus corpus;
  for (std::size_t i = 0; i < header.size(); ++i) corpus.bytes += (i ? "," : "") + header[i];
  corpus.bytes += "\n";
  const std::vector<std::string> plain_pieces = {"a", "b", "x", " ", "\xC3\xA9", "\xF0\x9F\x98\x80", "0", ";"};
  Array rows;
  for (std::size_t r = 0; r < row_count; ++r) {
    std::vector<Member> members;
    const bool plain = below(100) < plain_percent;
    for (std::size_t column = 0; column < header.size(); ++column) {
      if (column == 0) {
        // Plain, so that tests can find a record by its id.
        corpus.bytes += std::to_string(r);
        members.push_back({header[column], std::to_string(r)});
        continue;
      }
      std::string text;
      std::size_t length = below(100) == 0 ? 500 + below(5000) : below(12);
      const auto& from = plain ? plain_pieces : pieces;
      for (std::size_t k = 0; k < length; ++k) text += from[below(from.size())];
      corpus.bytes.append(",").append(plain ? text : encode(text));
      members.push_back({header[column], text});
    }
    rows.push_back(Value(Object::from_members(std::move(members))));
    if (r + 1 < row_count || below(2) == 0) corpus.bytes += line_ends[below(line_ends.size())];
  }
  corpus.rows = Value(std::move(rows));
  return corpus;
}

constexpr std::size_t kOneThread = SIZE_MAX;
const csv::ReadSizes kAllSizes[] = {
    csv::ReadSizes{},  // the real sizes
    csv::ReadSizes{16, 64, kOneThread, kFixedBlocks},  // nearly every record cut by a block end
    csv::ReadSizes{1024, 4096, 256, kFixedBlocks},  // small chunks, many guesses inside quoted fields
    csv::ReadSizes{64 << 10, 64 << 10, 4096, kFixedBlocks},
    csv::ReadSizes{1024, 1024, 256, 1 << 20},  // blocks of a 64th of the file, grown past row_block
};

// A block is a 64th of the file within [row_block, max_row_block]; a size
// that is not known (a pipe) gives the least block, and kFixedBlocks every
// file the same one.
TEST(CsvReadSizes, BlocksGrowWithTheFileWithinTheirBounds) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  const csv::ReadSizes real{};
  const struct {
    csv::ReadSizes sizes;
    std::uint64_t file_size;
    std::uint64_t block;
  } cases[] = {
      {real, 0, 4 * kMiB},
      {real, 91'000'000, 4 * kMiB},
      {real, 64 * 4 * kMiB, 4 * kMiB},
      {real, 64 * (4 * kMiB + 1), 4 * kMiB + 1},
      {real, 910'000'000, 14'218'750},
      {real, 64 * 16 * kMiB - 64, 16 * kMiB - 1},
      {real, 64 * 16 * kMiB, 16 * kMiB},
      {real, std::uint64_t{1} << 40, 16 * kMiB},
      {csv::ReadSizes{16, 64, 8, kFixedBlocks}, std::uint64_t{1} << 40, 64},
      {csv::ReadSizes{16, 1024, 8, 1 << 20, 10}, 100'000, 10'000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(csv::row_block_for(c.sizes, c.file_size), c.block)
        << "file of " << c.file_size << " bytes, blocks of " << c.sizes.row_block << " to " << c.sizes.max_row_block;
}

// A file is read in about 64 blocks once they grow with it, in far more when
// they keep to row_block (each block reads at least what the one before held,
// so even fixed blocks grow a little with every record cut at their end).
TEST(CsvSource, BlocksThatGrowWithTheFileCoverItInAbout64) {
  std::string bytes = "id,name,amount\n";
  for (int i = 0; bytes.size() < 64 * 4 * 4096; ++i) bytes += std::to_string(i) + ",name " + std::to_string(i) + ",17\n";
  std::string path = write_file("blocks.csv", bytes);
  auto blocks_read = [&](const csv::ReadSizes& sizes) {
    std::size_t blocks = 0;
    csv::ChunkTaker taker{.prepare = [](std::size_t) {}, .take = [](std::size_t, Array&) {}};
    auto read = csv::read_csv_chunks(path, sizes, ColumnSelection::all(), taker, [&](std::size_t) {
      ++blocks;
      return true;
    });
    EXPECT_TRUE(read.has_value()) << chain_text(read.error());
    return blocks;
  };
  const std::size_t grown = blocks_read(csv::ReadSizes{1024, 4096, 256, 1 << 20});
  EXPECT_GE(grown, 50u);
  EXPECT_LE(grown, 66u);  // with the first read and the last block's tail
  EXPECT_GT(blocks_read(csv::ReadSizes{1024, 4096, 256, kFixedBlocks}), 100u);
}

// The rows of read_csv_chunks in file order: each chunk's rows kept in its
// slot of `pieces` by the taker, a second take of a chunk in place of the
// first, and only the chunks that a block counts appended at its end.
template <class Taker>
Result<Value> gather_chunks(const std::string& path, const csv::ReadSizes& sizes, const ColumnSelection& columns,
                            std::vector<Array>& pieces, const Taker& taker) {
  Array rows;
  auto read = csv::read_csv_chunks(path, sizes, columns, taker, [&](std::size_t chunks) {
    for (std::size_t c = 0; c < chunks; ++c) rows.insert(rows.end(), pieces[c].begin(), pieces[c].end());
    return true;
  });
  if (!read) return forward_error(read);
  return Value(std::move(rows));
}

Result<Value> rows_by_chunks(const std::string& path, const csv::ReadSizes& sizes,
                             const ColumnSelection& columns = ColumnSelection::all()) {
  std::vector<Array> pieces;
  csv::ChunkTaker taker{
      .prepare = [&](std::size_t chunks) { pieces.assign(chunks, Array{}); },
      .take = [&](std::size_t chunk, Array& taken) { pieces[chunk] = std::move(taken); },
  };
  return gather_chunks(path, sizes, columns, pieces, taker);
}

// The same with the chunks taken as columns, each row made again from them.
Result<Value> rows_by_column_chunks(const std::string& path, const csv::ReadSizes& sizes,
                                    const ColumnSelection& columns = ColumnSelection::all()) {
  std::vector<Array> pieces;
  csv::ColumnChunkTaker taker{
      .prepare = [&](std::size_t chunks) { pieces.assign(chunks, Array{}); },
      .take =
          [&](std::size_t chunk, csv::ColumnChunk& taken) {
            pieces[chunk].clear();
            for (std::size_t r = 0; r < taken.rows; ++r) {
              std::vector<Member> members;
              for (std::size_t n = 0; n < taken.names.size(); ++n)
                members.push_back({Key(taken.names[n]), taken.columns[n].at(r)});
              pieces[chunk].emplace_back(Object::from_sorted_members(std::move(members)));
            }
            for (const Array& column : taken.columns) EXPECT_EQ(column.size(), taken.rows);
          },
  };
  return gather_chunks(path, sizes, columns, pieces, taker);
}

// The same with the chunks written as text, each row read back from its
// text, which must be the bytes write_json gives that row.
// In the values form, each row's text is made whole from its values (or
// its record's place in the file) and the member names first, and each
// value read back as a text must be the row's member; `places` counts the
// rows kept as places.
enum class TextForm { Json, Values, ValuesOrPlaces };
Result<Value> rows_by_text_chunks(const std::string& path, const csv::ReadSizes& sizes,
                                  const ColumnSelection& columns = ColumnSelection::all(),
                                  TextForm form = TextForm::Json, std::size_t* places = nullptr) {
  std::vector<csv::TextChunk> slots;
  csv::ValueRows value_rows;
  value_rows.keep_places = form == TextForm::ValuesOrPlaces;
  const bool values_only = form != TextForm::Json;
  std::vector<std::string_view> place_values;
  std::vector<TextCache> repeated(64);  // per member, more than any file here has
  Array rows;
  auto read = csv::read_csv_chunks(
      path, sizes, columns,
      [&](std::size_t chunks) {
        // Slots left from the block before, as a reader reusing its storage leaves them.
        if (slots.size() < chunks) slots.resize(chunks);
        return std::span(slots).first(chunks);
      },
      [&](std::size_t chunks) {
        for (std::size_t c = 0; c < chunks; ++c) {
          const csv::TextChunk& chunk = slots[c];
          std::size_t from = 0;
          for (std::size_t r = 0; r < chunk.row_ends.size(); ++r) {
            const std::size_t end = chunk.row_ends[r];
            std::string_view text = std::string_view(chunk.text).substr(from, end - from);
            const std::string_view values_text = text;
            std::string whole;
            if (auto place = csv::record_place(text); values_only && place) {
              EXPECT_TRUE(value_rows.file.has_value());
              if (!value_rows.file) return false;
              if (places != nullptr) ++*places;
              csv::record_values(value_rows, csv::record_text(value_rows, *place), place_values);
              for (std::size_t m = 0; m < value_rows.members.size(); ++m) {
                whole += (whole.empty() ? "{" : ",") + to_json(Value(value_rows.members[m])) + ":\"";
                whole.append(place_values[m]);
                whole += '"';
              }
              whole += whole.empty() ? "{}" : "}";
              text = whole;
            } else if (values_only) {
              std::string_view values = text;
              for (const std::string& name : value_rows.members) {
                const std::size_t nul = values.find('\0');
                EXPECT_NE(nul, std::string_view::npos) << name << " " << text;
                if (nul == std::string_view::npos) return false;
                whole += (whole.empty() ? "{" : ",") + to_json(Value(name)) + ":\"";
                whole.append(values.substr(0, nul));
                whole += '"';
                values.remove_prefix(nul + 1);
              }
              EXPECT_TRUE(values.empty()) << text;
              whole += whole.empty() ? "{}" : "}";
              text = whole;
            }
            auto row = parse_json(text);
            EXPECT_TRUE(row.has_value()) << text;
            if (!row) return false;
            EXPECT_EQ(to_json(*row), text);
            if (values_only) {
              std::vector<std::string_view> read_back;
              const bool as_written = csv::row_values(value_rows, values_text, read_back);
              EXPECT_EQ(as_written, csv::record_place(values_text).has_value());
              EXPECT_EQ(read_back.size(), value_rows.members.size());
              for (std::size_t m = 0; m < std::min(read_back.size(), value_rows.members.size()); ++m)
                EXPECT_TRUE(csv::text_value(read_back[m], as_written, repeated[m]) ==
                            *row->as_object().find(value_rows.members[m]))
                    << value_rows.members[m] << " " << text;
            }
            rows.push_back(std::move(*row));
            from = end + 1;
            if (end != chunk.text.size()) {
              EXPECT_EQ(chunk.text[end], ',');
            }
          }
          EXPECT_EQ(from, chunk.text.size() + (chunk.row_ends.empty() ? 0 : 1));
        }
        return true;
      },
      values_only ? &value_rows : nullptr);
  if (!read) return forward_error(read);
  return Value(std::move(rows));
}

// Whatever the read and chunk sizes, the rows come out the same and in file
// order, gathered or taken chunk by chunk as rows, columns or text; records
// straddle every block and chunk boundary on the way.
TEST(CsvSource, SameRowsWhateverTheReadAndChunkSizes) {
  for (unsigned seed : {1u, 2u, 3u}) {
    Corpus corpus = make_corpus(3000, seed);
    std::string path = write_file("corpus.csv", corpus.bytes);
    for (const auto& sizes : kAllSizes) {
      auto rows = csv::load_csv_rows(path, sizes);
      ASSERT_TRUE(rows.has_value()) << chain_text(rows.error());
      auto by_chunks = rows_by_chunks(path, sizes);
      ASSERT_TRUE(by_chunks.has_value()) << chain_text(by_chunks.error());
      EXPECT_TRUE(*by_chunks == *rows) << "seed " << seed << " block " << sizes.row_block;
      auto by_columns = rows_by_column_chunks(path, sizes);
      ASSERT_TRUE(by_columns.has_value()) << chain_text(by_columns.error());
      EXPECT_TRUE(*by_columns == *rows) << "seed " << seed << " block " << sizes.row_block;
      auto by_texts = rows_by_text_chunks(path, sizes);
      ASSERT_TRUE(by_texts.has_value()) << chain_text(by_texts.error());
      EXPECT_TRUE(*by_texts == *rows) << "seed " << seed << " block " << sizes.row_block;
      for (TextForm form : {TextForm::Values, TextForm::ValuesOrPlaces}) {
        auto by_values = rows_by_text_chunks(path, sizes, ColumnSelection::all(), form);
        ASSERT_TRUE(by_values.has_value()) << chain_text(by_values.error());
        EXPECT_TRUE(*by_values == *rows) << "seed " << seed << " block " << sizes.row_block;
      }
      auto check = csv::check_csv_rows(path, sizes);
      EXPECT_TRUE(check.has_value()) << "seed " << seed << " block " << sizes.row_block << ": "
                                     << chain_text(check.error());
      const Array& got = rows->as_array();
      const Array& want = corpus.rows.as_array();
      ASSERT_EQ(got.size(), want.size()) << "seed " << seed << " block " << sizes.row_block;
      for (std::size_t i = 0; i < want.size(); ++i)
        ASSERT_TRUE(got[i] == want[i]) << "seed " << seed << " block " << sizes.row_block << " row " << i << "\n"
                                       << to_json(got[i]) << "\n"
                                       << to_json(want[i]);
    }
  }
}

// Records written plain are kept as their places in the mapped file, the
// others as their values, in the same chunks; read back, every row is the
// one loaded. Not asked for, or when the file is not mapped, none is.
TEST(CsvSource, RowsKeptAsPlacesInTheFileReadBackAsLoaded) {
  Corpus corpus = make_corpus(3000, 4, 70);
  std::string path = write_file("plain.csv", corpus.bytes);
  for (const auto& sizes : kAllSizes) {
    std::size_t places = 0;
    auto by_places = rows_by_text_chunks(path, sizes, ColumnSelection::all(), TextForm::ValuesOrPlaces, &places);
    ASSERT_TRUE(by_places.has_value()) << chain_text(by_places.error());
    EXPECT_TRUE(*by_places == corpus.rows) << "block " << sizes.row_block;
    EXPECT_GT(places, 1500u) << "block " << sizes.row_block;
    EXPECT_LT(places, 2500u) << "block " << sizes.row_block;
    std::size_t none = 0;
    auto by_values = rows_by_text_chunks(path, sizes, ColumnSelection::all(), TextForm::Values, &none);
    ASSERT_TRUE(by_values.has_value()) << chain_text(by_values.error());
    EXPECT_TRUE(*by_values == corpus.rows) << "block " << sizes.row_block;
    EXPECT_EQ(none, 0u);
  }
  // A pipe has no pages to map: its records are kept as their values.
  std::size_t places = 0;
  const std::string pipe = write_file("y", "") + ".plain.csv";
  test_support::PausingFifoWriter fifo(pipe, {corpus.bytes.substr(0, 9000), corpus.bytes.substr(9000)});
  auto piped = rows_by_text_chunks(pipe, csv::ReadSizes{}, ColumnSelection::all(), TextForm::ValuesOrPlaces, &places);
  ASSERT_TRUE(piped.has_value()) << chain_text(piped.error());
  EXPECT_TRUE(*piped == corpus.rows);
  EXPECT_EQ(places, 0u);
}

// Many worker chunks with the real sizes.
TEST(CsvSource, LargeFileMatchesItsRows) {
  Corpus corpus = make_corpus(20'000, 7);
  ASSERT_GT(corpus.bytes.size(), csv::ReadSizes{}.first_read + 16 * csv::ReadSizes{}.min_chunk);
  std::string path = write_file("large.csv", corpus.bytes);
  auto rows = load_csv_source(path);
  ASSERT_TRUE(rows.has_value()) << chain_text(rows.error());
  EXPECT_TRUE(*rows == corpus.rows);
}

// With two bad records, the earlier one is reported, with the same text
// however the file was split among threads.
TEST(CsvSource, FirstFaultInFileOrderWhateverTheChunking) {
  Corpus corpus = make_corpus(4000, 11);
  std::string bytes = corpus.bytes;
  auto record_start = [&](std::size_t id) {
    std::string key = std::to_string(id) + ",";
    std::size_t at = bytes.find("\n" + key);
    if (at == std::string::npos) at = bytes.find("\r" + key);
    return at + 1;
  };
  // A record cut short late in the file, and an invalid byte before it.
  std::size_t late = record_start(3000);
  bytes.insert(late, "x\n");
  std::size_t early = record_start(2000);
  bytes.insert(early + std::to_string(2000).size(), 1, '\xFF');
  std::string path = write_file("faults.csv", bytes);

  auto first = csv::load_csv_rows(path, csv::ReadSizes{});
  ASSERT_FALSE(first.has_value());
  EXPECT_THAT(chain_text(first.error()), HasSubstr("<- CSV parse error: record 2001 (line "));
  EXPECT_THAT(chain_text(first.error()), HasSubstr(", field: 0, byte: " + std::to_string(early) + "): "));
  for (const auto& sizes : kAllSizes) {
    auto again = csv::load_csv_rows(path, sizes);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(chain_text(again.error()), chain_text(first.error())) << "block " << sizes.row_block;
    // The invalid byte lies in the column "id", which this load leaves out.
    auto pruned = csv::load_csv_rows(path, sizes, ColumnSelection::only({"z"}));
    ASSERT_FALSE(pruned.has_value());
    EXPECT_EQ(chain_text(pruned.error()), chain_text(first.error())) << "block " << sizes.row_block;
    auto by_chunks = rows_by_chunks(path, sizes);
    ASSERT_FALSE(by_chunks.has_value());
    EXPECT_EQ(chain_text(by_chunks.error()), chain_text(first.error())) << "block " << sizes.row_block;
    auto by_columns = rows_by_column_chunks(path, sizes);
    ASSERT_FALSE(by_columns.has_value());
    EXPECT_EQ(chain_text(by_columns.error()), chain_text(first.error())) << "block " << sizes.row_block;
    auto by_texts = rows_by_text_chunks(path, sizes, ColumnSelection::all(), TextForm::ValuesOrPlaces);
    ASSERT_FALSE(by_texts.has_value());
    EXPECT_EQ(chain_text(by_texts.error()), chain_text(first.error())) << "block " << sizes.row_block;
    auto check = csv::check_csv_rows(path, sizes);
    ASSERT_FALSE(check.has_value());
    EXPECT_EQ(chain_text(check.error()), chain_text(first.error())) << "block " << sizes.row_block;
  }
}

// A load of some columns gives the full rows with only those members,
// whatever the read and chunk sizes; names repeated in the header keep the
// last column's field, and names the header lacks make no member.
TEST(CsvSource, SelectedColumnsOnly) {
  Corpus corpus = make_corpus(1000, 5);
  std::string path = write_file("corpus.csv", corpus.bytes);
  for (const auto& names : std::vector<std::vector<std::string>>{{"b", "z", "missing"}, {""}, {"note"}, {}}) {
    ColumnSelection columns = ColumnSelection::only(names);
    Array want;
    for (const Value& row : corpus.rows.as_array()) {
      std::vector<Member> kept;
      for (const auto& member : row.as_object())
        if (columns.keeps(member.key.view())) kept.push_back(Member{member.key, member.value});
      want.emplace_back(Object::from_sorted_members(std::move(kept)));
    }
    for (const auto& sizes : kAllSizes) {
      auto rows = csv::load_csv_rows(path, sizes, columns);
      ASSERT_TRUE(rows.has_value()) << chain_text(rows.error());
      EXPECT_TRUE(*rows == Value(want)) << names.size() << " names, block " << sizes.row_block;
      auto by_chunks = rows_by_chunks(path, sizes, columns);
      ASSERT_TRUE(by_chunks.has_value()) << chain_text(by_chunks.error());
      EXPECT_TRUE(*by_chunks == Value(want)) << names.size() << " names, block " << sizes.row_block;
      auto by_columns = rows_by_column_chunks(path, sizes, columns);
      ASSERT_TRUE(by_columns.has_value()) << chain_text(by_columns.error());
      EXPECT_TRUE(*by_columns == Value(want)) << names.size() << " names, block " << sizes.row_block;
      auto by_texts = rows_by_text_chunks(path, sizes, columns);
      ASSERT_TRUE(by_texts.has_value()) << chain_text(by_texts.error());
      EXPECT_TRUE(*by_texts == Value(want)) << names.size() << " names, block " << sizes.row_block;
    }
  }
}

// A quoted field whose lines look like records of the file, long enough to
// run past blocks: the chunks that begin inside it parse those lines as rows,
// which must count for nothing, also when the field is cut by a block's end.
TEST(CsvSource, QuotedLinesShapedLikeRecordsStayInTheirField) {
  std::string lines;
  for (int i = 0; i < 600; ++i) lines += "x" + std::to_string(i) + ",y\n";
  std::string bytes = "a,b\n1,2\n3,\"" + lines + "\"\n4,5\n6,\"" + lines + "\"\n7,8\n";
  std::string path = write_file("shaped.csv", bytes);
  const Value want = Value(Array{
      Value(Object::from_members({{"a", "1"}, {"b", "2"}})), Value(Object::from_members({{"a", "3"}, {"b", lines}})),
      Value(Object::from_members({{"a", "4"}, {"b", "5"}})), Value(Object::from_members({{"a", "6"}, {"b", lines}})),
      Value(Object::from_members({{"a", "7"}, {"b", "8"}}))});
  for (const auto& sizes : kAllSizes) {
    for (const csv::ReadSizes& cut :
         {sizes, csv::ReadSizes{64, 1024, 64, kFixedBlocks}, csv::ReadSizes{64, 2048, 128, kFixedBlocks}}) {
      auto rows = csv::load_csv_rows(path, cut);
      ASSERT_TRUE(rows.has_value()) << chain_text(rows.error());
      EXPECT_TRUE(*rows == want) << "block " << cut.row_block;
      auto by_chunks = rows_by_chunks(path, cut);
      ASSERT_TRUE(by_chunks.has_value()) << chain_text(by_chunks.error());
      EXPECT_TRUE(*by_chunks == want) << "block " << cut.row_block;
      auto by_columns = rows_by_column_chunks(path, cut);
      ASSERT_TRUE(by_columns.has_value()) << chain_text(by_columns.error());
      EXPECT_TRUE(*by_columns == want) << "block " << cut.row_block;
      auto by_texts = rows_by_text_chunks(path, cut);
      ASSERT_TRUE(by_texts.has_value()) << chain_text(by_texts.error());
      EXPECT_TRUE(*by_texts == want) << "block " << cut.row_block;
    }
  }
}

// A block's end that says stop ends the reading there: the rows handed on
// are the first block's, and the rest of the file is never parsed (its
// faulty last record goes unreported).
TEST(CsvSource, ChunksStopWhenABlockSaysSo) {
  Corpus corpus = make_corpus(2000, 3);
  std::string path = write_file("stop.csv", corpus.bytes + "x\n");
  const csv::ReadSizes sizes{1024, 4096, 256, kFixedBlocks};
  std::vector<Array> pieces;
  std::size_t blocks = 0;
  std::size_t rows = 0;
  csv::ChunkTaker taker{
      .prepare = [&](std::size_t chunks) { pieces.assign(chunks, Array{}); },
      .take = [&](std::size_t chunk, Array& taken) { pieces[chunk] = std::move(taken); },
  };
  auto read = csv::read_csv_chunks(path, sizes, ColumnSelection::all(), taker, [&](std::size_t chunks) {
    ++blocks;
    for (std::size_t c = 0; c < chunks; ++c) rows += pieces[c].size();
    return false;
  });
  ASSERT_TRUE(read.has_value()) << chain_text(read.error());
  EXPECT_EQ(blocks, 1u);
  EXPECT_GT(rows, 0u);
  EXPECT_LT(rows, 2000u);
}

}  // namespace
}  // namespace vorlent
