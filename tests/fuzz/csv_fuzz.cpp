// The CSV source on arbitrary file contents: every input ends in rows or an
// error value, the header names agree with the rows' keys, and the check
// pass fails exactly when the load does, with the same message, also when
// the bytes come in tiny blocks; so does the reading of chunks as text,
// whose rows are the JSON texts of the loaded rows, with their values at
// the key columns asked for, and of chunks as values or records' places,
// whose rows rebuilt are those texts too.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

#include "csv/load.hpp"
#include "vorlent/csv.hpp"
#include "vorlent/json.hpp"

namespace {

std::string chain_text(const vorlent::Error& error) {
  std::string text;
  for (const auto& message : error.chain()) text += message + "\n";
  return text;
}

// The JSON text of a row in the values form: its values, or those of the
// record at its place, with the names around them.
std::string whole_row(const vorlent::csv::ValueRows& rows, std::string_view text) {
  std::vector<std::string_view> values;
  if (auto place = vorlent::csv::record_place(text)) {
    vorlent::csv::record_values(rows, vorlent::csv::record_text(rows, *place), values);
  } else {
    for (std::size_t m = 0; m < rows.members.size(); ++m) {
      std::size_t nul = text.find('\0');
      if (nul == std::string_view::npos) std::abort();
      values.push_back(text.substr(0, nul));
      text.remove_prefix(nul + 1);
    }
    if (!text.empty()) std::abort();
  }
  std::string whole;
  for (std::size_t m = 0; m < rows.members.size(); ++m)
    whole += (m == 0 ? "{" : ",") + vorlent::to_json(vorlent::Value(rows.members[m])) + ":\"" +
             std::string(values[m]) + "\"";
  return whole + (rows.members.empty() ? "{}" : "}");
}

// The rows of read_csv_chunks as text, one after the other: each row's
// text and the values it holds at `key_columns`; in the values form, with
// records kept as their places, rebuilt.
struct RowText {
  std::string text;
  std::vector<vorlent::Value> keys;
};
vorlent::Result<std::vector<RowText>> row_texts(const std::string& path, const vorlent::csv::ReadSizes& sizes,
                                                const std::vector<std::string>& key_columns, bool values_form) {
  std::vector<vorlent::csv::TextChunk> slots;
  std::vector<RowText> texts;
  vorlent::csv::ValueRows value_rows;
  value_rows.keep_places = true;
  auto read = vorlent::csv::read_csv_chunks(
      path, sizes, vorlent::ColumnSelection::all(),
      [&](std::size_t chunks) {
        if (slots.size() < chunks) slots.resize(chunks);
        return std::span(slots).first(chunks);
      },
      [&](std::size_t chunks) {
        for (std::size_t c = 0; c < chunks; ++c) {
          const vorlent::csv::TextChunk& chunk = slots[c];
          if (chunk.keys.size() != key_columns.size()) std::abort();
          std::size_t from = 0;
          for (std::size_t r = 0; r < chunk.row_ends.size(); ++r) {
            RowText row{chunk.text.substr(from, chunk.row_ends[r] - from), {}};
            if (values_form) row.text = whole_row(value_rows, row.text);
            for (const vorlent::Array& keys : chunk.keys) {
              if (keys.size() != chunk.row_ends.size()) std::abort();
              row.keys.push_back(keys[r]);
            }
            texts.push_back(std::move(row));
            from = chunk.row_ends[r] + 1;
          }
        }
        return true;
      },
      key_columns, values_form ? &value_rows : nullptr);
  if (!read) return vorlent::forward_error(read);
  return texts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An in-memory file that the loader can open by path, twice, like any file.
  int fd = ::memfd_create("csv-fuzz", 0);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  auto rows = vorlent::load_csv_source(path);
  auto names = vorlent::csv_fields_from_source(path);
  for (const auto& sizes : {vorlent::csv::ReadSizes{}, vorlent::csv::ReadSizes{16, 64, 32},
                            vorlent::csv::ReadSizes{16, 7, SIZE_MAX}}) {
    auto check = vorlent::csv::check_csv_rows(path, sizes);
    if (check.has_value() != rows.has_value()) std::abort();
    if (!check && chain_text(check.error()) != chain_text(rows.error())) std::abort();
    // With the values of every column named in the header, and of one it
    // may lack.
    std::vector<std::string> key_columns = names ? *names : std::vector<std::string>{};
    key_columns.push_back("missing");
    for (bool values_form : {false, true}) {
      auto texts = row_texts(path, sizes, key_columns, values_form);
      if (texts.has_value() != rows.has_value()) std::abort();
      if (!texts && chain_text(texts.error()) != chain_text(rows.error())) std::abort();
      if (texts) {
        const auto& loaded = rows->as_array();
        if (texts->size() != loaded.size()) std::abort();
        for (std::size_t i = 0; i < loaded.size(); ++i) {
          if ((*texts)[i].text != vorlent::to_json(loaded[i])) std::abort();
          for (std::size_t k = 0; k < key_columns.size(); ++k) {
            const vorlent::Value* member = loaded[i].as_object().find(key_columns[k]);
            if (!((*texts)[i].keys[k] == (member != nullptr ? *member : vorlent::Value()))) std::abort();
          }
        }
      }
    }
  }
  ::close(fd);
  if (rows && !names) std::abort();  // rows read means the header read too
  if (rows && names) {
    std::set<std::string> keys(names->begin(), names->end());
    for (const auto& row : rows->as_array()) {
      if (!row.is_object() || row.as_object().size() != keys.size()) std::abort();
      for (const auto& m : row.as_object())
        if (!keys.count(std::string(m.key.view())) || !m.value.is_text()) std::abort();
    }
  }
  return 0;
}
