#include "vorlent/error.hpp"

#include <cstring>

namespace vorlent {

Error os_error(int error_number) {
  char buffer[256];
  // GNU strerror_r returns the message, which need not be in `buffer`.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return Error(std::string(message) + " (os error " + std::to_string(error_number) + ")");
}

Error out_of_memory() { return Error("memory allocation failed"); }

}  // namespace vorlent
