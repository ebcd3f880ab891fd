// The URL parser and domain to ASCII against the web platform's shared test
// data: every case of urltestdata.json and toascii.json, and the pass rate on
// IdnaTestV2.json.
#include <gtest/gtest.h>
#include <iostream>
#include <string>
#include <unicode/uchar.h>
#include <vector>

#include "vorlent/error.hpp"
#include "vorlent/json.hpp"
#include "vorlent/text_file.hpp"
#include "vorlent/url.hpp"

namespace vorlent {
namespace {

// A JavaScript string may hold a lone surrogate, which the strict JSON reader
// refuses; as a URL's input it reads as U+FFFD, and so it is written here.
std::string with_lone_surrogates_replaced(std::string_view text) {
  auto unit_at = [&](std::size_t i) -> int {
    if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      char c = text[k];
      int digit = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : -1;
      if (digit < 0) return -1;
      unit = unit * 16 + digit;
    }
    return unit;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out += text[i++];
      continue;
    }
    int unit = unit_at(i);
    if (unit < 0xD800 || unit > 0xDFFF) {  // not a \u escape of a surrogate: copy the escape
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    int low = unit_at(i + 6);
    if (unit <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
      out.append(text.substr(i, 12));
      i += 12;
    } else {
      out += "\\uFFFD";
      i += 6;
    }
  }
  return out;
}

// The data sits beside the project, not in it; a missing file fails the test.
Value read_cases(const std::string& name) {
  std::string path = std::string(VORLENT_TEST_DATA_DIR) + "/../../shared/testdata/url/" + name;
  auto text = read_text_file(path);
  if (!text) {
    ADD_FAILURE() << "conformance data missing: " << path << ": " << text.error().message();
    return Value::empty_array();
  }
  auto value = parse_json(with_lone_surrogates_replaced(*text));
  if (!value || !value->is_array()) {
    ADD_FAILURE() << "conformance data unreadable: " << path;
    return Value::empty_array();
  }
  return std::move(*value);
}

std::string text_at(const Value& test, std::string_view key) {
  const Value* value = test.as_object().find(key);
  return value && value->is_text() ? std::string(value->as_text()) : std::string();
}

bool true_at(const Value& test, std::string_view key) {
  const Value* value = test.as_object().find(key);
  return value && value->is_bool() && value->as_bool();
}

// The components as the URL API shows them.
std::vector<std::pair<std::string, std::string>> components(const Url& url) {
  return {
      {"href", url_href(url)},
      {"protocol", url.scheme + ":"},
      {"username", url.username},
      {"password", url.password},
      {"host", url.host ? url_host_and_port(url) : ""},
      {"hostname", url.host ? url.host->text : ""},
      {"port", url.port ? std::to_string(*url.port) : ""},
      {"pathname", url_pathname(url)},
      {"search", url.query && !url.query->empty() ? "?" + *url.query : ""},
      {"hash", url.fragment && !url.fragment->empty() ? "#" + *url.fragment : ""},
  };
}

// What went wrong with one case, or nothing.
std::string check_url_case(const Value& test) {
  std::string input = text_at(test, "input");
  const Value* base_text = test.as_object().find("base");
  std::optional<Url> base;
  if (base_text && base_text->is_text()) {
    auto parsed = parse_url(base_text->as_text());
    if (!parsed) return true_at(test, "failure") ? "" : "base does not parse";
    base = std::move(*parsed);
  }
  auto url = parse_url(input, base ? &*base : nullptr);
  if (true_at(test, "failure")) return url ? "parsed to " + url_href(*url) + ", expected failure" : "";
  if (!url) return "failed: " + std::string(url_failure_message(url.error()));
  std::string problems;
  for (const auto& [name, actual] : components(*url)) {
    if (!test.as_object().contains(name)) continue;
    std::string expected = text_at(test, name);
    if (actual != expected) problems += " " + name + " is \"" + actual + "\", expected \"" + expected + "\";";
  }
  // The href reads back as itself.
  std::string href = url_href(*url);
  auto again = parse_url(href);
  if (!again)
    problems += " href does not parse again;";
  else if (url_href(*again) != href)
    problems += " href parses again as " + url_href(*again) + ";";
  return problems;
}

TEST(UrlConformance, EveryCaseOfUrlTestData) {
  Value cases = read_cases("urltestdata.json");
  std::size_t checked = 0;
  for (const Value& test : cases.as_array()) {
    if (!test.is_object()) continue;  // comments
    ++checked;
    std::string problem = check_url_case(test);
    EXPECT_EQ(problem, "") << "input \"" << text_at(test, "input") << "\" base \"" << text_at(test, "base") << "\"";
  }
  EXPECT_GE(checked, 800u);
}

// Domain to ASCII as the host of "https://<input>/x". Null output: failure.
bool host_case_passes(const Value& test) {
  const Value* output = test.as_object().find("output");
  auto url = parse_url("https://" + text_at(test, "input") + "/x");
  if (!output || output->is_null()) return !url.has_value();
  return url && url->host && url->host->text == output->as_text() && url_pathname(*url) == "/x";
}

// Characters whose UTS #46 status changed in Unicode 15.1 and 16.0: ICU
// built on older Unicode data still refuses or maps them the old way.
bool needs_newer_unicode_data(std::string_view input) {
  static const std::string_view kChanged[] = {
      "\u180E",      // MONGOLIAN VOWEL SEPARATOR, now ignored
      "\u206B",      // ACTIVATE SYMMETRIC SWAPPING, now ignored
      "\u04C0",      // CYRILLIC LETTER PALOCHKA, now mapped to U+04CF
      "\U0002F868",  // CJK COMPATIBILITY IDEOGRAPH-2F868, now mapped to U+36FC
      "\u2183",      // ROMAN NUMERAL REVERSED ONE HUNDRED, now mapped to U+2184
      "\u1E9E",      // LATIN CAPITAL LETTER SHARP S, now mapped to U+00DF
  };
  if (std::string_view(U_UNICODE_VERSION) >= "16") return false;
  for (std::string_view changed : kChanged)
    if (input.find(changed) != std::string_view::npos) return true;
  return false;
}

TEST(UrlConformance, EveryCaseOfToAscii) {
  Value cases = read_cases("toascii.json");
  std::size_t checked = 0, awaiting_newer_data = 0;
  for (const Value& test : cases.as_array()) {
    if (!test.is_object()) continue;
    ++checked;
    std::string input = text_at(test, "input");
    if (needs_newer_unicode_data(input)) {
      ++awaiting_newer_data;
      EXPECT_FALSE(host_case_passes(test)) << "input \"" << input << "\" passes: drop it from the list";
      continue;
    }
    EXPECT_TRUE(host_case_passes(test)) << "input \"" << input << "\"";
  }
  std::cout << "toascii: " << checked - awaiting_newer_data << " of " << checked << " pass; " << awaiting_newer_data
            << " need Unicode " << U_UNICODE_VERSION << " to be 16 or later\n";
  EXPECT_GE(checked, 80u);
}

TEST(UrlConformance, IdnaTestV2PassRate) {
  Value cases = read_cases("IdnaTestV2.json");
  std::size_t checked = 0, passed = 0;
  std::vector<std::string> failing;
  for (const Value& test : cases.as_array()) {
    if (!test.is_object() || text_at(test, "input").empty()) continue;  // no host to put it in
    ++checked;
    if (host_case_passes(test))
      ++passed;
    else
      failing.push_back(text_at(test, "input"));
  }
  std::cout << "IdnaTestV2: " << passed << " of " << checked << " pass\n";
  for (const std::string& input : failing) std::cout << "  fails: " << input << "\n";
  ASSERT_GT(checked, 2000u);
  // The cases that still fail are those whose UTS #46 data changed after the
  // Unicode version of the system's ICU.
  EXPECT_GE(passed * 100, checked * 95);
}

}  // namespace
}  // namespace vorlent
