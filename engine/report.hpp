// The error report that ends a failed run on standard error.
#pragma once

#include <string>

#include "vorlent/error.hpp"

namespace vorlent::engine {

// "Error: " and the outermost message, then, when there are causes, a
// "Caused by:" section with one cause per line (numbered when there are
// several). Multi-line causes keep their breaks, indented under their first
// line. Ends with a line feed.
std::string format_error_report(const Error& error);

}  // namespace vorlent::engine
