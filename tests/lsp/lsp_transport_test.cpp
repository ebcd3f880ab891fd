#include <gtest/gtest.h>
#include <string>

#include "transport.hpp"

namespace vorlent::lsp {
namespace {

// What scan_frame makes of an input: "frame:<body>", "more" or "malformed".
std::string scan(std::string_view input) {
  FrameScan result = scan_frame(input);
  if (auto* frame = std::get_if<Frame>(&result))
    return "frame:" + std::string(input.substr(frame->body_offset, frame->body_size));
  if (std::holds_alternative<NeedMoreInput>(result)) return "more";
  return "malformed";
}

TEST(ScanFrame, AcceptsAndRejectsHeaderBlocks) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"Content-Length: 2\r\n\r\n{}", "frame:{}"},
      {"Content-Length: 0\r\n\r\n", "frame:"},
      {"Content-Length:2\r\n\r\n{}", "frame:{}"},
      {"Content-Length: \t2 \t\r\n\r\n{}", "frame:{}"},
      {"Content-Length: 2\n\n{}", "frame:{}"},
      {"Content-Type: application/vscode-jsonrpc; charset=utf-8\r\nContent-Length: 2\r\n\r\n{}", "frame:{}"},
      {"Content-Length: 2\r\nContent-Type: application/vscode-jsonrpc; charset=utf8\r\n\r\n{}", "frame:{}"},
      {"Content-Length: 2\r\nContent-Type: text/plain; q=1;  charset=utf-8 \r\n\r\n{}", "frame:{}"},
      // An unknown field is ignored but takes one of the two places.
      {"X-Trace: 1\r\nContent-Length: 2\r\n\r\n{}", "frame:{}"},
      {"X-Trace: 1\r\nContent-Length: 2\r\nX-Other: 2\r\n\r\n{}", "malformed"},
      {"Content-Length: 2\r\nContent-Type: a; charset=utf-8\r\nContent-Length: 2\r\n\r\n{}", "malformed"},
      // The body follows the header block exactly; the rest is the next message.
      {"Content-Length: 2\r\n\r\n{}Content-Length: 5", "frame:{}"},
      // Field names match exactly, letter case included.
      {"content-length: 2\r\n\r\n{}", "malformed"},
      {"Content-Length : 2\r\n\r\n{}", "malformed"},
      {"Content-Length 2\r\n\r\n{}", "malformed"},
      {": 2\r\n\r\n{}", "malformed"},
      {"\r\n{}", "malformed"},
      {"Content-Type: application/vscode-jsonrpc; charset=utf-8\r\n\r\n{}", "malformed"},
      {"Content-Length: two\r\n\r\n{}", "malformed"},
      {"Content-Length: -2\r\n\r\n{}", "malformed"},
      {"Content-Length: +2\r\n\r\n{}", "malformed"},
      {"Content-Length: 2 2\r\n\r\n{}", "malformed"},
      {"Content-Length: \r\n\r\n{}", "malformed"},
      {"Content-Length: 99999999999999999999999\r\n\r\n{}", "malformed"},
      {"Content-Length: 2\rX\r\n\r\n{}", "malformed"},
      // The charset is required and must be written exactly so.
      {"Content-Length: 2\r\nContent-Type: application/vscode-jsonrpc\r\n\r\n{}", "malformed"},
      {"Content-Length: 2\r\nContent-Type: application/vscode-jsonrpc; charset=UTF-8\r\n\r\n{}", "malformed"},
      {"Content-Length: 2\r\nContent-Type: application/vscode-jsonrpc; charset=\"utf-8\"\r\n\r\n{}", "malformed"},
      {"Content-Length: 2\r\nContent-Type: application/vscode-jsonrpc; charset=latin1\r\n\r\n{}", "malformed"},
      // Partial messages wait for more input.
      {"", "more"},
      {"Content-Len", "more"},
      {"Content-Length: 2\r\n", "more"},
      {"Content-Length: 2\r\n\r\n{", "more"},
      {"Content-Length: 18446744073709551615\r\n\r\n{}", "more"},
      // A header line that never ends is refused instead of buffered forever.
      {std::string(9000, 'x'), "malformed"},
  };
  for (const auto& c : cases) EXPECT_EQ(scan(c.input), c.expected) << c.input;
}

TEST(ScanFrame, ReportsWhereTheNextMessageStarts) {
  std::string input = "Content-Length: 3\r\n\r\n[1]Content-Length: 2\r\n\r\n{}";
  auto first = std::get<Frame>(scan_frame(input));
  EXPECT_EQ(first.body_offset, 21u);
  EXPECT_EQ(first.body_size, 3u);
  auto second = std::get<Frame>(scan_frame(std::string_view(input).substr(first.body_offset + first.body_size)));
  EXPECT_EQ(second.body_size, 2u);
}

TEST(FrameMessage, WritesOnlyTheContentLength) {
  EXPECT_EQ(frame_message("{\"a\":\"\xc3\xa9\"}"), "Content-Length: 10\r\n\r\n{\"a\":\"\xc3\xa9\"}");
  EXPECT_EQ(frame_message(""), "Content-Length: 0\r\n\r\n");
}

}  // namespace
}  // namespace vorlent::lsp
