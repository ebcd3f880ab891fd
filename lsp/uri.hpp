// Document URIs: parsing by the WHATWG URL rules, one normalised text per
// document, and the conversion of a URI to a local file path.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vorlent/error.hpp"

namespace vorlent::lsp {

struct Uri {
  // The normalised serialisation; two URIs name the same document exactly
  // when these texts are equal.
  std::string text;
  // Lower-cased, without the ":".
  std::string scheme;
  // Absent when the URI has no authority; empty for "file:///x".
  std::optional<std::string> host;
  // The serialised path: "/"-separated percent-encoded segments, or for a URI
  // like "untitled:Untitled-1" its opaque text, which never begins with "/".
  std::string path;
};

// Fails for a text that is not an absolute URI ("relative URL without a
// base", an invalid host or port).
Result<Uri> parse_uri(std::string_view input);

// The local path that a URI names: its path must begin with "/" and its host
// must be absent, empty or "localhost"; each segment is percent-decoded to
// bytes. None when the URI names no local file, or when the decoded path holds
// a NUL byte, which no file name can contain.
std::optional<std::string> file_path_from_uri(const Uri& uri);

}  // namespace vorlent::lsp
