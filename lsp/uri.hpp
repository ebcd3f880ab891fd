// Document URIs: parsed by the core's URL parser, one serialized text per
// document, and the conversion of a URI to a local file path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vorlent/error.hpp"
#include "vorlent/url.hpp"

namespace vorlent::lsp {

struct Uri {
  // The serialized URL (href) with its escapes in one form; two URIs name the
  // same document exactly when these texts are equal.
  std::string text;
  Url url;
};

// Fails for a text that is not an absolute URL, with the parser's message
// ("relative URL without a base", "invalid port number", ...).
Result<Uri> parse_uri(std::string_view input);

// The local path that a URI names: its path must begin with "/" and its host
// must be absent, empty or "localhost"; each segment is percent-decoded to
// bytes. None when the URI names no local file, or when the decoded path holds
// a NUL byte, which no file name can contain.
std::optional<std::string> file_path_from_uri(const Uri& uri);

}  // namespace vorlent::lsp
