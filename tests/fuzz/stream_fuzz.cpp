// Whole `vl-engine stream` runs over queries built from the fuzz input: the
// statements, field paths, literals, built-in calls, MAP configurations and
// nested sources of small fixture files (CSV, JSON and query files) that the
// target writes once into a folder of its own. Every run must end either in a
// failure with one of the parser's or the pipeline's messages and no output,
// or in a complete stream whose every line is compact JSON of the right shape.
//
// The generated queries stay inside the fixture folder: OPEN, POST and PUT
// only ever get a fixture name written as a literal (inside a MAP
// configuration, which resolves against the working directory, its absolute
// path), so no value computed at run time can name another file or an HTTP
// address. RANGE, RAND,
// CROSSJOIN and UMAP get small literal arguments so that a run stays short.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>
#include <string>
#include <string_view>
#include <vector>

#include "vorlent/builtins.hpp"
#include "vorlent/json.hpp"
#include "vorlent/output.hpp"
#include "vorlent/sampling.hpp"
#include "vorlent/stream.hpp"
#include "vorlent/utf8.hpp"

namespace {

using namespace vorlent;

// ---- fixtures ----

void write_file(const std::filesystem::path& path, std::string_view content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::filesystem::path fixture_dir;
std::string query_path;

void remove_fixtures() {
  std::error_code ignored;
  std::filesystem::remove_all(fixture_dir, ignored);
}

bool make_fixtures() {
  char name[] = "/tmp/vl-stream-fuzz-XXXXXX";
  if (::mkdtemp(name) == nullptr) std::abort();
  fixture_dir = name;
  std::atexit(remove_fixtures);
  const auto& d = fixture_dir;
  write_file(d / "people.csv", "id,name,city,when\n1,Ann,Oslo,2024-02-29\n2,Bob,Rome,1999-12-31\n3,\"C, \"\"Jr\"\"\",Oslo,x\n");
  write_file(d / "semi.csv", "a;b;a\n1;x;3\n\n2;y;4\r\n");
  write_file(d / "tab.csv", "\xEF\xBB\xBFk\tv\n\"multi\nline\"\t1\n");
  write_file(d / "bad.csv", "a,b\n1,2,3\n");
  write_file(d / "empty.csv", "");
  write_file(d / "upper.CSV", "n\n5\n");
  // Enough rows that the threaded MAP hands each worker several at a time.
  std::string many = "id,v\n";
  for (int i = 0; i < 300; ++i) many += std::to_string(i) + "," + std::to_string(i % 7) + "\n";
  write_file(d / "many.csv", many);
  write_file(d / "items.json",
             R"([{"id":1,"tags":["a","b"],"n":{"x":1.5}},{"id":-2,"tags":[],"n":null},)"
             R"({"id":3,"tags":[{"t":1},2],"items":[{"k":1},{"k":2}],"when":"2024-01-31"},7,"s",[1,2]])");
  write_file(d / "scalar.json", "\"2021-03-04\"");
  write_file(d / "bad.json", "{\"a\":");
  write_file(d / "nested.vl", "SOURCE OPEN('people.csv')\nMAP id, name, n = SUM(id, 1)\nSORT_BY n DESC\n");
  write_file(d / "loop.vl", "SOURCE OPEN('loop.vl'), OPEN('nested.vl')\n");
  // Configurations resolve against the working directory: the absolute path
  // makes the file load itself again at every parse, down to the depth limit.
  const std::string config = (d / "config.vl").string();
  write_file(d / "config.vl", "MAP <{p: OPEN('" + config + "'), q: OPEN('" + config + "')}> a\nSOURCE 1\n");
  write_file(d / "failing.vl", "SOURCE {items: 'x'}\nMAP_MANY items\n");
  write_file(d / "syntax.vl", "SOURCE [1,]\n");
  std::filesystem::create_directory(d / "sub");
  write_file(d / "sub" / "inner.vl", "SOURCE OPEN('rows.json')\nGROUP_BY g MAP c = COUNT(v), s = SUM(v)\n");
  write_file(d / "sub" / "rows.json", R"([{"g":"a","v":1},{"g":"b","v":"2"},{"g":"a","v":[3,4]}])");
  query_path = (d / "q.vl").string();
  return true;
}

constexpr std::array kSources = {"many.csv",   "people.csv",  "semi.csv",     "tab.csv",   "bad.csv",   "empty.csv",
                                 "upper.CSV",  "items.json",  "scalar.json",  "bad.json",  "nested.vl", "loop.vl",
                                 "config.vl",  "failing.vl",  "syntax.vl",    "sub/inner.vl", "q.vl",   "missing.csv",
                                 "missing.json", "sub",       ""};
constexpr std::array kFields = {"id",  "name", "city", "when", "tags", "n",     "n.x",   "a",    "b",
                                "k",   "v",    "g",    "items", "$",   "$.id",  "x.y.z", "SUM",  "2nd",
                                "t",   "c",    "s",    "_",     "a.$", "items.k"};
constexpr std::array kTexts = {"",          "a",          "Oslo",          "2024-02-29", "1999-12-31T23:59:59",
                               "2024-13-01", "+002024-01-01", "-0001-01-01", "12",         "-3.5",
                               "1e3",       "nan",        " 5",            "[1, 2] ",    "{\"a\":1}",
                               "é",         "it\\'s",     "tab\there",     "--x",        "\\\\x"};
constexpr std::array kNumbers = {"0",     "-0",   "1",     "2",     "-1",  "007",  "1.0",  "0.5",
                                 "-2.25", "3",    "10",    "-7",    "100", "0.1",  "1.50", "4",
                                 "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                                 "18446744073709551615", "100000000000000000000000000000000000000000.5"};
// The built-ins that the generator writes with arguments of their own: the
// loads (source_call) and those that small literal arguments keep short.
constexpr std::array<std::string_view, 7> kCalledApart = {"OPEN", "POST", "PUT", "RANGE", "RAND", "CROSSJOIN", "UMAP"};
constexpr bool called_apart(std::string_view name) { return std::ranges::find(kCalledApart, name) != kCalledApart.end(); }
// Every other built-in, with a few names that are none, in several letter
// cases.
constexpr std::array kOtherCalls = {"sum", "Concat", "nope", "$", "12"};
constexpr auto kCalls = [] {
  constexpr std::size_t builtins =
      std::ranges::count_if(kBuiltinFunctions, [](const BuiltinFunction& builtin) { return !called_apart(builtin.name); });
  std::array<const char*, builtins + kOtherCalls.size()> calls{};
  std::size_t i = 0;
  for (const BuiltinFunction& builtin : kBuiltinFunctions)
    if (!called_apart(builtin.name)) calls[i++] = builtin.name.data();  // the table's names are literals
  for (const char* other : kOtherCalls) calls[i++] = other;
  return calls;
}();
constexpr std::array kUmapKeys = {"k",         "nDim",     "minDist", "spread",   "optimiser", "initialisation",
                                  "initRange", "randomised", "seed",  "mixWeight", "bandwidth", "localConnectivity",
                                  "lr",        "gamma",    "negSampleRate"};
// The work of an embedding grows with epochs times negative samples, as asked:
// both stay small here. Only the sizes that the routine bounds get large.
constexpr std::array kUmapValues = {"0", "1", "2", "3", "-1", "0.5", "1.0", "true", "'sgd'", "'random'"};
constexpr std::array kUmapSizes = {"1000", "4294967296", "18446744073709551615"};

// ---- query generation ----

struct QueryBuilder {
  FuzzedDataProvider& in;
  std::string text;
  bool in_config = false;
  // Writes every MAP configuration with "parallel: 1", from the same input.
  bool sequential = false;
  // What the query holds: a MAP on worker threads, and random draws.
  bool threaded = false;
  bool random = false;

  template <std::size_t N>
  const char* pick(const std::array<const char*, N>& list) {
    return list[in.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
  }
  void blank() {
    static constexpr std::array kBlanks = {" ", " ", " ", "\t", "  "};
    text += pick(kBlanks);
  }
  void maybe_blank() {
    if (in.ConsumeBool()) blank();
  }
  void separator() {
    maybe_blank();
    text += ',';
    maybe_blank();
  }
  // A keyword in a letter case of the input's choosing.
  void keyword(std::string_view word) {
    const std::uint64_t cases = in.ConsumeIntegral<std::uint64_t>();
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char c = word[i];
      const bool lower = ((cases >> (i % 64)) & 1) != 0 && c >= 'A' && c <= 'Z';
      text += lower ? static_cast<char>(c - 'A' + 'a') : c;
    }
  }

  void quoted(std::string_view content) {
    const char quote = in.ConsumeBool() ? '\'' : '"';
    text += quote;
    for (std::size_t i = 0; i < content.size(); ++i) {
      // A delimiter inside is escaped unless the text escapes it already.
      if (content[i] == quote && (i == 0 || content[i - 1] != '\\')) text += '\\';
      text += content[i];
    }
    text += quote;
  }
  // Bytes of the input as a string literal: no line breaks, no backslash
  // right before the closing delimiter, valid UTF-8.
  void input_text() {
    std::string raw = in.ConsumeRandomLengthString(12);
    std::string clean;
    for (std::size_t i = 0; i < raw.size();) {
      std::size_t length = utf8_sequence_length(std::string_view(raw).substr(i));
      if (length == 0 || raw[i] == '\n' || raw[i] == '\r' || raw[i] == '\\') {
        clean += '?';
        i += 1;
      } else {
        clean.append(raw, i, length);
        i += length;
      }
    }
    quoted(clean);
  }
  void string_literal() {
    if (in.ConsumeBool())
      quoted(pick(kTexts));
    else
      input_text();
  }
  void small_integer(int low, int high) { text += std::to_string(in.ConsumeIntegralInRange(low, high)); }
  void source_name() {
    const std::string name = pick(kSources);
    quoted(in_config ? (fixture_dir / name).string() : name);
  }

  // OPEN, POST or PUT of a fixture: by name, or by a source object whose
  // request members files ignore.
  void source_call() {
    static constexpr std::array kLoaders = {"OPEN", "POST", "PUT", "open"};
    text += pick(kLoaders);
    text += '(';
    switch (in.ConsumeIntegralInRange(0, 4)) {
      case 0: break;
      case 1: text += in.ConsumeBool() ? "null" : "[1]"; break;
      case 2:
        text += "{src: ";
        source_name();
        text += ", headers: {X: '1', y: 2}, body: ";
        value(1);
        text += ", paging: {limit: 2}}";
        break;
      default: source_name();
    }
    text += ')';
  }

  void range_call() {
    text += "RANGE(";
    small_integer(-20, 20);
    separator();
    if (in.ConsumeBool())
      small_integer(-20, 20);
    else
      text += in.ConsumeBool() ? "2.0" : "'3'";
    text += ')';
  }
  void rand_call() {
    random = true;
    text += "RAND(";
    small_integer(-2, 16);
    text += ')';
  }
  // Small arrays only: the rows multiply.
  void cross_join_call(int depth) {
    text += in.ConsumeBool() ? "CROSSJOIN({" : "ZIPROWS({";
    const int keys = in.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < keys; ++i) {
      if (i > 0) separator();
      text += static_cast<char>('a' + i);
      text += ": [";
      values(0, 3, depth + 1);
      text += ']';
    }
    text += "})";
  }
  void umap_call() {
    text += "UMAP(";
    if (in.ConsumeBool()) {
      value(3);
    } else {
      const int rows = in.ConsumeIntegralInRange(0, 6);
      const int cols = in.ConsumeIntegralInRange(0, 3);
      text += '[';
      for (int r = 0; r < rows; ++r) {
        text += r > 0 ? ",[" : "[";
        for (int c = 0; c < cols; ++c) {
          if (c > 0) text += ',';
          text += pick(kNumbers);
        }
        text += ']';
      }
      text += ']';
    }
    text += ", {";
    const int keys = in.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < keys; ++i) {
      const std::string_view key = pick(kUmapKeys);
      text += key;
      text += ": ";
      text += (key == "k" || key == "nDim") && in.ConsumeBool() ? pick(kUmapSizes) : pick(kUmapValues);
      text += ", ";
    }
    // Last, so that it wins over anything above: epochs stay few.
    text += "nEpochs: ";
    small_integer(0, 20);
    text += "})";
  }

  void call(int depth) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0: return source_call();
      case 1: return range_call();
      case 2: return rand_call();
      case 3: return cross_join_call(depth);
      case 4: return umap_call();
      default: break;
    }
    text += pick(kCalls);
    if (in.ConsumeBool()) text += ' ';
    text += '(';
    values(0, 3, depth + 1);
    text += ')';
  }

  // A value nested close to the parser's limit, or past it: evaluation,
  // release and the MAP worker threads must all cope with the deepest tree.
  void deep_value() {
    static constexpr std::array<std::pair<const char*, const char*>, 4> kWrappers = {
        {{"[", "]"}, {"{a: ", "}"}, {"ARRAY(", ")"}, {"nope(", ")"}}};
    const auto& [open, close] = kWrappers[in.ConsumeIntegralInRange<std::size_t>(0, kWrappers.size() - 1)];
    const int levels = in.ConsumeIntegralInRange(200, 300);
    for (int i = 0; i < levels; ++i) text += open;
    text += pick(kFields);
    for (int i = 0; i < levels; ++i) text += close;
  }

  void value(int depth) {
    if (depth == 1 && in.ConsumeIntegralInRange(0, 15) == 15) return deep_value();
    const int kinds = depth >= 4 ? 4 : 7;
    switch (in.ConsumeIntegralInRange(0, kinds)) {
      case 0: text += pick(kFields); return;
      case 1: text += pick(kNumbers); return;
      case 2: string_literal(); return;
      case 3: text += in.ConsumeBool() ? "true" : "FALSE"; return;
      case 4: text += "null"; return;  // a field path, as the language has no null
      case 5: {
        text += '{';
        const int members = in.ConsumeIntegralInRange(0, 3);
        for (int i = 0; i < members; ++i) {
          if (i > 0) separator();
          static constexpr std::array kKeys = {"k", "a", "$", "2nd", "src"};
          if (in.ConsumeBool())
            text += pick(kKeys);
          else
            string_literal();
          text += ": ";
          value(depth + 1);
        }
        text += '}';
        return;
      }
      case 6:
        text += '[';
        values(0, 3, depth + 1);
        text += ']';
        return;
      default: call(depth);
    }
  }

  // From `least` to `most` values, comma-separated.
  void values(int least, int most, int depth) {
    const int count = in.ConsumeIntegralInRange(least, most);
    for (int i = 0; i < count; ++i) {
      if (i > 0) separator();
      value(depth);
    }
  }
  void value_list() { values(1, 3, 1); }
  void identifier_list(int most) {
    const int count = in.ConsumeIntegralInRange(1, most);
    for (int i = 0; i < count; ++i) {
      if (i > 0) separator();
      text += pick(kFields);
    }
  }
  void map_items() {
    const int count = in.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < count; ++i) {
      if (i > 0) separator();
      switch (in.ConsumeIntegralInRange(0, 5)) {
        case 0: text += '*'; break;
        case 1: text += pick(kFields); break;  // a field path copied to itself
        case 2: value(1); break;               // mostly not a path: a conversion error
        default:
          text += pick(kFields);
          maybe_blank();
          text += '=';
          maybe_blank();
          value(1);
      }
    }
  }
  void map_config() {
    text += in.ConsumeBool() ? " <" : "<";
    text += "{parallel: ";
    static constexpr std::array kParallel = {"0", "1", "2", "3", "4", "4.0", "'4'", "-2", "true"};
    const std::string_view parallel = pick(kParallel);
    threaded = threaded || parallel == "2" || parallel == "3" || parallel == "4";
    text += sequential ? "1" : parallel;
    if (in.ConsumeBool()) {
      text += ", extra: ";
      in_config = true;
      value(2);
      in_config = false;
    }
    text += "}>";
  }

  void statement() {
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0:
      case 1:
        keyword("SOURCE");
        blank();
        if (in.ConsumeBool()) {
          source_call();
          if (in.ConsumeBool()) {
            separator();
            value(1);
          }
        } else {
          value_list();
        }
        return;
      case 2:
        keyword("MAP");
        if (in.ConsumeBool()) map_config();
        blank();
        map_items();
        return;
      case 3:
        keyword("FILTER");
        blank();
        value_list();
        return;
      case 4:
        keyword("MAP_MANY");
        blank();
        text += pick(kFields);
        if (in.ConsumeBool()) {
          blank();
          keyword("INCLUDE");
          blank();
          identifier_list(2);
        }
        return;
      case 5:
        keyword("GROUP_BY");
        blank();
        identifier_list(2);
        if (in.ConsumeBool()) {
          blank();
          keyword("MAP");
          blank();
          map_items();
        }
        return;
      case 6: {
        keyword("SORT_BY");
        blank();
        const int keys = in.ConsumeIntegralInRange(1, 3);
        for (int i = 0; i < keys; ++i) {
          if (i > 0) separator();
          text += pick(kFields);
          if (in.ConsumeBool()) {
            blank();
            keyword(in.ConsumeBool() ? "DESC" : "ASC");
          }
        }
        return;
      }
      case 7: text += "-- a comment"; return;
      case 8: return;  // an empty line
      default: input_text(); return;  // most likely a syntax error
    }
  }

  void query() {
    const int statements = in.ConsumeIntegralInRange(1, 6);
    for (int i = 0; i < statements; ++i) {
      if (in.ConsumeBool()) maybe_blank();
      statement();
      if (in.ConsumeIntegralInRange(0, 3) == 0) text += " -- note";
      static constexpr std::array kBreaks = {"\n", "\n", "\r\n", "\r"};
      if (i + 1 < statements || in.ConsumeBool()) text += pick(kBreaks);
    }
  }
};

