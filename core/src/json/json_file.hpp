// The JSON file loader with its sizes open to choice, so that tests can force
// the reading of a file in pieces or through a mapping, the parsing in chunks
// and the bound on sources of unknown size on small files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "json/json_reader.hpp"
#include "vorlent/error.hpp"
#include "vorlent/json_source.hpp"
#include "vorlent/value.hpp"

namespace vorlent::json {

struct FileReadSizes {
  // A regular file that is read rather than mapped, of at least two pieces,
  // is read by several threads: the first touch of each page of a fresh
  // buffer costs a fault, which the threads then share.
  std::size_t read_piece = std::size_t{16} << 20;
  std::size_t min_chunk = kMinParallelChunk;  // as parse_json's
  // The most read from a source that announces no size; a regular file that
  // announces one is read whole, whatever this says.
  std::uint64_t unannounced_bound = kMaxJsonSourceBytes;
  // A regular file is mapped rather than read, where the system lets it.
  bool map_files = true;
  // A thread that reads a mapped file gives back the pages it has passed
  // every this many bytes.
  std::size_t give_back_step = PassedText{}.step;
};

Result<Value> load_json_file(const std::string& path, const FileReadSizes& sizes);

// How read_array_file_kept cuts a file into blocks and spreads them.
struct ElementBlockSizes {
  std::size_t block_bytes = std::size_t{1} << 20;
  std::size_t threads = 1;
  std::size_t give_back_step = PassedText{}.step;
};

// The elements of the file at `path` that `keep` leaves, as read_array_kept
// gives them, when it is a regular file that can be mapped, holding an
// array of at least one element that load_json_file would read; nothing
// otherwise, with nothing kept, for load_json_file to meet.
std::optional<Array> read_array_file_kept(const std::string& path, const ElementBlockSizes& sizes,
                                          const std::function<void(Array& items)>& keep);

}  // namespace vorlent::json
