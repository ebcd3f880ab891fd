/*
 * Exercises descriptor ownership and the reads built on it against real files, a pipe and a
 * directory. The low-level reads report failure as an errno value, with 0 for success, while
 * opening a file and reading a text file give a result that carries a message. The expected
 * message texts and error numbers are those of Linux.
 */
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "base/file_reading.hpp"
#include "temp_dir.hpp"
#include "vorlent/text_file.hpp"

namespace vorlent {
namespace {

// F_GETFD only queries the descriptor's flags, so it fails for a closed number without disturbing
// an open one. A closed number can be reused by the next open, so check it before opening anything
// else.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(BaseFileReading, DescriptorsCloseOnceWhenOwnershipEnds) {
  int first = ::open("/dev/null", O_RDONLY);
  int second = ::open("/dev/null", O_RDONLY);
  {
    FileDescriptor a(first);
    FileDescriptor b(second);
    a = std::move(b);  // `first` closes here, `second` moves to a
    EXPECT_FALSE(is_open(first));
    EXPECT_TRUE(is_open(second));
    EXPECT_EQ(b.fd, -1);
    // From here c alone owns `second`; a and b hold -1, so the end of the scope closes it once.
    FileDescriptor c(std::move(a));
    EXPECT_EQ(a.fd, -1);
    EXPECT_TRUE(is_open(second));
  }
  EXPECT_FALSE(is_open(second));
}

TEST(BaseFileReading, OpeningFailsWithTheSystemError) {
  auto missing = open_read_only("/nonexistent/file");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory (os error 2)");
  EXPECT_TRUE(missing.error().causes().empty());
}

// Sizes on both sides of the 64 KiB chunk that reading to the end uses.
TEST(BaseFileReading, ReadsFilesWholeAndUpToASize) {
  testing::TempDir dir;
  struct Case {
    std::size_t file_size, wanted;
  };
  const Case cases[] = {{0, 10}, {5, 10}, {10, 10}, {11, 10}, {65535, 65536}, {65536, 65536}, {65537, 65536},
                        {200000, 1}};
  for (const Case& c : cases) {
    std::string content(c.file_size, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
    const std::string path = dir.write("f", content);

    auto whole = open_read_only(path);
    ASSERT_TRUE(whole);
    // The text already in the string must survive, since read_to_end appends.
    std::string read = "kept:";
    EXPECT_EQ(read_to_end(whole->fd, read), 0);
    EXPECT_EQ(read, "kept:" + content) << c.file_size;

    // Opened again because the first descriptor now stands at the end of the file.
    auto part = open_read_only(path);
    ASSERT_TRUE(part);
    std::string buffer(c.wanted, '\0');
    ReadCount count = read_up_to(part->fd, buffer.data(), buffer.size());
    EXPECT_EQ(count.error, 0);
    // A file shorter than the request is no error: 5 bytes with 10 wanted give a count of 5, and
    // 11 bytes give 10.
    EXPECT_EQ(count.bytes, std::min(c.file_size, c.wanted)) << c.file_size << " " << c.wanted;
    EXPECT_EQ(buffer.substr(0, count.bytes), content.substr(0, count.bytes));
  }
}

// A pipe answers a read with what it holds; reading up to a size waits for
// the rest.
TEST(BaseFileReading, TopsUpShortReadsFromPipes) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  FileDescriptor in(ends[0]);
  FileDescriptor out(ends[1]);
  ASSERT_EQ(::write(out.fd, "abc", 3), 3);
  // The writer's end closes when the thread's copy of it is destroyed.
  std::thread writer([end = std::move(out)] {
    // The pause makes it likely that the first read finds only "abc" and has to wait for more.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(::write(end.fd, "defg", 4), 4);
  });
  char buffer[16];
  // Six of the seven bytes are asked for, so "g" must stay in the pipe for the read to the end
  // below.
  ReadCount count = read_up_to(in.fd, buffer, 6);
  writer.join();
  EXPECT_EQ(count.error, 0);
  EXPECT_EQ(std::string(buffer, count.bytes), "abcdef");
  std::string rest;
  EXPECT_EQ(read_to_end(in.fd, rest), 0);
  EXPECT_EQ(rest, "g");
}

TEST(BaseFileReading, ReadFailuresGiveTheErrorNumber) {
  // A directory can be opened read-only; the failure comes with the first read.
  auto folder = open_read_only("/");
  ASSERT_TRUE(folder);
  char buffer[8];
  EXPECT_EQ(read_up_to(folder->fd, buffer, sizeof buffer).error, EISDIR);
  std::string text;
  EXPECT_EQ(read_to_end(folder->fd, text), EISDIR);
  auto whole = read_text_file("/");
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().message(), "Is a directory (os error 21)");
}

TEST(BaseFileReading, TextFilesAreReadWholeAndChecked) {
  testing::TempDir dir;
  // 70000 bytes exceed one 64 KiB chunk (65536), so what is appended to them lands in a later
  // chunk.
  const std::string big(70000, 'x');
  EXPECT_EQ(*read_text_file(dir.write("empty", "")), "");
  EXPECT_EQ(*read_text_file(dir.write("big", big + "\xC3\xA9")), big + "\xC3\xA9");
  // The invalid byte comes after the first chunk.
  auto late = read_text_file(dir.write("late", big + "\xC0\xAF"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "stream did not contain valid UTF-8");
}

}  // namespace
}  // namespace vorlent
