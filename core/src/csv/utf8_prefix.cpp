#include "csv/record_scan.hpp"
#include "vorlent/error.hpp"
#include "vorlent/utf8.hpp"

namespace vorlent::csv {

std::size_t utf8_valid_prefix(std::string_view bytes) noexcept {
  // The common, valid case takes the fast check; only a faulty field is
  // walked again to find where it goes wrong.
  if (is_valid_utf8(bytes)) return bytes.size();
  std::size_t valid = 0;
  while (valid < bytes.size()) {
    std::size_t length = utf8_sequence_length(bytes.substr(valid));
    if (length == 0) break;
    valid += length;
  }
  return valid;
}

}  // namespace vorlent::csv
