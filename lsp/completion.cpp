#include <sys/stat.h>

#include "backend.hpp"
#include "vorlent/sampling.hpp"

namespace vorlent::lsp {

namespace {

constexpr unsigned kKeywordKind = 14;
constexpr unsigned kFieldKind = 5;

Value completion_item(std::string_view label, unsigned kind, std::string_view detail) {
  std::vector<Member> members;
  members.reserve(3);
  members.push_back({Key("detail"), Value(detail)});
  members.push_back({Key("kind"), Value(kind)});
  members.push_back({Key("label"), Value(label)});
  return Value(Object::from_sorted_members(std::move(members)));
}

// Built once; every reply starts from a copy, which only shares the items.
const Array& keyword_items() {
  static const Array items = [] {
    Array list;
    list.reserve(kCompletionKeywords.size());
    for (std::string_view keyword : kCompletionKeywords)
      list.push_back(completion_item(keyword, kKeywordKind, "Vorlent keyword"));
    return list;
  }();
  return items;
}

struct FileStamp {
  std::uint64_t len = 0;
  std::optional<FileTime> modified;
  bool regular = false;
};

// Size, modification time and kind, following symbolic links.
std::optional<FileStamp> read_file_stamp(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(status.st_size),
                   FileTime{static_cast<std::int64_t>(status.st_mtim.tv_sec),
                            static_cast<std::int64_t>(status.st_mtim.tv_nsec)},
                   S_ISREG(status.st_mode)};
}

}  // namespace

FieldSampler default_field_sampler() noexcept { return &fields_from_source_sample; }

Value completion(Backend& backend, const CompletionParams& params) {
  const Uri& uri = params.text_document.uri;
  // Sampling never reaches the documents, so the text is read where it lies.
  std::string_view text;
  if (auto it = backend.documents.find(uri.text); it != backend.documents.end()) text = it->second.as_text();
  Array items = keyword_items();
  if (auto path = file_path_from_uri(uri)) append_field_items(items, fields_for_query(backend, *path, text));
  return Value(std::move(items));
}

std::vector<std::string> fields_for_query(Backend& backend, const std::string& document_path, std::string_view text) {
  auto source = source_path_for_query(document_path, text);
  // A NUL would cut the path short at the system call and name another file.
  if (!source || source->find('\0') != std::string::npos) return {};
  auto stamp = read_file_stamp(*source);
  if (!stamp) return {};
  // Only a regular file is sampled. Opening a pipe waits for a writer and
  // reading it takes bytes meant for someone else ("/dev/stdin" is the
  // server's own input); a device may never answer. The whole server would
  // wait with it.
  if (!stamp->regular) return {};
  auto it = backend.field_cache.find(*source);
  if (it != backend.field_cache.end() && it->second.len == stamp->len && it->second.modified == stamp->modified)
    return it->second.fields;
  // A failure is cached as an empty list, so the source is not sampled again
  // until it changes.
  auto sampled = backend.sample_fields(*source, kFieldSampleSize);
  std::vector<std::string> fields = sampled ? std::move(*sampled) : std::vector<std::string>{};
  backend.field_cache.insert_or_assign(*source, FieldCacheEntry{fields, stamp->modified, stamp->len});
  return fields;
}

void append_field_items(Array& items, std::vector<std::string> names) {
  items.reserve(items.size() + names.size());
  for (auto& name : names) items.push_back(completion_item(name, kFieldKind, "Source field"));
}

}  // namespace vorlent::lsp
