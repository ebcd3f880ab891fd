// The URL parser on arbitrary bytes: "base\0input" parses input against
// base, anything else parses alone. Whatever parses must serialize to an href
// that parses again to the same href, also with a query parameter appended;
// a document URI converts to a path or to nothing. No input may crash or hang.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "uri.hpp"
#include "vorlent/url.hpp"

namespace {

using namespace vorlent;

void check_round_trip(const Url& url) {
  std::string href = url_href(url);
  auto again = parse_url(href);
  if (!again || url_href(*again) != href) std::abort();
  // What goes on the wire holds no fragment: every "#" before it is escaped.
  if (url_href(url, true).find('#') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::optional<Url> base;
  std::string_view input = bytes;
  if (std::size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
    auto parsed = parse_url(bytes.substr(0, nul));
    if (parsed) {
      check_round_trip(*parsed);
      base = std::move(*parsed);
    }
    input = bytes.substr(nul + 1);
  }
  auto url = parse_url(input, base ? &*base : nullptr);
  if (url) {
    check_round_trip(*url);
    if (!url->has_opaque_path) {
      append_query_parameter(*url, input.substr(0, input.size() / 2), input.substr(input.size() / 2));
      check_round_trip(*url);
    }
  }
  if (auto uri = lsp::parse_uri(input)) (void)lsp::file_path_from_uri(*uri);
  (void)parse_host(input);
  (void)parse_host(input, true);
  return 0;
}
