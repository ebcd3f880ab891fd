// The record scan and the check pass against a plain byte-at-a-time reading
// of the same bytes: field ends at every offset around the sixteen-byte step,
// bytes near the end of what is readable, and many small random files.
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "csv/load.hpp"
#include "csv/record_check.hpp"
#include "csv/record_scan.hpp"
#include "csv/rows.hpp"
#include "test_files.hpp"
#include "vorlent/json.hpp"
#include "vorlent/utf8.hpp"

namespace vorlent {
namespace {

using testing::chain_text;
using testing::write_file;

// The bytes in a heap block of exactly the size the scanner may read, so that
// a read past it is caught under the address sanitizer; the LF sentinel
// follows the bytes and the rest of the padding is garbage that must not count.
struct Buffer {
  std::unique_ptr<char[]> storage;
  std::size_t size;

  explicit Buffer(std::string_view bytes) : storage(new char[bytes.size() + csv::kReadableAfterEnd]), size(bytes.size()) {
    bytes.copy(storage.get(), bytes.size());
    storage[size] = '\n';
    for (std::size_t i = 1; i < csv::kReadableAfterEnd; ++i) storage[size + i] = i % 2 ? ',' : '\xFF';
  }
  const char* data() const { return storage.get(); }
  csv::ScanInput input(bool at_eof, const csv::StopTable& stop) const { return {data() + size, at_eof, ',', &stop}; }
};

// One field of unquoted text from `at`, a byte at a time: where it stops and
// whether a high byte came before.
std::pair<std::size_t, bool> reference_plain(std::string_view bytes, std::size_t at) {
  bool high = false;
  for (; at < bytes.size(); ++at) {
    char c = bytes[at];
    if (c == ',' || c == '\r' || c == '\n') break;
    if (static_cast<unsigned char>(c) >= 0x80) high = true;
  }
  return {at, high};
}

// Every special byte at every offset around the sixteen-byte step, in text
// that ends right after it or runs on, and high bytes placed before, at and
// after the stop.
TEST(CsvScan, PlainTextStopsWhereAByteAtATimeReadingStops) {
  const csv::StopTable stop = csv::make_stop_table(',');
  const std::string specials[] = {",", "\r", "\n", "\"", "\x80", "\xFF", "\xC3\xA9", "\x7F", std::string(1, '\0')};
  for (const std::string& special : specials) {
    for (std::size_t offset = 0; offset < 50; ++offset) {
      for (std::size_t tail : {0u, 1u, 5u, 15u, 16u, 17u, 40u}) {
        for (const char* after : {"x", "\xE2\x82\xAC", ","}) {
          std::string text = std::string(offset, 'a') + special;
          for (std::size_t i = 0; i < tail; ++i) text += after;
          Buffer buffer(text);
          for (std::size_t start : {std::size_t{0}, offset / 2, offset}) {
            bool high = false;
            const char* stopped = csv::skip_plain(buffer.input(true, stop), buffer.data() + start, high);
            auto [want, want_high] = reference_plain(text, start);
            ASSERT_EQ(static_cast<std::size_t>(stopped - buffer.data()), want)
                << "special " << static_cast<int>(special[0]) << " at " << offset << ", tail " << tail << ", from "
                << start;
            ASSERT_EQ(high, want_high) << "special " << static_cast<int>(special[0]) << " at " << offset << ", from "
                                       << start;
          }
        }
      }
    }
  }
}

// A record of unquoted fields, read whole: its line end, its delimiters and
// whether a high byte came before the end; a quote anywhere before the line
// end hands the record to the full scan.
TEST(CsvScan, PlainRecordsAreMeasuredUpToTheirLineEnd) {
  const csv::StopTable stop = csv::make_stop_table(',');
  for (std::size_t length = 0; length < 70; ++length) {
    for (std::size_t mark = 0; mark <= length; ++mark) {
      for (const char* special : {",", "\"", "\xC3", "\r", "\n"}) {
        std::string text(length, 'b');
        if (mark < length) text[mark] = special[0];
        for (const char* ending : {"", "\n", "\r\nq,\"", "\"\n"}) {
          std::string bytes = text + ending;
          Buffer buffer(bytes);
          csv::PlainRecord got = csv::scan_plain_record(buffer.input(true, stop), buffer.data());
          std::size_t line_end = bytes.find_first_of("\r\n");
          if (line_end == std::string::npos) line_end = bytes.size();
          std::string_view record(bytes.data(), line_end);
          std::string at = "length " + std::to_string(length) + ", mark " + std::to_string(mark) + " " + special +
                           ", ending " + std::to_string(std::string_view(ending).size());
          if (record.find('"') != std::string_view::npos) {
            EXPECT_EQ(got.end, nullptr) << at;
            continue;
          }
          ASSERT_NE(got.end, nullptr) << at;
          EXPECT_EQ(static_cast<std::size_t>(got.end - buffer.data()), line_end) << at;
          EXPECT_EQ(got.delimiters, static_cast<std::size_t>(std::count(record.begin(), record.end(), ','))) << at;
          EXPECT_EQ(got.high, record.find('\xC3') != std::string_view::npos) << at;
        }
      }
    }
  }
}

// A plain reading of a whole file's records, a byte at a time, with the
// quoting rules written out once more.
std::vector<std::vector<std::string>> reference_records(std::string_view s) {
  std::vector<std::vector<std::string>> records;
  std::size_t i = 0;
  const std::size_t n = s.size();
  auto plain_end = [&](char c) { return c == ',' || c == '\r' || c == '\n'; };
  for (;;) {
    while (i < n && (s[i] == '\r' || s[i] == '\n')) ++i;
    if (i == n) return records;
    std::vector<std::string> fields;
    for (;;) {
      std::string text;
      if (s[i] == '"') {
        ++i;
        while (i < n) {
          if (s[i] != '"') {
            text += s[i++];
          } else if (i + 1 < n && s[i + 1] == '"') {
            text += '"';
            i += 2;
          } else {
            ++i;
            while (i < n && !plain_end(s[i])) text += s[i++];
            break;
          }
        }
      } else {
        while (i < n && !plain_end(s[i])) text += s[i++];
      }
      fields.push_back(std::move(text));
      if (i == n) break;
      if (s[i++] != ',') break;
    }
    records.push_back(std::move(fields));
  }
}

// Small files of quoted and unquoted fields, doubled and stray quotes, text
// after a closing quote, every kind of line end and blank line, and
// multi-byte characters whole, cut off or broken; now and then a record with
// a field too many or too few, or a stretch of random pieces, so that both
// verdicts come up often.
std::string random_csv(std::mt19937& random) {
  auto below = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  const std::vector<std::string> text_pieces = {"a", "bc", "x\"y", ";", "0123456789abcdefghij", "\xC3\xA9",
                                                "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
  const std::vector<std::string> bad_pieces = {"\xC3", "\xE2\x82", "\xFF", "\x80", "\xED\xA0\x80"};
  const std::vector<std::string> any_pieces = {",", "\"", "\"\"", "\n", "\r", "\r\n", "a", "\xC3\xA9"};
  const std::vector<std::string> line_ends = {"\n", "\r\n", "\r", "\n\n", "\r\r\n"};
  auto field = [&] {
    std::string text;
    for (std::size_t k = below(4); k > 0; --k)
      text += below(30) == 0 ? bad_pieces[below(bad_pieces.size())] : text_pieces[below(text_pieces.size())];
    if (below(3) != 0 && (text.empty() || text.front() != '"')) return text;
    std::string quoted = "\"";
    for (std::size_t k = below(3); k > 0; --k) text.insert(below(text.size() + 1), any_pieces[below(any_pieces.size())]);
    for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    quoted += '"';
    if (below(10) == 0) quoted += text_pieces[below(text_pieces.size())];  // kept after the closing quote
    return quoted;
  };
  std::size_t columns = 1 + below(3);
  std::string text;
  for (std::size_t c = 0; c < columns; ++c) text += (c ? ",h" : "h") + std::to_string(c);
  text += line_ends[below(2)];
  for (std::size_t r = below(6); r > 0; --r) {
    std::size_t count = below(25) == 0 ? 1 + below(4) : columns;
    for (std::size_t c = 0; c < count; ++c) text += (c ? "," : "") + field();
    if (below(25) == 0)
      for (std::size_t k = below(6); k > 0; --k) text += any_pieces[below(any_pieces.size())];
    if (r > 1 || below(2) == 0) text += line_ends[below(line_ends.size())];
  }
  if (below(15) == 0) text += "\"" + field();  // a quote left open to the end
  return text;
}

// What loading the file must give, from the reference records: the rows, or
// no rows when a record has the wrong field count or a field that is not
// valid UTF-8.
std::optional<Value> reference_load(std::string_view text) {
  auto records = reference_records(text);
  if (records.empty()) return Value::empty_array();
  const auto& header = records.front();
  for (const auto& name : header)
    if (!is_valid_utf8(name)) return std::nullopt;
  Array rows;
  for (std::size_t r = 1; r < records.size(); ++r) {
    if (records[r].size() != header.size()) return std::nullopt;
    std::vector<Member> members;
    for (std::size_t c = 0; c < header.size(); ++c) {
      if (!is_valid_utf8(records[r][c])) return std::nullopt;
      members.push_back({header[c], records[r][c]});
    }
    rows.push_back(Value(Object::from_members(std::move(members))));
  }
  return Value(std::move(rows));
}

constexpr std::size_t kOneThread = SIZE_MAX;
// As max_row_block: every block of row_block bytes, whatever the file's size.
constexpr std::size_t kFixedBlocks = 0;

// The check's verdict and the loaded rows agree with the reference on many
// small files, whether the bytes come whole, in tiny blocks (every record cut
// at the block end and read again), on one thread or in chunks; the check
// fails with the load's own message.
TEST(CsvScan, CheckAndLoadAgreeWithAPlainReadingOfSmallFiles) {
  std::mt19937 random(20261217);
  const csv::ReadSizes sizes[] = {csv::ReadSizes{}, csv::ReadSizes{16, 7, kOneThread, kFixedBlocks},
                                  csv::ReadSizes{16, 64, 8, kFixedBlocks}};
  std::size_t loaded = 0, refused = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string text = random_csv(random);
    std::string path = write_file("random.csv", text);
    std::optional<Value> want = reference_load(text);
    (want ? loaded : refused) += 1;
    for (const auto& size : sizes) {
      auto rows = csv::load_csv_rows(path, size);
      auto check = csv::check_csv_rows(path, size);
      std::string at = "round " + std::to_string(round) + ", block " + std::to_string(size.row_block) + ": " + text;
      ASSERT_EQ(rows.has_value(), want.has_value()) << at;
      ASSERT_EQ(check.has_value(), want.has_value()) << at;
      if (want) {
        EXPECT_TRUE(*rows == *want) << at << "\n" << to_json(*rows) << "\n" << to_json(*want);
      } else {
        EXPECT_EQ(chain_text(check.error()), chain_text(rows.error())) << at;
      }
    }
  }
  // Both verdicts come up often enough to mean something.
  EXPECT_GT(loaded, 300u);
  EXPECT_GT(refused, 300u);
}

// The check of a piece of bytes stops, is cut and faults exactly where the
// parse of the same piece does, also when more bytes may follow and when the
// piece ends at a limit inside the bytes.
TEST(CsvScan, CheckStopsWhereTheParseStops) {
  std::mt19937 random(7);
  const csv::StopTable stop = csv::make_stop_table(',');
  for (int round = 0; round < 3000; ++round) {
    std::string text = random_csv(random);
    std::size_t header_end = text.find('\n') + 1;
    std::size_t columns = static_cast<std::size_t>(std::count(text.begin(), text.begin() + header_end, ',')) + 1;
    std::vector<std::string> names;
    for (std::size_t c = 0; c < columns; ++c) names.push_back("h" + std::to_string(c));
    csv::RowShape shape = csv::make_row_shape(names);
    Buffer buffer(text);
    for (bool at_eof : {true, false}) {
      for (std::size_t limit : {text.size(), header_end + (text.size() - header_end) / 2}) {
        csv::ScanInput input = buffer.input(at_eof, stop);
        Array rows;
        csv::ChunkEnd parsed = csv::parse_rows(buffer.data(), header_end, limit, input, shape, rows);
        csv::ChunkEnd checked = csv::check_rows(buffer.data(), header_end, limit, input, columns);
        std::string at = "round " + std::to_string(round) + (at_eof ? ", at eof" : ", more to come") + ", limit " +
                         std::to_string(limit) + ": " + text;
        EXPECT_EQ(checked.stop, parsed.stop) << at;
        EXPECT_EQ(checked.cut, parsed.cut) << at;
        EXPECT_EQ(checked.records, rows.size()) << at;
        EXPECT_EQ(parsed.records, rows.size()) << at;
        ASSERT_EQ(checked.fault.has_value(), parsed.fault.has_value()) << at;
        if (parsed.fault) {
          EXPECT_EQ(checked.fault->kind, parsed.fault->kind) << at;
          EXPECT_EQ(checked.fault->position, parsed.fault->position) << at;
          EXPECT_EQ(checked.fault->fields, parsed.fault->fields) << at;
          EXPECT_EQ(checked.fault->utf8.field, parsed.fault->utf8.field) << at;
          EXPECT_EQ(checked.fault->utf8.valid_bytes, parsed.fault->utf8.valid_bytes) << at;
        }
      }
    }
  }
}

// A record kept as its place holds, split at its delimiters, the values the
// values form would have written for it, member by member; a record that
// does not end within the mapped bytes is never kept so. Random records:
// quoted fields, text after a closing quote, quotes inside plain fields,
// and a name the header repeats.
TEST(CsvScan, PlacesHoldTheValuesTheValuesFormWrites) {
  std::mt19937 random(11);
  const csv::StopTable stop = csv::make_stop_table(',');
  std::size_t kept = 0, refused_beyond = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string text = random_csv(random);
    std::size_t header_end = text.find('\n') + 1;
    std::size_t columns = static_cast<std::size_t>(std::count(text.begin(), text.begin() + header_end, ',')) + 1;
    std::vector<std::string> names;
    for (std::size_t c = 0; c < columns; ++c) names.push_back(c == 2 ? "h0" : "h" + std::to_string(c));
    csv::ValueRows value_rows;
    const csv::RowShape shape = csv::make_row_shape(names);
    value_rows.members = shape.member_names;
    value_rows.member_of_column = shape.member_of_column;
    Buffer buffer(text);
    const csv::ScanInput input = buffer.input(true, stop);
    std::string plain_text;
    std::vector<std::size_t> plain_ends;
    csv::ChunkEnd plain = csv::parse_row_texts(buffer.data(), header_end, text.size(), input, shape, plain_text,
                                               plain_ends, true);
    // Mapped up to somewhere among the records, as a file that grew.
    const std::uint64_t mapped = header_end + random() % (text.size() - header_end + 1);
    const csv::RecordPlaces places{buffer.data(), 0, mapped};
    std::string placed_text;
    std::vector<std::size_t> placed_ends;
    csv::ChunkEnd placed = csv::parse_row_texts(buffer.data(), header_end, text.size(), input, shape, placed_text,
                                                placed_ends, true, &places);
    const std::string at = "round " + std::to_string(round) + ", mapped " + std::to_string(mapped) + ": " + text;
    ASSERT_EQ(placed.records, plain.records) << at;
    ASSERT_EQ(placed_ends.size(), plain_ends.size()) << at;
    auto row_at = [](const std::string& texts, const std::vector<std::size_t>& ends, std::size_t r) {
      const std::size_t from = r == 0 ? 0 : ends[r - 1] + 1;
      return std::string_view(texts).substr(from, ends[r] - from);
    };
    std::vector<std::string_view> values;
    for (std::size_t r = 0; r < plain_ends.size(); ++r) {
      const std::string_view want = row_at(plain_text, plain_ends, r), got = row_at(placed_text, placed_ends, r);
      auto place = csv::record_place(got);
      if (!place) {
        EXPECT_EQ(got, want) << "row " << r << ", " << at;
        continue;
      }
      ++kept;
      EXPECT_LE(place->offset + place->size, mapped) << "row " << r << ", " << at;
      csv::record_values(value_rows, std::string_view(text).substr(place->offset, place->size), values);
      std::string joined;
      for (std::string_view value : values) joined.append(value).push_back('\0');
      EXPECT_EQ(joined, want) << "row " << r << ", " << at;
    }
    // With the whole text mapped, the records past `mapped` are kept too.
    const csv::RecordPlaces all{buffer.data(), 0, text.size()};
    std::string all_text;
    std::vector<std::size_t> all_ends;
    (void)csv::parse_row_texts(buffer.data(), header_end, text.size(), input, shape, all_text, all_ends, true,
                               &all);
    for (std::size_t r = 0; r < all_ends.size(); ++r) {
      const bool kept_all = csv::record_place(row_at(all_text, all_ends, r)).has_value();
      const bool kept_here = csv::record_place(row_at(placed_text, placed_ends, r)).has_value();
      EXPECT_TRUE(kept_all || !kept_here) << "row " << r << ", " << at;
      refused_beyond += kept_all && !kept_here;
    }
  }
  EXPECT_GT(kept, 300u);
  EXPECT_GT(refused_beyond, 100u);
}

// A record read back from a file written to since it was checked may have
// more or fewer fields than the file's columns: only the columns' own are
// read, and never past the record.
TEST(CsvScan, RecordValuesStayWithinTheColumnsAndTheRecord) {
  csv::ValueRows rows;
  const csv::RowShape shape = csv::make_row_shape({"b", "a", "b"});  // the first "b" fills nothing
  rows.members = shape.member_names;
  rows.member_of_column = shape.member_of_column;
  struct Case {
    std::string_view record;
    std::vector<std::string_view> want;  // a, b
  };
  const Case cases[] = {
      {"1,2,3", {"2", "3"}}, {"1,2,3,4,5", {"2", "3"}}, {"1,2", {"2", ""}}, {"", {"", ""}}, {",,", {"", ""}},
  };
  std::vector<std::string_view> values;
  for (const Case& c : cases) {
    // A copy the exact size of the record, so that a read past it is caught
    // under the address sanitizer.
    std::unique_ptr<char[]> bytes(new char[c.record.size()]);
    c.record.copy(bytes.get(), c.record.size());
    csv::record_values(rows, std::string_view(bytes.get(), c.record.size()), values);
    EXPECT_EQ(values, c.want) << c.record;
  }
  // Only the columns asked for are read.
  for (std::size_t columns : {0, 1, 2, 3, 9}) {
    csv::record_values(rows, "1,2,3", values, columns);
    EXPECT_EQ(values, (std::vector<std::string_view>{columns > 1 ? "2" : "", columns > 2 ? "3" : ""})) << columns;
  }
  // Fields of every length around a word of eight bytes, some with bytes
  // one off the delimiter and high bytes, and delimiters close together.
  for (std::size_t first = 0; first < 20; ++first) {
    for (std::size_t second = 0; second < 20; ++second) {
      std::string a(second, '\xAC'), b = "-+" + std::string(first % 3, ',');
      for (std::size_t i = 0; i < second; i += 3) a[i] = '-';
      const std::string record = std::string(first, '+') + "," + a + "," + b;
      std::unique_ptr<char[]> bytes(new char[record.size()]);
      record.copy(bytes.get(), record.size());
      csv::record_values(rows, std::string_view(bytes.get(), record.size()), values);
      EXPECT_EQ(values, (std::vector<std::string_view>{a, "-+"})) << record;
    }
  }
}

// Files of 25 sizes about three pages whose unquoted last field runs to the
// end, read so that the end falls just before, on or just after the end of
// the storage holding it (the first read takes `first_read` bytes when the
// file has more than the delimiter's sample), in tiny blocks, and whole with
// room to spare: the last row is whole, and the scanner's 16-byte loads past
// the sentinel stay within the storage (an overrun shows under ASan).
TEST(CsvScan, FilesEndingNearTheEndOfTheirStorage) {
  auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  for (std::size_t size = 3 * page - 20; size <= 3 * page + 4; ++size) {
    std::string text = "a,b\n";
    while (text.size() + 40 < size) text += "1234567890,\xC3\xA9" "bcdefghijklmnopqrstuvwxyz\n";
    text += "x,";
    text += std::string(size - text.size(), 'y');
    std::string path = write_file("edge.csv", text);
    const std::string last = "{\"a\":\"x\",\"b\":\"" + std::string(size - text.rfind('x') - 2, 'y') + "\"}";
    const csv::ReadSizes reads[] = {csv::ReadSizes{size - 1, 64, kOneThread, kFixedBlocks},
                                    csv::ReadSizes{size, 64, kOneThread, kFixedBlocks},
                                    csv::ReadSizes{size + 1, 64, kOneThread, kFixedBlocks},
                                    csv::ReadSizes{16, 64, kOneThread, kFixedBlocks},
                                    csv::ReadSizes{}};
    for (const auto& sizes : reads) {
      std::string at = "size " + std::to_string(size) + ", first read " + std::to_string(sizes.first_read);
      auto rows = csv::load_csv_rows(path, sizes);
      ASSERT_TRUE(rows.has_value()) << at << ": " << chain_text(rows.error());
      const Array& got = rows->as_array();
      ASSERT_FALSE(got.empty()) << at;
      EXPECT_EQ(to_json(got.back()), last) << at;
      EXPECT_TRUE(csv::check_csv_rows(path, sizes).has_value()) << at;
    }
  }
}

}  // namespace
}  // namespace vorlent
