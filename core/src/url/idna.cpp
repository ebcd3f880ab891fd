// Domain to ASCII. Names that are ASCII already are only lower-cased, as
// browsers do; the others go through ICU's UTS #46 processing.
#include <unicode/uidna.h>

#include <algorithm>

#include "url/percent_encoding.hpp"
#include "vorlent/url.hpp"

namespace vorlent {
namespace {

const UIDNA* uts46() {
  // Built once, read by every thread: ICU's UTS #46 instance is immutable.
  static const UIDNA* instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    // Non-transitional, CheckBidi and CheckJoiners on; without
    // UIDNA_USE_STD3_RULES, which keeps UseSTD3ASCIIRules off.
    UIDNA* idna = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_SUCCESS(status) ? idna : nullptr;
  }();
  return instance;
}

// ICU always checks hyphens and DNS lengths; those checks are off here
// (CheckHyphens and VerifyDnsLength false), so their errors do not count.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> unicode_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (!idna || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                            static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnoredErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

bool is_forbidden_domain_code_point(unsigned char c) {
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@': case '[': case '\\':
    case ']': case '^': case '|': case ' ': case 0x7F: return true;
    default: return c <= 0x1F;
  }
}

}  // namespace

std::expected<std::string, UrlFailure> domain_to_ascii(std::string_view domain) {
  bool ascii = std::all_of(domain.begin(), domain.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  std::string result;
  if (ascii) {
    result.reserve(domain.size());
    for (char c : domain) result += url::ascii_lower(c);
  } else {
    auto converted = unicode_to_ascii(domain);
    if (!converted) return std::unexpected(UrlFailure::DomainToAscii);
    result = std::move(*converted);
  }
  if (result.empty()) return std::unexpected(UrlFailure::DomainToAscii);
  for (char c : result)
    if (is_forbidden_domain_code_point(static_cast<unsigned char>(c)))
      return std::unexpected(UrlFailure::DomainInvalidCodePoint);
  return result;
}

}  // namespace vorlent
