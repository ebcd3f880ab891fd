// The server logic: the state every handler shares (the open documents and
// the field cache) and the handlers of the methods in the method table
// (methods.cpp). Every handler runs on the one serving thread, one after
// another and each to its end, and nothing else reaches a Backend, so its maps
// need no lock.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "params.hpp"
#include "uri.hpp"
#include "vorlent/builtins.hpp"
#include "vorlent/error.hpp"
#include "vorlent/syntax.hpp"
#include "vorlent/value.hpp"

namespace vorlent::lsp {

// A file's modification time as the file system reports it.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  friend bool operator==(const FileTime&, const FileTime&) = default;
};

struct FieldCacheEntry {
  std::vector<std::string> fields;
  std::optional<FileTime> modified;
  std::uint64_t len = 0;
};

// How completion reads a source's field names: fields_from_source_sample,
// unless the embedding program fences sampling in (the fuzz target keeps it
// inside its own fixture folder).
using FieldSampler = Result<std::vector<std::string>> (*)(const std::string& path, std::size_t sample_size);
FieldSampler default_field_sampler() noexcept;

struct Backend {
  // Normalised document URI to its full text (a text Value: the text the
  // client sent is kept, not copied).
  std::unordered_map<std::string, Value> documents;
  // Source path, exactly as resolved from the query, to its sampled names.
  std::unordered_map<std::string, FieldCacheEntry> field_cache;
  FieldSampler sample_fields = default_field_sampler();
};

// The statement keywords and the built-ins that have a completion place, in
// the order of their places.
inline constexpr auto kCompletionKeywords = [] {
  constexpr std::size_t count =
      kStatementKeywords.size() +
      std::ranges::count_if(kBuiltinFunctions, [](const BuiltinFunction& builtin) { return builtin.completion_place != 0; });
  std::array<std::string_view, count> keywords{};
  // A place beyond the count does not compile.
  for (const StatementKeyword& keyword : kStatementKeywords) keywords.at(keyword.completion_place - 1) = keyword.name;
  for (const BuiltinFunction& builtin : kBuiltinFunctions)
    if (builtin.completion_place != 0) keywords.at(builtin.completion_place - 1) = builtin.name;
  return keywords;
}();
// Each place is taken once: a place given twice leaves another one empty.
static_assert(std::ranges::none_of(kCompletionKeywords, &std::string_view::empty));

inline constexpr std::size_t kFieldSampleSize = 100;

// ---- lifecycle and text synchronisation ----

// {"capabilities":{"completionProvider":{"triggerCharacters":[","," "]},"textDocumentSync":1}},
// whatever the params hold.
Value initialize(Backend& backend, const InitializeParams& params);
// Result null; both maps keep their contents.
Value shutdown(Backend& backend);
void did_open(Backend& backend, DidOpenParams params);
// Keeps the text of the last content change; none leaves the document as it is.
void did_change(Backend& backend, DidChangeParams params);
void did_close(Backend& backend, const DidCloseParams& params);

// ---- completion ----

// The 19 keyword items, then one item per field name of the document's data
// source. Never fails: whatever goes wrong only leaves out the field items.
Value completion(Backend& backend, const CompletionParams& params);
// The field names of the source that the query text names, through the cache;
// empty whenever anything fails.
std::vector<std::string> fields_for_query(Backend& backend, const std::string& document_path,
                                          std::string_view text);
// Appends one field item per name, in the order given.
void append_field_items(Array& items, std::vector<std::string> names);

}  // namespace vorlent::lsp
