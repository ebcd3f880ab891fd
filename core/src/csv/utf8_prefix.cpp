#include "csv/record_scan.hpp"
#include "vorlent/error.hpp"

namespace vorlent::csv {

namespace {

// The length of the well-formed UTF-8 sequence at `p`, or 0 when there is
// none. The lead byte narrows the range of the second byte; that excludes
// overlong forms, surrogates and code points beyond U+10FFFF.
std::size_t sequence_length(const unsigned char* p, const unsigned char* end) noexcept {
  unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  unsigned char low = 0x80, high = 0xBF;
  std::size_t length;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return length;
}

}  // namespace

std::size_t utf8_valid_prefix(std::string_view bytes) noexcept {
  // The common, valid case takes the fast check; only a faulty field is
  // walked again to find where it goes wrong.
  if (is_valid_utf8(bytes)) return bytes.size();
  const auto* const first = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* const end = first + bytes.size();
  const auto* p = first;
  while (p < end) {
    std::size_t length = sequence_length(p, end);
    if (length == 0) break;
    p += length;
  }
  return static_cast<std::size_t>(p - first);
}

}  // namespace vorlent::csv
