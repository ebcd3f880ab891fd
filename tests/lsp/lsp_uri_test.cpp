/*
 * Checks how parse_uri turns URI text into a normalised key and how file_path_from_uri derives a
 * local path from the parsed result. One table drives both steps in sequence, so a row fixes the
 * key and the path together. The other tests cover the key as an identity, where different
 * spellings of a document must compare equal, and the texts that must come back as errors. The
 * tests share no state.
 */
#include <gtest/gtest.h>
#include <optional>
#include <string>

#include "uri.hpp"

namespace vorlent::lsp {
namespace {

TEST(Uri, NormalisesAndConvertsToFilePaths) {
  struct Case {
    std::string input;
    std::string normalised;
    // nullopt stands for a URI that parses but names no local file, which is a different outcome
    // from a parse error.
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/u/q.vl", "file:///home/u/q.vl", "/home/u/q.vl"},
      {"file://localhost/home/u/q.vl", "file:///home/u/q.vl", "/home/u/q.vl"},
      {"FILE://LOCALHOST/a/b", "file:///a/b", "/a/b"},
      {"file:/a/b", "file:///a/b", "/a/b"},
      {"file:a/b", "file:///a/b", "/a/b"},
      {"file:", "file:///", "/"},
      {"file:///a/", "file:///a/", "/a/"},
      {"  file:///a\n/b\t ", "file:///a/b", "/a/b"},
      // Escapes decode to bytes, an escaped "/" included.
      {"file:///a%20b/c%2Fd.vl", "file:///a%20b/c%2Fd.vl", "/a b/c/d.vl"},
      {"file:///a b.vl", "file:///a%20b.vl", "/a b.vl"},
      {"file:///%7euser/%e2%82%ac.vl", "file:///~user/%E2%82%AC.vl", "/~user/\xe2\x82\xac.vl"},
      {"file:///caf\xc3\xa9.vl", "file:///caf%C3%A9.vl", "/caf\xc3\xa9.vl"},
      {"file:///a%", "file:///a%25", "/a%"},
      {"file:///a%zz", "file:///a%25zz", "/a%zz"},
      {"file:///a/%%62c", "file:///a/%25bc", "/a/%bc"},
      // Dot segments, written or escaped, are resolved.
      {"file:///a/./b/../c.vl", "file:///a/c.vl", "/a/c.vl"},
      {"file:///a/%2e%2E/c.vl", "file:///c.vl", "/c.vl"},
      {"file:///../../c.vl", "file:///c.vl", "/c.vl"},
      {"file:///a/b/..", "file:///a/", "/a/"},
      {"file:///a\\b", "file:///a/b", "/a/b"},
      // Query and fragment stay in the key and out of the path.
      {"file:///q.vl?v=%7e#top", "file:///q.vl?v=~#top", "/q.vl"},
      // A path ending in a drive letter names the drive's root.
      {"file:///c:", "file:///c:", "/c:/"},
      {"file:///C|/x", "file:///C:/x", "/C:/x"},
      {"file://c:/x", "file:///c:/x", "/c:/x"},
      // The scheme is not tested, the host is.
      {"http://LOCALHOST:80/x/q.vl", "http://localhost/x/q.vl", "/x/q.vl"},
      {"vscode-notebook-cell:/x.vl#W1", "vscode-notebook-cell:/x.vl#W1", "/x.vl"},
      {"foo:///x", "foo:///x", "/x"},
      {"foo://localhost/x", "foo://localhost/x", "/x"},
      {"foo://LOCALHOST/x", "foo://LOCALHOST/x", std::nullopt},
      {"file://server/share/q.vl", "file://server/share/q.vl", std::nullopt},
      {"file://127.0.0.1/q.vl", "file://127.0.0.1/q.vl", std::nullopt},
      {"http://0x7f.1/q.vl", "http://127.0.0.1/q.vl", std::nullopt},
      {"http://[::1]:8080/q.vl", "http://[::1]:8080/q.vl", std::nullopt},
      {"https://example.com:443", "https://example.com/", std::nullopt},
      // A path that does not begin with "/".
      {"untitled:Untitled-1", "untitled:Untitled-1", std::nullopt},
      {"foo://host", "foo://host", std::nullopt},
      // No file name holds a NUL byte.
      {"file:///a%00b", "file:///a%00b", std::nullopt},
  };
  for (const auto& c : cases) {
    auto uri = parse_uri(c.input);
    // ASSERT ends the test here because the next lines dereference the result. The later EXPECT
    // lines only record a mismatch, so the remaining rows still run.
    ASSERT_TRUE(uri.has_value()) << c.input << ": " << uri.error().message();
    EXPECT_EQ(uri->text, c.normalised) << c.input;
    EXPECT_EQ(file_path_from_uri(*uri), c.path) << c.input;
  }
}

TEST(Uri, SpellingsOfOneDocumentShareOneKey) {
  const char* spellings[] = {"file:///dir/a~b.vl", "file:///dir/a%7Eb.vl", "file:///dir/a%7eb.vl",
                             "FILE://localhost/dir/x/../a~b.vl", "file:/dir/./a~b.vl",
                             "file://LOCALHOST/dir/%2e/a~b.vl", " file:\\\\\\dir\\a%7E%62.vl\n"};
  for (const char* spelling : spellings) EXPECT_EQ(parse_uri(spelling)->text, "file:///dir/a~b.vl") << spelling;
  // Escapes of reserved characters keep their meaning and stay distinct.
  EXPECT_NE(parse_uri("file:///dir/a%2Fb.vl")->text, parse_uri("file:///dir/a/b.vl")->text);
}

TEST(Uri, RejectsTextsThatAreNoAbsoluteUri) {
  // The inputs fail for different reasons: no valid scheme, an empty or malformed host, a port
  // above 65535 or with a letter in it, an IPv4 part above 255, an unclosed bracket, and a file
  // host with an escaped slash or a user name.
  const char* inputs[] = {"",           "not a uri",          "/home/u/q.vl",   "1abc:/x",
                          "http:///",   "http://a b/",        "http://h:99999/", "http://h:8x/",
                          "http://1.2.3.999/", "http://[::1/", "file://ho%2Fst/x", "file://user@host/x"};
  for (const char* input : inputs) EXPECT_FALSE(parse_uri(input).has_value()) << input;
  // Text without a scheme is reported as relative, since parse_uri is given nothing to resolve it
  // against.
  EXPECT_EQ(parse_uri("q.vl").error().message(), "relative URL without a base");
}

}  // namespace
}  // namespace vorlent::lsp
