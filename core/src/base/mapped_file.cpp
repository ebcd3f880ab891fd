/*
 * Maps a descriptor's file for reading and unmaps it with the owning object; map() gives nothing
 * when the mapping or a size check fails.
 */
#include "base/mapped_file.hpp"

#include <cstdint>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlent {

std::optional<MappedFile> MappedFile::map(int fd, std::size_t size) {
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (data == MAP_FAILED) return std::nullopt;
  // Owned before the checks, so that returning nothing below also unmaps the pages.
  MappedFile mapped(static_cast<const char*>(data), size);
  struct stat st {};
  char beyond;
  if (::fstat(fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != size ||
      ::pread(fd, &beyond, 1, st.st_size) != 0)
    return std::nullopt;
  return mapped;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

}  // namespace vorlent
