// The CSV source on arbitrary file contents: every input ends in rows or an
// error value, the header names agree with the rows' keys, and the check
// pass fails exactly when the load does, with the same message, also when
// the bytes come in tiny blocks.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "csv/load.hpp"
#include "vorlent/csv.hpp"

namespace {

std::string chain_text(const vorlent::Error& error) {
  std::string text;
  for (const auto& message : error.chain()) text += message + "\n";
  return text;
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
