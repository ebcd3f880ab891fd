// The basic URL parser: one pass over the input as a state machine, in the
// states and order that browsers use, so that every quirk (backslashes,
// drive letters, dot segments, escaped dots) comes out the same.
#include "url/percent_encoding.hpp"
#include "vorlent/ascii.hpp"
#include "vorlent/error.hpp"
#include "vorlent/url.hpp"
#include "vorlent/utf8.hpp"

namespace vorlent {
namespace {

using url::EncodeSet;
using url::is_ascii_alpha;
using url::is_ascii_digit;

constexpr int kEof = -1;

enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

// Segments are tested after encoding, which leaves '%' as it is, so a dot escaped in the input
// still reads as its three characters here.
bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ascii_lower(s, "%2e"); }
bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ascii_lower(s, ".%2e") || equals_ascii_lower(s, "%2e.") ||
         equals_ascii_lower(s, "%2e%2e");
}

// Drops the last segment, for ".." and for relative references. The drive letter of a file path
// stays, so "/C:/.." cannot climb above "C:", and an empty path stays empty, which absorbs surplus
// ".." segments.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Leading and trailing C0 controls and spaces go, and so do tabs and line
// breaks anywhere; what is left is valid UTF-8.
std::string clean_input(std::string_view raw) {
  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string out;
  out.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  // The check comes after the removal, since dropping a tab can join bytes that were apart and
  // change whether the text is valid.
  return is_valid_utf8(out) ? out : utf8_with_replacements(out);
}

// Good for one parse, as run() moves url_ out and the flags are not reset. The base is borrowed
// and may be null; Scheme or NoScheme tests it before the relative states read it.
class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  std::expected<Url, UrlFailure> run() {
    const auto n = static_cast<std::ptrdiff_t>(input_.size());
    for (p_ = 0;; ++p_) {
      int c = p_ < n ? static_cast<unsigned char>(input_[static_cast<std::size_t>(p_)]) : kEof;
      if (auto failed = step(c)) return std::unexpected(*failed);
      // Tested after the step, so a state that steps back at the end keeps the loop going: from n
      // it leaves n - 1, the increment restores n, and the next state also gets kEof.
      if (p_ >= n) break;
    }
    return std::move(url_);
  }

 private:
  // Asked at almost every code point, so kept rather than recomputed.
  bool special() const { return special_; }
  // Schemes are assigned through here so that special_ stays in step with url_.scheme.
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }
  std::string_view remaining() const {
    auto next = static_cast<std::size_t>(p_ + 1);
    return next < input_.size() ? std::string_view(input_).substr(next) : std::string_view();
  }
  // From the current code point to the end.
  std::string_view rest() const {
    auto at = static_cast<std::size_t>(p_);
    return at < input_.size() ? std::string_view(input_).substr(at) : std::string_view();
  }
  bool is_separator(int c) const { return c == '/' || (special() && c == '\\'); }
  bool ends_authority(int c) const { return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\'); }

  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  std::optional<UrlFailure> set_host(bool file_host) {
    auto host = parse_host(buffer_, !special());
    if (!host) return host.error();
    if (file_host && host->kind == HostKind::Domain && host->text == "localhost") *host = Host{};
    url_.host = std::move(*host);
    buffer_.clear();
    return std::nullopt;
  }

  std::optional<UrlFailure> step(int c);

  std::string input_;
  const Url* base_;
  Url url_;
  State state_ = State::SchemeStart;
  // Text gathered so far: a scheme, an authority, a host, a port or a path segment. It is emptied
  // before another kind of text starts, except that FileHost hands a drive letter over to Path.
  std::string buffer_;
  std::ptrdiff_t p_ = 0;
  bool at_sign_seen_ = false;
  // While set, a ':' belongs to the host: in "[::1]:80" just the last colon starts the port.
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  bool special_ = false;
};

