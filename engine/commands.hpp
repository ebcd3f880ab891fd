// The two subcommands. Each returns its failure for the caller to report;
// neither writes to standard error itself.
#pragma once

#include "cli.hpp"
#include "vorlent/error.hpp"
#include "vorlent/output.hpp"

namespace vorlent::engine {

// Streams the query's result as JSON lines through an 8 KiB buffer over
// `out`. Whatever the outcome, the lines produced so far are flushed before
// this returns, so they reach the reader ahead of any error report.
Result<void> run_stream(const CliCommand::Stream& command, const OutputBuffer::Writer& out);

// Writes the field names of the query's data source as one JSON array line.
// Nothing is written on failure.
Result<void> run_fields(const CliCommand::Fields& command, const OutputBuffer::Writer& out);

}  // namespace vorlent::engine
