#include "commands.hpp"

#include "vorlent/json.hpp"
#include "vorlent/sampling.hpp"
#include "vorlent/stream.hpp"
#include "vorlent/text_file.hpp"

namespace vorlent::engine {

constexpr std::size_t kStreamBufferSize = 8192;

Result<void> run_stream(const CliCommand::Stream& command, const OutputBuffer::Writer& out) {
  OutputBuffer buffer(out, kStreamBufferSize);
  auto streamed = stream_query_jsonl(command.query, buffer, command.batch_size);
  auto flushed = buffer.flush();
  // The run's own failure says more than the flush that followed it; but a
  // run that claims success while its bytes were lost has failed.
  if (!streamed) return streamed;
  return flushed;
}

Result<void> run_fields(const CliCommand::Fields& command, const OutputBuffer::Writer& out) {
  // No context here, unlike `stream`: the report is the system's error alone.
  auto text = read_text_file(command.query);
  if (!text) return forward_error(text);

  std::string line = "[";
  if (auto source = source_path_for_query(command.query, *text)) {
    auto fields = fields_from_source_sample(*source, command.max_rows);
    if (!fields) return forward_error(fields);
    for (std::size_t i = 0; i < fields->size(); ++i) {
      if (i > 0) line += ',';
      write_json_text(line, (*fields)[i]);
    }
  }
  line += "]\n";
  return out(line);
}

}  // namespace vorlent::engine
