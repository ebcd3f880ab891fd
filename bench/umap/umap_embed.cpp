// Embeds a numeric CSV matrix (no header, comma-separated) with the UMAP
// routine and prints the embedding as CSV. The optional second argument is a
// UMAP configuration object in JSON. The routine's own time goes to standard
// error as "seconds: S".
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "umap/config_values.hpp"
#include "vorlent/json.hpp"
#include "vorlent/text_file.hpp"
#include "vorlent/umap.hpp"

namespace {

// Reads the matrix row by row into one flat vector, runs the embedding on it and writes the result
// to standard output. The first row fixes the column count, and a later row of another width is an
// error. Empty lines are skipped and not counted, so row numbers in messages count data rows from
// 1. The main function stops at the first failure with a message on standard error, returning 2
// for wrong usage and 1 for bad input or a failed embedding.
vorlent::Result<vorlent::UmapMatrix> read_csv_matrix(const std::string& path) {
  auto text = vorlent::read_text_file(path);
  if (!text) return std::unexpected(text.error());
  vorlent::UmapMatrix m;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    std::size_t cols = 0;
    const char* p = line.c_str();
    while (*p) {
      char* end = nullptr;
      double x = std::strtod(p, &end);
      // An unmoved end pointer means strtod found no number, as at the second field of "1,,2".
      if (end == p) return vorlent::fail("Not a number in row " + std::to_string(m.rows + 1));
      m.values.push_back(x);
      ++cols;
      // Steps over one comma; the line "1,2," therefore ends after two columns.
      p = *end == ',' ? end + 1 : end;
    }
    if (m.rows == 0) m.cols = cols;
    if (cols != m.cols) return vorlent::fail("Ragged row " + std::to_string(m.rows + 1));
    ++m.rows;
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: umap_embed MATRIX.csv [CONFIG-JSON]\n");
    return 2;
  }
  auto data = read_csv_matrix(argv[1]);
  if (!data) {
    std::fprintf(stderr, "Error: %s\n", data.error().message().c_str());
    return 1;
  }
  vorlent::Value config;
  if (argc == 3) {
    auto parsed = vorlent::parse_json(argv[2]);
    if (!parsed) {
      std::fprintf(stderr, "Error: %s\n", parsed.error().message().c_str());
      return 1;
    }
    config = std::move(*parsed);
  }
  // Points into config, which must stay alive and unchanged while the pointer is used. Without a
  // configuration object it is null, and the seed falls back to 42 and verbose to 0.
  const vorlent::Object* object = config.is_object() ? &config.as_object() : nullptr;
  vorlent::UmapParams params = vorlent::params_from_config(object, data->rows);
  std::uint64_t seed = object ? vorlent::get_usize(*object, "seed").value_or(42) : 42;
  std::uint64_t verbose = object ? vorlent::get_usize(*object, "verbose").value_or(0) : 0;

  auto start = std::chrono::steady_clock::now();
  auto embedding = vorlent::umap_embed(*data, params, seed, verbose);
  // Taken straight after the call, so reading the input and formatting the output are left out.
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  if (!embedding) {
    std::fprintf(stderr, "Error: %s\n", embedding.error().message().c_str());
    return 1;
  }
  std::fprintf(stderr, "seconds: %.6f\n", elapsed.count());
  std::string out;
  for (std::size_t i = 0; i < embedding->rows; ++i) {
    for (std::size_t d = 0; d < embedding->cols; ++d) {
      // Puts the comma before each column but the first, so no row ends in one.
      if (d) out += ',';
      vorlent::write_json_double(out, embedding->at(i, d));
    }
    out += '\n';
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}
