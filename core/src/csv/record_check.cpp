#include "csv/record_check.hpp"

#include <bit>
#include <string>
#include <string_view>

#include "vorlent/utf8.hpp"

namespace vorlent::csv {

PlainRecord scan_plain_record(const ScanInput& in, const char* p) noexcept {
  PlainRecord record;
#if defined(__SSE2__)
  const __m128i delimiter = _mm_set1_epi8(in.delimiter), cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n'),
                quote = _mm_set1_epi8('"');
  for (;;) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto breaks = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, lf))));
    // The bytes before the line end, all sixteen when there is none here.
    unsigned before = breaks != 0 ? (breaks & (0u - breaks)) - 1 : 0xFFFFu;
    if ((static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, quote))) & before) != 0) return PlainRecord{};
    // Few delimiters per load: clearing them one by one beats a popcount
    // that the baseline instruction set lacks.
    for (auto delimiters = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, delimiter))) & before;
         delimiters != 0; delimiters &= delimiters - 1)
      ++record.delimiters;
    if ((static_cast<unsigned>(_mm_movemask_epi8(bytes)) & before) != 0) record.high = true;
    if (breaks != 0) {
      record.end = p + std::countr_zero(breaks);
      return record;
    }
    p += 16;
  }
#else
  for (;; ++p) {
    char c = *p;
    if (c == in.delimiter) {
      ++record.delimiters;
    } else if (is_line_break(c)) {
      record.end = p;
      return record;
    } else if (c == '"') {
      return PlainRecord{};
    } else if (static_cast<unsigned char>(c) >= 0x80) {
      record.high = true;
    }
  }
#endif
}

namespace {

// Counts and checks the fields of a record the way a row is made of them.
struct FieldCheck {
  std::size_t column_count;
  Utf8Check utf8;

  void operator()(std::size_t column, std::string_view text, bool check_utf8) noexcept {
    if (column < column_count && check_utf8) utf8.check(column, text);
  }
};

}  // namespace

ChunkEnd check_rows(const char* data, std::size_t begin, std::size_t limit, const ScanInput& input,
                    std::size_t column_count) {
  ChunkEnd out;
  std::string scratch;
  const char* p = data + begin;
  const char* const end = input.end;
  for (;;) {
    while (p != end && is_line_break(*p)) ++p;
    std::size_t record_start = static_cast<std::size_t>(p - data);
    if (p == end || record_start >= limit) {
      out.stop = record_start;
      return out;
    }
    // Without quotes the record ends at the first line break, it has one
    // field more than delimiters, and, since no multi-byte sequence holds a
    // delimiter, its fields are valid UTF-8 exactly when the whole is.
    PlainRecord plain = scan_plain_record(input, p);
    if (plain.end != nullptr) {
      if (plain.end == end && !input.at_eof) {
        out.stop = record_start;
        out.cut = true;
        return out;
      }
      if (plain.delimiters + 1 == column_count &&
          (!plain.high || is_valid_utf8(std::string_view(p, static_cast<std::size_t>(plain.end - p))))) {
        ++out.records;
        p = plain.end == end ? end : plain.end + 1;
        continue;
      }
    }
    // Quoted fields, and every faulty record, take the full scan.
    FieldCheck check{column_count, {}};
    ScanOutcome scanned = scan_record(input, p, scratch, check);
    if (scanned.status == ScanStatus::Incomplete) {
      out.stop = record_start;
      out.cut = true;
      return out;
    }
    if (scanned.fields != column_count || check.utf8.failed) {
      out.stop = record_start;
      FaultKind kind = scanned.fields != column_count ? FaultKind::FieldCount : FaultKind::InvalidUtf8;
      out.fault = RecordFault{kind, record_start, scanned.fields, check.utf8};
      return out;
    }
    ++out.records;
  }
}

}  // namespace vorlent::csv
