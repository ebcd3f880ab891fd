// Domain to ASCII. Names that are ASCII already are only lower-cased, as
// browsers do; the others go through ICU's UTS #46 processing.
#include <algorithm>
#include <dlfcn.h>
#include <unicode/uidna.h>
#include <unicode/uvernum.h>

#include "url/percent_encoding.hpp"
#include "vorlent/ascii.hpp"
#include "vorlent/url.hpp"

namespace vorlent {
namespace {

#define VORLENT_TEXT_OF(name) VORLENT_TEXT_OF_EXPANDED(name)
#define VORLENT_TEXT_OF_EXPANDED(name) #name

struct Uts46 {
  const UIDNA* idna = nullptr;
  decltype(&uidna_nameToASCII_UTF8) name_to_ascii = nullptr;
};

// ICU's data maps some 30 MB into the process, and most runs never meet a
// host name beyond ASCII, so the library is loaded the first time one comes.
// The names carry ICU's version suffix ("uidna_openUTS46_72"), as the
// headers spell them.
Uts46 load_uts46() {
  Uts46 uts46;
  void* library = ::dlopen("libicuuc.so." VORLENT_TEXT_OF(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
  if (!library) return uts46;
  auto open = reinterpret_cast<decltype(&uidna_openUTS46)>(::dlsym(library, VORLENT_TEXT_OF(uidna_openUTS46)));
  uts46.name_to_ascii =
      reinterpret_cast<decltype(&uidna_nameToASCII_UTF8)>(::dlsym(library, VORLENT_TEXT_OF(uidna_nameToASCII_UTF8)));
  if (!open || !uts46.name_to_ascii) return uts46;
  UErrorCode status = U_ZERO_ERROR;
  // Non-transitional, CheckBidi and CheckJoiners on; without
  // UIDNA_USE_STD3_RULES, which keeps UseSTD3ASCIIRules off.
  UIDNA* idna = open(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (U_SUCCESS(status)) uts46.idna = idna;
  return uts46;
}

const Uts46& uts46() {
  // Built once, read by every thread: ICU's UTS #46 instance is immutable.
  static const Uts46 instance = load_uts46();
  return instance;
}

// ICU always checks hyphens and DNS lengths; those checks are off here
// (CheckHyphens and VerifyDnsLength false), so their errors do not count.
constexpr std::uint32_t kIgnoredErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                         UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                         UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

std::optional<std::string> unicode_to_ascii(std::string_view domain) {
  const Uts46& icu = uts46();
  if (!icu.idna || domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return std::nullopt;
  std::string out(domain.size() + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = icu.name_to_ascii(icu.idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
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
    for (char c : domain) result += ascii_lower(c);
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
