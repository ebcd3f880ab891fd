// A regular file's bytes as the page cache's own pages, mapped read only.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace vorlent {

// Nothing is zeroed or copied to read a file mapped: a reader that keeps
// much of a large file takes no fresh memory for it. A file cut short while
// it is mapped makes the reading of the lost pages fault; the size is
// checked again after mapping, which leaves only a truncation in mid-read
// to that.
class MappedFile {
 public:
  // Nothing when the file cannot be mapped, or has changed size since
  // `size` was learnt: it is then read the plain way.
  static std::optional<MappedFile> map(int fd, std::size_t size);
  MappedFile(MappedFile&& other) noexcept : data_(std::exchange(other.data_, nullptr)), size_(other.size_) {}
  MappedFile& operator=(MappedFile&&) = delete;
  ~MappedFile();
  std::string_view text() const noexcept { return {data_, size_}; }

 private:
  MappedFile(const char* data, std::size_t size) : data_(data), size_(size) {}
  const char* data_;
  std::size_t size_;
};

}  // namespace vorlent
