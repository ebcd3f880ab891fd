// The server: reads messages from one descriptor and writes replies to another.
#pragma once

#include "backend.hpp"
#include "vorlent/error.hpp"

namespace vorlent::lsp {

// Serves until the input ends, "exit" is read, a message cannot be decoded or
// the client stops reading; every message already read is still answered.
// Fails only when the threads it needs cannot be started.
Result<void> serve(int input_fd, int output_fd);
// The same with a backend that the caller built and keeps.
Result<void> serve(int input_fd, int output_fd, Backend& backend);

}  // namespace vorlent::lsp
