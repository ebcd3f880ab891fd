// Query files and other texts read whole.
#pragma once

#include <string>

#include "vorlent/error.hpp"

namespace vorlent {

// The whole file as UTF-8 text. Failures read as the system's error, or
// "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::string& path);

}  // namespace vorlent