// ---- checks ----

bool is_known_failure(const Error& error) {
  const std::string& message = error.message();
  return message == "Parsing Vorlent query" || message == "MAP item without assignment must be an identifier" ||
         message == "Executing pipeline " + query_path;
}

// How deep arrays and objects nest in a JSON text.
std::size_t nesting_depth(std::string_view json) {
  std::size_t depth = 0, deepest = 0;
  bool in_text = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_text) {
      if (c == '\\') ++i;
      else if (c == '"') in_text = false;
    } else if (c == '"') {
      in_text = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// Every line compact JSON of its kind: meta, the batches in order, done.
void check_stream(std::string_view output, std::size_t batch_size) {
  if (!output.ends_with('\n')) std::abort();
  std::uint64_t next_start = 0;
  bool meta_seen = false, done_seen = false;
  // Rows may nest deeper than the JSON reader reads (128 levels); such a
  // batch is only checked for its frame, and the row count no longer is.
  bool rows_uncounted = false;
  while (!output.empty()) {
    const std::size_t lf = output.find('\n');
    const std::string_view line = output.substr(0, lf);
    output.remove_prefix(lf + 1);
    if (done_seen) std::abort();
    if (meta_seen && nesting_depth(line) > 128) {
      if (!line.starts_with(R"({"type":"batch","start":)") || !line.ends_with("]}")) std::abort();
      rows_uncounted = true;
      continue;
    }
    auto parsed = parse_json(line);
    if (!parsed || !parsed->is_object()) std::abort();
    const Object& message = parsed->as_object();
    const Value* type = message.find("type");
    if (!type || !type->is_text()) std::abort();
    std::string rebuilt;
    if (!meta_seen) {
      if (type->as_text() != "meta") std::abort();
      meta_seen = true;
      const Value* columns = message.find("columns");
      if (!columns || !columns->is_array()) std::abort();
      const Array& names = columns->as_array();
      for (std::size_t i = 0; i < names.size(); ++i)
        if (!names[i].is_text() || (i > 0 && !(names[i - 1].as_text() < names[i].as_text()))) std::abort();
      rebuilt = R"({"type":"meta","columns":)" + to_json(*columns) + R"(,"source":)" + to_json(Value(query_path)) + "}";
    } else if (type->as_text() == "batch") {
      const Value* start = message.find("start");
      const Value* rows = message.find("rows");
      if (!start || !start->is_unsigned() || (!rows_uncounted && start->as_unsigned() != next_start) || !rows ||
          !rows->is_array())
        std::abort();
      const std::size_t count = rows->as_array().size();
      if (count == 0 || count > (batch_size == 0 ? 1 : batch_size)) std::abort();
      next_start = start->as_unsigned() + count;
      rebuilt = R"({"type":"batch","start":)" + to_json(*start) + R"(,"rows":)" + to_json(*rows) + "}";
    } else if (type->as_text() == "done") {
      done_seen = true;
      const Value* count = message.find("rowCount");
      const Value* elapsed = message.find("elapsedMs");
      if (!count || !count->is_unsigned() || (!rows_uncounted && count->as_unsigned() != next_start) || !elapsed ||
          !elapsed->is_float())
        std::abort();
      rebuilt = R"({"type":"done","rowCount":)" + to_json(*count) + R"(,"elapsedMs":)" + to_json(*elapsed) + "}";
    } else {
      std::abort();
    }
    // Written exactly as the JSON writer writes what was read back.
    if (line != rebuilt) std::abort();
  }
  if (!done_seen) std::abort();
}

struct StreamRun {
  Result<void> outcome;
  std::string output;
  bool threaded = false;
  bool random = false;
};

// Builds the query from the input and streams it.
StreamRun run_stream(const std::uint8_t* data, std::size_t size, bool sequential) {
  FuzzedDataProvider in(data, size);
  static constexpr std::array<std::size_t, 6> kBatchSizes = {0, 1, 2, 3, 1000, SIZE_MAX};
  const std::size_t batch_size = kBatchSizes[in.ConsumeIntegralInRange<std::size_t>(0, kBatchSizes.size() - 1)];
  QueryBuilder builder{in, {}};
  builder.sequential = sequential;
  builder.query();
  write_file(query_path, builder.text);

  StreamRun run{{}, {}, builder.threaded, builder.random};
  OutputBuffer sink(string_writer(run.output));
  run.outcome = stream_query_jsonl(query_path, sink, batch_size);
  if (!run.outcome) {
    if (!run.output.empty() || !is_known_failure(run.outcome.error())) std::abort();
  } else {
    check_stream(run.output, batch_size);
  }
  return run;
}

// The column list of the meta line.
std::vector<std::string> meta_columns(std::string_view output) {
  auto meta = parse_json(output.substr(0, output.find('\n')));
  std::vector<std::string> columns;
  for (const Value& name : meta->as_object().find("columns")->as_array()) columns.emplace_back(name.as_text());
  return columns;
}

// Everything but the timing of the done line.
std::string_view without_elapsed(std::string_view output) {
  return output.substr(0, output.rfind(R"(,"elapsedMs":)"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool fixtures_made = make_fixtures();
  (void)fixtures_made;
  StreamRun run = run_stream(data, size, false);
  // Field sampling of the query file runs it again as a nested query: the
  // same columns as the stream's.
  if (run.outcome && !run.random) {
    auto fields = fields_from_source_sample(query_path, 100);
    if (!fields || *fields != meta_columns(run.output)) std::abort();
  }
  // The threaded MAP must give what the sequential one gives, row for row. (A
  // syntax error shows the configuration's line, so only its kind compares.)
  if (run.threaded && !run.random) {
    StreamRun sequential = run_stream(data, size, true);
    if (run.outcome.has_value() != sequential.outcome.has_value() ||
        without_elapsed(run.output) != without_elapsed(sequential.output) ||
        (!run.outcome && run.outcome.error().message() != sequential.outcome.error().message()))
      std::abort();
  }
  return 0;
}
