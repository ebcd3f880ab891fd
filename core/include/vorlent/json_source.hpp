// JSON files and HTTP(S) JSON endpoints as data sources, with paging.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vorlent/error.hpp"
#include "vorlent/syntax.hpp"
#include "vorlent/value.hpp"

namespace vorlent {

using HeaderMap = std::vector<std::pair<std::string, std::string>>;

struct PagingLocation {
  std::string path;
  bool in_body = false;
};

Result<Value> load_json_source(const std::string& path);

// The largest JSON text read from a source that announces no size (a pipe, a
// device) or from a response body. Without a bound a source such as /dev/zero
// or an endless response would exhaust memory; a regular file ends, and is
// read whole.
inline constexpr std::uint64_t kMaxJsonSourceBytes = std::uint64_t{1} << 30;

// Bounds of one HTTP load. Queries always run with the defaults; tests use
// shorter ones so that a slow server does not hold them up.
struct HttpLimits {
  // Bounds the wait for the response head, and separately the body read.
  std::chrono::milliseconds timeout{std::chrono::seconds(300)};
  std::uint64_t max_body_bytes = kMaxJsonSourceBytes;
};

Result<Value> load_json_http_source(HttpMethod method, std::string_view url, HeaderMap headers,
                                    std::optional<Value> body, std::optional<Value> paging);
Result<Value> load_json_http_source(HttpMethod method, std::string_view url, HeaderMap headers,
                                    std::optional<Value> body, std::optional<Value> paging,
                                    const HttpLimits& limits);

Result<PagingLocation> parse_paging_location(const Value& value);
void merge_page(Value& accumulation, Value page);

}  // namespace vorlent
