/*
 * Checks the error type, the reading of text files, the UTF-8 validator and the buffer that
 * collects output. Failures are compared by their message text, which the reports repeat word for
 * word. The buffer tests plug in one of two writers: one records the bytes and the size of every
 * chunk, the other fails on each call and counts the calls. Together they show that bytes keep
 * their order and that a failed write is remembered until flush returns it.
 */
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>

#include "vorlent/error.hpp"
#include "vorlent/output.hpp"
#include "vorlent/text_file.hpp"
#include "vorlent/utf8.hpp"

namespace vorlent {
namespace {

TEST(Error, ContextBecomesTheOutermostMessage) {
  // Each context call moves the previous message to the front of the causes, so causes run from
  // the nearest to the innermost.
  Error e = Error("inner").context("middle").context("outer");
  EXPECT_EQ(e.message(), "outer");
  ASSERT_EQ(e.causes().size(), 2u);
  EXPECT_EQ(e.causes()[0], "middle");
  EXPECT_EQ(e.causes()[1], "inner");
}

TEST(Error, OsErrorsReadAsTheSystemMessage) {
  EXPECT_EQ(os_error(ENOENT).message(), "No such file or directory (os error 2)");
}

TEST(ReadTextFile, ReportsMissingFilesAndInvalidUtf8) {
  auto missing = read_text_file("/nonexistent/q.vl");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");

  std::string path = ::testing::TempDir() + "/bad-utf8.vl";
  // The stream is a temporary, so it is closed at the end of the statement and the file is
  // complete before it is read. Opening the same path again below truncates it.
  std::ofstream(path) << "SOURCE 'a\xff'";
  auto bad = read_text_file(path);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "stream did not contain valid UTF-8");

  std::ofstream(path) << "SOURCE '\xc3\xa9'";
  EXPECT_EQ(*read_text_file(path), "SOURCE '\xc3\xa9'");
  std::remove(path.c_str());
}

TEST(Utf8, ValidatesSequences) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("plain ascii text over eight bytes"));
  EXPECT_TRUE(is_valid_utf8("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
  // Covers a stray continuation byte, overlong forms, cut-off sequences, a surrogate, a value past
  // U+10FFFF and a byte UTF-8 never uses. The last case puts the cut-off sequence after eight
  // ASCII bytes.
  for (const char* bad : {"\x80", "\xc0\xaf", "\xc3", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xff",
                          "abcdefgh\xc3"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
}

// A writer that keeps the bytes and the size of every chunk handed to it.
struct RecordingWriter {
  std::string target;
  std::vector<std::size_t> chunks;
  // The returned function points back to this object, which must therefore outlive the buffer that
  // holds it.
  OutputBuffer::Writer writer() {
    return [this](std::string_view bytes) -> Result<void> {
      target.append(bytes);
      chunks.push_back(bytes.size());
      return {};
    };
  }
};

OutputBuffer::Writer broken_pipe(int& calls) {
  return [&calls](std::string_view) -> Result<void> {
    ++calls;
    return fail(os_error(EPIPE));
  };
}

TEST(OutputBuffer, PassesBytesThroughInOrderAndKeepsTheFirstFailure) {
  RecordingWriter recorded;
  OutputBuffer out(recorded.writer(), 8);
  out.write("abc");
  out.write("defgh");
  out.write("ij");
  out.write("0123456789");
  out.put('!');
  ASSERT_TRUE(out.flush().has_value());
  EXPECT_EQ(recorded.target, "abcdefghij0123456789!");
  // Ten bytes in one write exceed the buffer's eight and may be passed on whole, hence the
  // exception.
  for (std::size_t c : recorded.chunks) EXPECT_TRUE(c <= 8 || c == 10);

  int calls = 0;
  OutputBuffer broken(broken_pipe(calls), 4);
  // Six bytes do not fit into four, so the writer is called and fails here; the second write must
  // not call it again.
  broken.write("abcdef");
  broken.write("more");
  EXPECT_TRUE(broken.failed());
  auto flushed = broken.flush();
  ASSERT_FALSE(flushed.has_value());
  EXPECT_EQ(flushed.error().message(), "Broken pipe (os error 32)");
  EXPECT_EQ(calls, 1);
}

// Large pieces serialised elsewhere reach the writer after what was
// buffered before them: cut into chunks of the buffer's size by
// write_chunked, whole and in one call by write_through. Neither hands
// anything on after the first failure.
TEST(OutputBuffer, LargePiecesAreChunkedOrWrittenThrough) {
  enum class How { Write, Put, Chunked, Through };
  struct Step {
    How how;
    std::string_view bytes;
  };
  const auto apply = [](OutputBuffer& out, const Step& step) {
    switch (step.how) {
      case How::Write: out.write(step.bytes); break;
      // A Put step needs at least one byte, as front() on an empty view is undefined.
      case How::Put: out.put(step.bytes.front()); break;
      case How::Chunked: out.write_chunked(step.bytes); break;
      case How::Through: out.write_through(step.bytes); break;
    }
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string target;
    std::vector<std::size_t> chunks;
    std::vector<Step> after_a_failure;
  };
  // In the first case 2 + 19 + 1 = 22 bytes leave as 8, 8 and 6, and the empty piece adds no
  // chunk. In the second, the buffered 2 bytes go out ahead of the 19.
  const std::vector<Case> cases = {
      {"chunked",
       {{How::Write, "ab"}, {How::Chunked, "cdefghijklmnopqrstu"}, {How::Chunked, ""}, {How::Put, "!"}},
       "abcdefghijklmnopqrstu!",
       {8, 8, 6},
       {{How::Chunked, "abcdefghijkl"}, {How::Chunked, "more"}}},
      {"written through",
       {{How::Write, "ab"}, {How::Through, "cdefghijklmnopqrstu"}, {How::Write, "vw"}, {How::Through, "x"}},
       "abcdefghijklmnopqrstuvwx",
       {2, 19, 2, 1},
       {{How::Write, "ab"}, {How::Through, "cdefgh"}, {How::Through, "more"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingWriter recorded;
    OutputBuffer out(recorded.writer(), 8);
    for (const Step& step : c.steps) apply(out, step);
    ASSERT_TRUE(out.flush().has_value());
    EXPECT_EQ(recorded.target, c.target);
    EXPECT_EQ(recorded.chunks, c.chunks);

    int calls = 0;
    OutputBuffer broken(broken_pipe(calls), 4);
    // Twelve bytes would make three chunks of four, so a single call also shows that chunking
    // stops in the middle of a piece.
    for (const Step& step : c.after_a_failure) apply(broken, step);
    EXPECT_EQ(calls, 1) << "nothing is handed on after the first failure";
    ASSERT_FALSE(broken.flush().has_value());
  }
}

}  // namespace
}  // namespace vorlent