// Handles one byte, or kEof, in the current state; nullopt means carry on, a failure ends the
// parse. run() adds one to p_ after the call, so --p_ lets the next state read the same byte again
// and ++p_ skips one more.
std::optional<UrlFailure> Parser::step(int c) {
  switch (state_) {
    case State::SchemeStart:
      if (is_ascii_alpha(c)) {
        buffer_ += ascii_lower(static_cast<char>(c));
        state_ = State::Scheme;
      } else {
        state_ = State::NoScheme;
        --p_;
      }
      break;

    case State::Scheme:
      if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
        buffer_ += ascii_lower(static_cast<char>(c));
      } else if (c == ':') {
        set_scheme(std::move(buffer_));
        buffer_.clear();
        if (url_.scheme == "file") {
          state_ = State::File;
        } else if (special() && base_ && base_->scheme == url_.scheme) {
          // With an http base, "http:x" is a relative reference; without a base of the same
          // scheme, the same text names the host x.
          state_ = State::SpecialRelativeOrAuthority;
        } else if (special()) {
          state_ = State::SpecialAuthoritySlashes;
        } else if (remaining().starts_with('/')) {
          state_ = State::PathOrAuthority;
          ++p_;
        } else {
          // OpaquePath appends to path[0], so the one segment must exist even if nothing follows
          // the colon.
          url_.path.assign(1, std::string());
          url_.has_opaque_path = true;
          state_ = State::OpaquePath;
        }
      } else {
        buffer_.clear();
        state_ = State::NoScheme;
        // No scheme after all: the increment in run() brings p_ to 0, and the whole input, such as
        // "foo/bar", is read again as a reference.
        p_ = -1;
      }
      break;

    case State::NoScheme:
      // A base with an opaque path has no segments to resolve against, so just a fragment can be
      // joined to it.
      if (!base_ || (base_->has_opaque_path && c != '#')) return UrlFailure::MissingSchemeNonRelativeUrl;
      if (base_->has_opaque_path) {
        set_scheme(base_->scheme);
        url_.path = base_->path;
        url_.has_opaque_path = true;
        url_.query = base_->query;
        url_.fragment.emplace();
        state_ = State::Fragment;
      } else {
        state_ = base_->scheme != "file" ? State::Relative : State::File;
        --p_;
      }
      break;

    case State::SpecialRelativeOrAuthority:
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::Relative;
        --p_;
      }
      break;

    case State::PathOrAuthority:
      if (c == '/') {
        state_ = State::Authority;
      } else {
        state_ = State::Path;
        --p_;
      }
      break;

    case State::Relative:
      // Must come before the test below, because special() depends on the scheme and decides
      // whether a backslash counts as a slash.
      set_scheme(base_->scheme);
      if (c == '/' || (special() && c == '\\')) {
        state_ = State::RelativeSlash;
      } else {
        // Starts from the base without its fragment, and the byte then says what to replace. An
        // empty reference keeps path and query, "?" replaces the query, and a path drops it.
        copy_authority_from_base();
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          url_.query.emplace();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::Fragment;
        } else if (c != kEof) {
          url_.query.reset();
          // Against "/a/b", the reference "c" first removes "b" and then gives "/a/c".
          shorten_path(url_);
          state_ = State::Path;
          --p_;
        }
      }
      break;

    case State::RelativeSlash:
      if (special() && (c == '/' || c == '\\')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::Authority;
      } else {
        copy_authority_from_base();
        state_ = State::Path;
        --p_;
      }
      break;

    case State::SpecialAuthoritySlashes:
      if (c == '/' && remaining().starts_with('/')) {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        ++p_;
      } else {
        state_ = State::SpecialAuthorityIgnoreSlashes;
        --p_;
      }
      break;

    case State::SpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::Authority;
        --p_;
      }
      break;

    case State::Authority:
      if (c == '@') {
        // An earlier '@' turns out to be userinfo and is put back escaped: for "a@b@c" the
        // username grows from "a" to "a%40b". The Userinfo set lacks '%', so it is not escaped
        // twice.
        if (at_sign_seen_) buffer_.insert(0, "%40");
        at_sign_seen_ = true;
        for (char ch : buffer_) {
          // The first ':' alone divides name from password; later ones are encoded, so "u:p:q@"
          // gives the password "p%3Aq".
          if (ch == ':' && !password_token_seen_) {
            password_token_seen_ = true;
            continue;
          }
          url::append_encoded(password_token_seen_ ? url_.password : url_.username, static_cast<unsigned char>(ch),
                              EncodeSet::Userinfo);
        }
        buffer_.clear();
      } else if (ends_authority(c)) {
        if (at_sign_seen_ && buffer_.empty()) return UrlFailure::HostMissing;
        p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
        buffer_.clear();
        state_ = State::Host;
      } else {
        buffer_ += static_cast<char>(c);
      }
      break;

    case State::Host:
      if (c == ':' && !inside_brackets_) {
        if (buffer_.empty()) return UrlFailure::HostMissing;
        if (auto failed = set_host(false)) return failed;
        state_ = State::Port;
      } else if (ends_authority(c)) {
        --p_;
        if (special() && buffer_.empty()) return UrlFailure::HostMissing;
        if (auto failed = set_host(false)) return failed;
        state_ = State::PathStart;
      } else {
        if (c == '[') inside_brackets_ = true;
        if (c == ']') inside_brackets_ = false;
        buffer_ += static_cast<char>(c);
      }
      break;

    case State::Port:
      if (is_ascii_digit(c)) {
        buffer_ += static_cast<char>(c);
      } else if (ends_authority(c)) {
        if (!buffer_.empty()) {
          std::uint32_t port = 0;
          for (char digit : buffer_) {
            port = port * 10 + static_cast<std::uint32_t>(digit - '0');
            // Tested after each digit, so the next step starts from at most 65535 and cannot
            // overflow 32 bits, however many digits come.
            if (port > 65535) return UrlFailure::PortOutOfRange;
          }
          if (default_port(url_.scheme) == port)
            url_.port.reset();
          else
            url_.port = static_cast<std::uint16_t>(port);
          buffer_.clear();
        }
        state_ = State::PathStart;
        --p_;
      } else {
        return UrlFailure::PortInvalid;
      }
      break;

    case State::File:
      set_scheme("file");
      // A present but empty host, which makes url_href write the "//" of a file URL.
      url_.host = Host{};
      if (c == '/' || c == '\\') {
        state_ = State::FileSlash;
      } else if (base_ && base_->scheme == "file") {
        url_.host = base_->host;
        url_.path = base_->path;
        url_.query = base_->query;
        if (c == '?') {
          url_.query.emplace();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::Fragment;
        } else if (c != kEof) {
          url_.query.reset();
          // A drive letter in the reference replaces the path of the base: against "/C:/a", "D|/x"
          // gives "/D:/x".
          if (!starts_with_windows_drive_letter(rest()))
            shorten_path(url_);
          else
            url_.path.clear();
          state_ = State::Path;
          --p_;
        }
      } else {
        state_ = State::Path;
        --p_;
      }
      break;

    case State::FileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::FileHost;
      } else {
        if (base_ && base_->scheme == "file") {
          url_.host = base_->host;
          // A path from the root stays on the drive of the base, so "/x" against "/C:/a" gives
          // "/C:/x", unless the reference names its own drive.
          if (!starts_with_windows_drive_letter(rest()) && !base_->path.empty() &&
              is_normalized_windows_drive_letter(base_->path[0]))
            url_.path.push_back(base_->path[0]);
        }
        state_ = State::Path;
        --p_;
      }
      break;

    case State::FileHost:
      if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --p_;
        if (is_windows_drive_letter(buffer_)) {
          // The drive letter stays in the buffer and becomes the first segment.
          state_ = State::Path;
        } else if (buffer_.empty()) {
          url_.host = Host{};
          state_ = State::PathStart;
        } else {
          if (auto failed = set_host(true)) return failed;
          state_ = State::PathStart;
        }
      } else {
        buffer_ += static_cast<char>(c);
      }
      break;

    case State::PathStart:
      if (special()) {
        state_ = State::Path;
        if (c != '/' && c != '\\') --p_;
      } else if (c == '?') {
        url_.query.emplace();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment.emplace();
        state_ = State::Fragment;
      } else if (c != kEof) {
        state_ = State::Path;
        if (c != '/') --p_;
      }
      break;

    case State::Path:
      if (c == kEof || is_separator(c) || c == '?' || c == '#') {
        bool slash = is_separator(c);
        // Dot segments are resolved as they end. With no slash after them they leave an empty
        // segment, so "/a/b/.." becomes "/a/"; after a slash, the next segment takes that place.
        if (is_double_dot_segment(buffer_)) {
          shorten_path(url_);
          if (!slash) url_.path.emplace_back();
        } else if (is_single_dot_segment(buffer_)) {
          if (!slash) url_.path.emplace_back();
        } else {
          // Just the first segment of a file path can be a drive, and it is stored with ':' so
          // that shorten_path recognizes it.
          if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer_)) buffer_[1] = ':';
          url_.path.push_back(std::move(buffer_));
        }
        buffer_.clear();
        if (c == '?') {
          url_.query.emplace();
          state_ = State::Query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::Fragment;
        }
      } else {
        url::append_encoded(buffer_, static_cast<unsigned char>(c), EncodeSet::Path);
      }
      break;

    case State::OpaquePath:
      if (c == '?') {
        url_.query.emplace();
        state_ = State::Query;
      } else if (c == '#') {
        url_.fragment.emplace();
        state_ = State::Fragment;
      } else if (c == ' ') {
        // Escapes a space right before a query or fragment. Left plain, it could end the URL once
        // url_href leaves out the fragment, and clean_input would strip it on the next parse.
        std::string_view after = remaining();
        url_.path[0] += after.starts_with('?') || after.starts_with('#') ? "%20" : " ";
      } else if (c != kEof) {
        url::append_encoded(url_.path[0], static_cast<unsigned char>(c), EncodeSet::C0Control);
      }
      break;

    case State::Query:
      // With UTF-8 as the only encoding, the query can be encoded byte by
      // byte as it is read.
      if (c == '#') {
        url_.fragment.emplace();
        state_ = State::Fragment;
      } else if (c != kEof) {
        // The transitions into Query fill url_.query first, so there is a string to append to;
        // Fragment relies on the same rule.
        url::append_encoded(*url_.query, static_cast<unsigned char>(c),
                            special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
      }
      break;

    case State::Fragment:
      if (c != kEof) url::append_encoded(*url_.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
      break;
  }
  return std::nullopt;
}

}  // namespace

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp";
}

// The parser drops a port equal to the default, and this gives it back; nullopt means that neither
// the URL nor its scheme has one.
std::optional<std::uint16_t> url_port_or_default(const Url& url) {
  return url.port ? url.port : default_port(url.scheme);
}

std::expected<Url, UrlFailure> parse_url(std::string_view input, const Url* base) {
  return Parser(clean_input(input), base).run();
}

}  // namespace vorlent
