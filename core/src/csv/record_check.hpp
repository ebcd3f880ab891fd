// Finding out whether CSV records would load, without building their rows.
#pragma once

#include <cstddef>

#include "csv/record_scan.hpp"
#include "csv/rows.hpp"

namespace vorlent::csv {

// What a record of unquoted fields holds up to its line end, found sixteen
// bytes at a time. `end` is the first CR or LF (the sentinel included), or
// null when a quote comes before it: the record then needs the full scan.
struct PlainRecord {
  const char* end = nullptr;
  std::size_t delimiters = 0;
  bool high = false;  // a byte of 0x80 or above before `end`
};

PlainRecord scan_plain_record(const ScanInput& in, const char* p) noexcept;

// The outcome parse_rows would give for the records that start in
// [begin, limit) of a file of `column_count` columns (the same stop, cut and
// first fault, `records` counting the good ones), without making any row.
ChunkEnd check_rows(const char* data, std::size_t begin, std::size_t limit, const ScanInput& input,
                    std::size_t column_count);

}  // namespace vorlent::csv
