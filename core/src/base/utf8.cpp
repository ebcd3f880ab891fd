/*
 * Walks bytes sequence by sequence with utf8_sequence_length(), whose 0 marks a place where no
 * valid sequence starts. The check stops there with false; the repair puts in U+FFFD, skips the
 * broken part and goes on.
 */
#include "vorlent/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace vorlent {

bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    // Eight ASCII bytes at a time.
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      // A set top bit in one of the bytes means non-ASCII, which needs the sequence check below.
      if ((word & 0x8080808080808080ULL) == 0) {
        p += 8;
        continue;
      }
    }
    std::size_t length = utf8_sequence_length(
        std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
    if (length == 0) return false;
    p += length;
  }
  return true;
}

std::string utf8_with_replacements(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t length = utf8_sequence_length(bytes);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // One U+FFFD stands for the longest start of a sequence that could
      // still have become valid.
      auto lead = static_cast<unsigned char>(bytes[0]);
      std::size_t expected = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4                    ? 4
                                                                               : 1;
      // Only the second byte has narrower bounds: they shut out overlong forms (E0, F0),
      // surrogates (ED) and code points above U+10FFFF (F4).
      unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
      unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
      std::size_t skip = 1;
      // E2 82 41 skips two bytes for one U+FFFD and keeps the 41; ED A0 80 stops at A0 and ends up
      // as three.
      while (skip < expected && skip < bytes.size()) {
        auto next = static_cast<unsigned char>(bytes[skip]);
        if (next < low || next > high) break;
        low = 0x80;
        high = 0xBF;
        ++skip;
      }
      bytes.remove_prefix(skip);
      continue;
    }
    out.append(bytes.substr(0, length));
    bytes.remove_prefix(length);
  }
  return out;
}

}  // namespace vorlent
