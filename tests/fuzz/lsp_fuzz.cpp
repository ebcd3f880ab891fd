// The language server on arbitrary client bytes. Each input is one whole
// session, played twice. First by the server loop, reading the bytes from an
// in-memory file and writing its replies to another: everything arrives at
// once, so every message is read before the first reply. Then message by
// message, each answered before the next is read, as a client that waits for
// its replies plays it; only this way does a session get past "initialize".
// Every session must end, and every reply must be a compact JSON-RPC envelope
// (a completion result: the 19 keyword items, then field items).
// The same bytes, read as a document URI, must normalise to a text that reads
// back to itself and to the same file path: one document, one key.
// Completion samples sources only inside the target's fixture folder, so that
// no input makes the server read devices, pipes or other files of the machine.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

#include "protocol.hpp"
#include "server.hpp"
#include "transport.hpp"
#include "vorlent/json.hpp"
#include "vorlent/sampling.hpp"

namespace {

using namespace vorlent;
using namespace vorlent::lsp;

// The seeds name documents in this folder ("file:///tmp/vl-lsp-fuzz/q.vl"), so
// its name is fixed; every process writes the same files.
constexpr std::string_view kFixtureDir = "/tmp/vl-lsp-fuzz";

void write_fixture(std::string_view name, std::string_view content) {
  std::string path = std::string(kFixtureDir) + "/" + std::string(name);
  std::string temporary = path + "." + std::to_string(::getpid());
  std::ofstream(temporary, std::ios::binary) << content;
  std::rename(temporary.c_str(), path.c_str());
}

bool write_fixtures() {
  ::mkdir(std::string(kFixtureDir).c_str(), 0755);
  write_fixture("data.csv", "id,name,SUM,id\n1,a,2,3\n");
  write_fixture("semi.csv", "x;y\n1;2\n");
  write_fixture("bad.csv", "\xff\xfe,b\n");
  write_fixture("rows.json", R"([{"b":1,"a":{"c":2}},{"d":null}])");
  write_fixture("scalar.json", "5");
  write_fixture("nested.vl", "SOURCE OPEN('data.csv')\nMAP total = SUM(id), name\n");
  write_fixture("loop.vl", "SOURCE OPEN('loop.vl')\n");
  return true;
}

// Samples only plain paths inside the fixture folder; anything else fails,
// which completion caches as an empty field list like any failed sample.
Result<std::vector<std::string>> fenced_sample(const std::string& path, std::size_t sample_size) {
  const std::string prefix = std::string(kFixtureDir) + "/";
  if (!path.starts_with(prefix) || path.find("/..") != std::string::npos ||
      path.find('/', prefix.size()) != std::string::npos)
    return fail("outside the fixture folder");
  return fields_from_source_sample(path, sample_size);
}

// The scanner must agree with itself on every prefix of a framed message:
// until the whole body is there, it asks for more input.
void check_frame_scan(std::string_view input) {
  FrameScan scan = scan_frame(input);
  if (auto* frame = std::get_if<Frame>(&scan)) {
    const std::size_t end = frame->body_offset + frame->body_size;
    if (frame->body_offset > input.size() || end > input.size() || end < frame->body_offset) std::abort();
    for (std::size_t cut : {end - 1, frame->body_offset, frame->body_offset - 1, end / 2}) {
      if (end == 0 || cut >= end) continue;
      if (!std::holds_alternative<NeedMoreInput>(scan_frame(input.substr(0, cut)))) std::abort();
    }
    std::string body(input.substr(frame->body_offset, frame->body_size));
    FrameScan again = scan_frame(frame_message(body));
    auto* reframed = std::get_if<Frame>(&again);
    if (!reframed || reframed->body_size != body.size()) std::abort();
  }
}

void check_uri(std::string_view text) {
  auto uri = parse_uri(text);
  if (!uri) return;
  auto again = parse_uri(uri->text);
  if (!again || again->text != uri->text || file_path_from_uri(*again) != file_path_from_uri(*uri)) std::abort();
}

std::string read_all(int fd) {
  std::string out;
  char chunk[65536];
  off_t at = 0;
  for (;;) {
    ssize_t n = ::pread(fd, chunk, sizeof chunk, at);
    if (n <= 0) return out;
    out.append(chunk, static_cast<std::size_t>(n));
    at += n;
  }
}

// Only completion answers with an array.
void check_completion_items(const Array& items) {
  if (items.size() < kCompletionKeywords.size()) std::abort();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const bool keyword = i < kCompletionKeywords.size();
    if (!items[i].is_object() || items[i].as_object().size() != 3) std::abort();
    const Object& item = items[i].as_object();
    const Value* label = item.find("label");
    const Value* kind = item.find("kind");
    const Value* detail = item.find("detail");
    if (!label || !label->is_text() || !kind || !kind->is_unsigned() || !detail || !detail->is_text()) std::abort();
    if (keyword && (label->as_text() != kCompletionKeywords[i] || kind->as_unsigned() != 14 ||
                    detail->as_text() != "Vorlent keyword"))
      std::abort();
    if (!keyword && (kind->as_unsigned() != 5 || detail->as_text() != "Source field")) std::abort();
  }
}

