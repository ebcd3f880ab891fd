#include <cstring>

#include "csv/record_scan.hpp"

namespace vorlent::csv {

std::size_t utf8_valid_prefix(std::string_view bytes) noexcept {
  const auto* const first = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = first + bytes.size();
  const auto* p = first;
  auto continuation = [&](std::ptrdiff_t i) { return end - p > i && (p[i] & 0xC0) == 0x80; };
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    unsigned char c = *p;
    std::ptrdiff_t length;
    if (c < 0x80) {
      length = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = continuation(1) ? 2 : 0;
    } else if (c >= 0xE0 && c <= 0xEF) {
      bool overlong = c == 0xE0 && end - p > 1 && p[1] < 0xA0;
      bool surrogate = c == 0xED && end - p > 1 && p[1] >= 0xA0;
      length = continuation(1) && continuation(2) && !overlong && !surrogate ? 3 : 0;
    } else if (c >= 0xF0 && c <= 0xF4) {
      bool overlong = c == 0xF0 && end - p > 1 && p[1] < 0x90;
      bool too_large = c == 0xF4 && end - p > 1 && p[1] >= 0x90;
      length = continuation(1) && continuation(2) && continuation(3) && !overlong && !too_large ? 4 : 0;
    } else {
      length = 0;
    }
    if (length == 0) return static_cast<std::size_t>(p - first);
    p += length;
  }
  return bytes.size();
}

}  // namespace vorlent::csv
