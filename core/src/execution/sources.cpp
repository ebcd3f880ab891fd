#include "vorlent/sources.hpp"

#include <algorithm>
#include <cerrno>
#include <limits.h>
#include <stdlib.h>

#include "execution/sources.hpp"
#include "vorlent/ascii.hpp"
#include "vorlent/csv.hpp"
#include "vorlent/json_source.hpp"
#include "vorlent/parsing.hpp"
#include "vorlent/pipeline.hpp"
#include "vorlent/query.hpp"
#include "vorlent/result.hpp"
#include "vorlent/text_file.hpp"

namespace vorlent {

namespace {

// Nested query files executing at once in one chain. Each level costs the
// evaluator's frames for its expressions; the stack of every evaluating
// thread is sized for this many (kEvaluationStackBytes).
constexpr std::size_t kMaxNestedSources = 32;

// Nested query files executing on this thread. The source stack alone does
// not bound them: a MAP configuration evaluated while a file is parsed starts
// a fresh stack, so without this count each configuration level could stack
// another full chain onto the same thread.
thread_local std::size_t nested_on_thread = 0;

// Drops trailing separators and "." components, which name no component of
// their own.
std::string_view trim_path_tail(std::string_view path) {
  for (;;) {
    if (path.size() > 1 && path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.size() > 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
    } else {
      return path;
    }
  }
}

// The final component of a path, or empty when it has none ("/", "..", "").
std::string_view file_name(std::string_view path) {
  path = trim_path_tail(path);
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return name;
}

// The directory part of a path; nullopt when it has no parent at all.
std::optional<std::string_view> parent_path(std::string_view path) {
  path = trim_path_tail(path);
  if (path.empty() || path == "/") return std::nullopt;
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string_view();
  std::string_view parent = path.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  return parent.empty() ? std::string_view("/") : parent;
}

Result<std::string> canonical_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return fail(os_error(errno));
  return std::string(resolved);
}

// Restores the stack (and the thread's count) on every return from a nested
// execution.
struct StackEntry {
  SourceStack& stack;
  StackEntry(SourceStack& s, std::string path) : stack(s) {
    stack.push_back(std::move(path));
    ++nested_on_thread;
  }
  ~StackEntry() {
    stack.pop_back();
    --nested_on_thread;
  }
  StackEntry(const StackEntry&) = delete;
  StackEntry& operator=(const StackEntry&) = delete;
};

}  // namespace

std::string source_extension(std::string_view path) {
  std::string_view name = file_name(path);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return to_ascii_lower(name.substr(dot + 1));
}

std::string resolve_source(const std::string& base_path, std::string_view source) {
  if (source.starts_with("/")) return std::string(source);
  std::string_view directory = parent_path(base_path).value_or(".");
  if (directory.empty()) return std::string(source);
  std::string joined(directory);
  if (joined.back() != '/') joined.push_back('/');
  joined.append(source);
  return joined;
}

Result<QueryResult> load_vl_source(const std::string& path, SourceStack& source_stack) {
  auto canonical = canonical_path(path);
  if (!canonical) return fail(std::move(canonical.error()).context("Resolving VL source " + path));
  if (std::find(source_stack.begin(), source_stack.end(), *canonical) != source_stack.end())
    return fail("Recursive VL source reference: " + path);

  auto text = read_text_file(path);
  if (!text) return fail(std::move(text.error()).context("Reading VL source " + path));
  auto query = parse_query(*text);
  if (!query) return fail(std::move(query.error()).context("Parsing VL source " + path));

  if (source_stack.size() >= kMaxNestedSources || nested_on_thread >= kMaxNestedSources)
    return fail("VL source nesting deeper than " + std::to_string(kMaxNestedSources) + " levels: " + path);

  StackEntry entry(source_stack, std::move(*canonical));
  auto result = execute_pipeline_with_stack(*query, path, source_stack);
  if (!result) return fail(std::move(result.error()).context("Executing VL source " + path));
  return result;
}

Result<std::vector<std::string>> fields_from_vl_source(const std::string& path) {
  SourceStack stack;
  auto result = load_vl_source(path, stack);
  if (!result) return forward_error(result);
  return columns_from_descriptor(result->keys);
}

Result<Value> load_query_source(const std::string& base_path, SourceStack& source_stack, std::string_view source,
                                HttpMethod method, HeaderMap headers, std::optional<Value> body,
                                std::optional<Value> paging, const ColumnSelection& columns) {
  if (source.starts_with("http://") || source.starts_with("https://"))
    return load_json_http_source(method, source, std::move(headers), std::move(body), std::move(paging));

  std::string path = resolve_source(base_path, source);
  std::string extension = source_extension(path);
  if (extension == "csv") return load_csv_source(path, columns);
  if (extension == "vl") {
    auto result = load_vl_source(path, source_stack);
    if (!result) return forward_error(result);
    return Value(std::move(result->rows));
  }
  return load_json_source(path);
}

Value open_source(const Value* arg, const std::string& base_path, SourceStack& source_stack, HttpMethod method) {
  return open_source_columns(arg, base_path, source_stack, method, ColumnSelection::all());
}

Value open_source_columns(const Value* arg, const std::string& base_path, SourceStack& source_stack,
                          HttpMethod method, const ColumnSelection& columns) {
  if (arg == nullptr) return {};
  Result<Value> loaded = fail("");
  if (arg->is_text()) {
    loaded = load_query_source(base_path, source_stack, arg->as_text(), method, {}, std::nullopt, std::nullopt, columns);
  } else if (arg->is_object()) {
    const vorlent::Object& spec = arg->as_object();
    const Value* src = spec.find("src");
    HeaderMap headers;
    if (const Value* given = spec.find("headers"); given && given->is_object()) {
      for (const auto& m : given->as_object())
        if (m.value.is_text()) headers.emplace_back(std::string(m.key.view()), std::string(m.value.as_text()));
    }
    std::optional<Value> body, paging;
    if (const Value* b = spec.find("body")) body = *b;
    if (const Value* p = spec.find("paging")) paging = *p;
    loaded = load_query_source(base_path, source_stack, src && src->is_text() ? src->as_text() : std::string_view(),
                               method, std::move(headers), std::move(body), std::move(paging), columns);
  } else {
    return {};
  }
  if (!loaded) return {};
  return std::move(*loaded);
}

}  // namespace vorlent
