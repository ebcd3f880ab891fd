// The CSV source on arbitrary file contents: every input ends in rows or an
// error value, the header names agree with the rows' keys, and the check
// pass fails exactly when the load does, with the same message, also when
// the bytes come in tiny blocks; so does the reading of chunks as text,
// whose rows are the JSON texts of the loaded rows, and of chunks as values
// or records' places, whose rows rebuilt are those texts too and whose
// values read back are the rows' members.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

#include "csv/load.hpp"
#include "value/text_cache.hpp"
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

// The rows of read_csv_chunks as text, one after the other; in the values
// form, with records kept as their places, rebuilt, and each member's value
// read back as a text.
struct RowText {
  std::string text;
  std::vector<std::string> members;
  std::vector<vorlent::Value> values;
};
vorlent::Result<std::vector<RowText>> row_texts(const std::string& path, const vorlent::csv::ReadSizes& sizes,
                                                bool values_form) {
  std::vector<vorlent::csv::TextChunk> slots;
  std::vector<RowText> texts;
  vorlent::csv::ValueRows value_rows;
  value_rows.keep_places = true;
  std::vector<std::string_view> values;
  std::vector<vorlent::TextCache> repeated;
  auto read = vorlent::csv::read_csv_chunks(
      path, sizes, vorlent::ColumnSelection::all(),
      [&](std::size_t chunks) {
        if (slots.size() < chunks) slots.resize(chunks);
        return std::span(slots).first(chunks);
      },
      [&](std::size_t chunks) {
        for (std::size_t c = 0; c < chunks; ++c) {
          const vorlent::csv::TextChunk& chunk = slots[c];
          std::size_t from = 0;
          for (std::size_t r = 0; r < chunk.row_ends.size(); ++r) {
            RowText row{chunk.text.substr(from, chunk.row_ends[r] - from), {}, {}};
            if (values_form) {
              const bool as_written = vorlent::csv::row_values(value_rows, row.text, values);
              if (values.size() != value_rows.members.size()) std::abort();
              repeated.resize(values.size());
              for (std::size_t m = 0; m < values.size(); ++m)
                row.values.push_back(vorlent::csv::text_value(values[m], as_written, repeated[m]));
              row.members = value_rows.members;
              row.text = whole_row(value_rows, row.text);
            }
            texts.push_back(std::move(row));
            from = chunk.row_ends[r] + 1;
          }
        }
        return true;
      },
      values_form ? &value_rows : nullptr);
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
    for (bool values_form : {false, true}) {
      auto texts = row_texts(path, sizes, values_form);
      if (texts.has_value() != rows.has_value()) std::abort();
      if (!texts && chain_text(texts.error()) != chain_text(rows.error())) std::abort();
      if (texts) {
        const auto& loaded = rows->as_array();
        if (texts->size() != loaded.size()) std::abort();
        for (std::size_t i = 0; i < loaded.size(); ++i) {
          const RowText& row = (*texts)[i];
          if (row.text != vorlent::to_json(loaded[i])) std::abort();
          for (std::size_t m = 0; m < row.values.size(); ++m) {
            const vorlent::Value* member = loaded[i].as_object().find(row.members[m]);
            if (member == nullptr || !(row.values[m] == *member)) std::abort();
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