// {"jsonrpc":"2.0","result":R,"id":I} or {"jsonrpc":"2.0","error":{...},"id":I}
// in exactly that member order, compact.
void check_reply(std::string_view body) {
  auto parsed = parse_json(body);
  if (!parsed || !parsed->is_object() || to_json(*parsed).size() != body.size()) std::abort();
  const Object& reply = parsed->as_object();
  const Value* id = reply.find("id");
  if (!id || !(id->is_null() || id->is_text() || id->is_signed() || id->is_unsigned())) std::abort();
  if (const Value* result = reply.find("result")) {
    if (reply.size() != 3) std::abort();
    if (result->is_array()) check_completion_items(result->as_array());
    std::string expected = "{\"jsonrpc\":\"2.0\",\"result\":" + to_json(*result) + ",\"id\":" + to_json(*id) + "}";
    if (body != expected) std::abort();
    return;
  }
  const Value* error = reply.find("error");
  if (!error || !error->is_object() || reply.size() != 3) std::abort();
  const Object& members = error->as_object();
  const Value* code = members.find("code");
  const Value* message = members.find("message");
  const Value* data = members.find("data");
  if (!code || !code->is_signed() || !message || !message->is_text() || message->as_text().empty() ||
      members.size() != (data ? 3u : 2u))
    std::abort();
  std::string expected = "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":" + to_json(*code) + ",\"message\":" + to_json(*message);
  if (data) expected += ",\"data\":" + to_json(*data);
  expected += "},\"id\":" + to_json(*id) + "}";
  if (body != expected) std::abort();
}

// Content-Length framing with nothing else in the header, back to back.
void check_replies(std::string_view output) {
  while (!output.empty()) {
    constexpr std::string_view kHeader = "Content-Length: ";
    if (!output.starts_with(kHeader)) std::abort();
    output.remove_prefix(kHeader.size());
    std::size_t end = output.find("\r\n\r\n");
    if (end == std::string_view::npos || end == 0 || end > 20) std::abort();
    std::size_t length = 0;
    for (char c : output.substr(0, end)) {
      if (c < '0' || c > '9') std::abort();
      length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    output.remove_prefix(end + 4);
    if (length > output.size()) std::abort();
    check_reply(output.substr(0, length));
    output.remove_prefix(length);
  }
}

// Each message is routed and answered before the next one is read. A
// message that cannot be decoded, a partial one at the end, or "exit" ends
// the reading; what was read is still answered.
void play_message_by_message(std::string_view input) {
  Backend backend;
  backend.sample_fields = fenced_sample;
  Session session;
  while (!session.stop_reading) {
    FrameScan scan = scan_frame(input);
    if (auto* frame = std::get_if<Frame>(&scan)) {
      accept_message(session, input.substr(frame->body_offset, frame->body_size));
      input.remove_prefix(frame->body_offset + frame->body_size);
    } else if (std::holds_alternative<MalformedFrame>(scan) || !input.empty()) {
      accept_malformed_frame(session);
    } else {
      session.stop_reading = true;
    }
    while (!session.tasks.empty())
      if (auto reply = run_next_task(session, backend)) check_reply(*reply);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool fixtures_written = write_fixtures();
  (void)fixtures_written;
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_frame_scan(bytes);
  if (size <= 512) check_uri(bytes);

  int input = ::memfd_create("lsp-fuzz-in", 0);
  int output = ::memfd_create("lsp-fuzz-out", 0);
  if (input < 0 || output < 0) std::abort();
  if (size > 0 && ::write(input, data, size) != static_cast<ssize_t>(size)) std::abort();
  ::lseek(input, 0, SEEK_SET);
  Backend backend;
  backend.sample_fields = fenced_sample;
  if (!serve(input, output, backend)) std::abort();
  check_replies(read_all(output));
  ::close(input);
  ::close(output);
  play_message_by_message(bytes);
  return 0;
}
