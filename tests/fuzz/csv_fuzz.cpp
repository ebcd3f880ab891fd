// The CSV source on arbitrary file contents: every input ends in rows or an
// error value, and the header names agree with the rows' keys.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

#include "vorlent/csv.hpp"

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
