// An open CSV file with its detected delimiter and a growable read buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/file_reading.hpp"
#include "csv/record_scan.hpp"
#include "vorlent/error.hpp"

namespace vorlent::csv {

// The unread bytes of the file are data()[begin, end); data()[end] always
// holds the LF sentinel that the record scanner relies on, and
// kReadableAfterEnd bytes from there on can be read. The bytes come
// from reads into `storage`, kept from one block to the next.
struct CsvReader {
  std::string path;
  FileDescriptor file;
  char delimiter = ',';
  StopTable stop{};
  std::unique_ptr<char[]> storage;
  std::size_t capacity = 0;  // bytes of file data the storage can hold
  std::size_t begin = 0;
  std::size_t end = 0;
  std::uint64_t storage_offset = 0;  // file offset of storage[0]
  bool eof = false;
  bool at_file_start = true;  // the byte-order mark is looked for once
  std::uint64_t file_size_hint = 0;  // size at opening; 0 when unknown

  char* data() const noexcept { return storage.get(); }
  ScanInput scan_input() const noexcept { return {data() + end, eof, delimiter, &stop}; }
  std::uint64_t file_offset(std::size_t position) const noexcept { return storage_offset + position; }
};

// Opens the file once and reads its first bytes, at least `first_read` and
// the 8192 that choose the delimiter, or up to its end. Read failures are the
// system's error.
Result<CsvReader> csv_reader_from_path(const std::string& path, std::size_t first_read);

// Keeps the unread bytes, moves them to the front of a storage for
// `capacity` bytes (more when the unread bytes need it), and reads until it
// is full or the file ends. Read failures are the system's error.
Result<void> refill(CsvReader& reader, std::size_t capacity);

// refill, with the bytes of a regular file read in stripes of at least
// `min_stripe` bytes on up to `threads` threads at once: copying the file's
// cached pages is most of the work of a pass that builds nothing. Other
// files are read as by refill.
Result<void> refill_in_parallel(CsvReader& reader, std::size_t capacity, std::size_t threads,
                                std::size_t min_stripe = std::size_t{256} << 10);

// Skips a UTF-8 byte-order mark at the very start of the file.
void skip_byte_order_mark(CsvReader& reader) noexcept;

// The number of line ends (LF, CR, or CR LF counted once) in the file before
// `offset`, read again from the file; used only to describe a faulty record.
std::uint64_t line_breaks_before(const CsvReader& reader, std::uint64_t offset);

}  // namespace vorlent::csv
