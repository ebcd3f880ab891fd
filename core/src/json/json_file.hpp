// The JSON file loader with its sizes open to choice, so that tests can force
// the reading of a file in pieces, the parsing in chunks and the bound on
// sources of unknown size on small files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "json/json_reader.hpp"
#include "vorlent/error.hpp"
#include "vorlent/json_source.hpp"
#include "vorlent/value.hpp"

namespace vorlent::json {

struct FileReadSizes {
  // A regular file of at least two pieces is read by several threads: the
  // first touch of each page of a fresh buffer costs a fault, which the
  // threads then share.
  std::size_t read_piece = std::size_t{16} << 20;
  std::size_t min_chunk = kMinParallelChunk;  // as parse_json's
  // The most read from a source that announces no size; a regular file that
  // announces one is read whole, whatever this says.
  std::uint64_t unannounced_bound = kMaxJsonSourceBytes;
};

Result<Value> load_json_file(const std::string& path, const FileReadSizes& sizes);

}  // namespace vorlent::json
