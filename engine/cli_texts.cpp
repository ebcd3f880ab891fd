/*
 * Turns the constant subcommand table and the caller's arguments into text; nothing here writes to
 * a stream. Listings gather their entries first, since the column of the descriptions depends on
 * the widest entry, and each help text is trimmed at its end. Usage lines are built without the
 * "Usage: " label, which help and error texts add themselves. Tips take two steps: similar names
 * are picked by edit distance or as a prefix, then joined into a line for the error text.
 */
#include <algorithm>

#include "cli_definition.hpp"
#include "vorlent/ascii.hpp"

namespace vorlent::engine::cli {
namespace {

constexpr std::string_view kAbout = "Vorlent JSON query engine";
constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

// One line of a help listing. `flag` is "-h, " for options with a short form,
// four blanks for options without one and empty for subcommands, so that all
// long forms line up.
struct ListingEntry {
  std::string_view flag;
  std::string body;
  std::string description;
};

// Descriptions start two blanks after the widest body; the padding is written
// even when the description is empty.
void append_listing(std::string& out, std::span<const ListingEntry> entries) {
  // The flag is not part of the width, so the entries of one listing need flags of equal length to
  // line up. For `stream` the widest body is "--batch-size <BATCH_SIZE>" with 25 characters;
  // "--help" has 6 and gets 25 - 6 + 2 = 21 blanks.
  std::size_t width = 0;
  for (const auto& entry : entries) width = std::max(width, entry.body.size());
  for (const auto& entry : entries) {
    out += "  ";
    out += entry.flag;
    out += entry.body;
    out.append(width - entry.body.size() + 2, ' ');
    out += entry.description;
    out += '\n';
  }
}

// The whole text ends in exactly one line feed, with no trailing blanks.
std::string finish_help(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n')) text.pop_back();
  // Only the end of the text is trimmed: an inner line with an empty description keeps its
  // padding. An empty text becomes a single line feed.
  text += '\n';
  return text;
}

std::string options_listing(const SubcommandSpec& subcommand) {
  std::vector<ListingEntry> entries;
  for (const auto& option : subcommand.options) {
    std::string description;
    if (!option.default_text.empty()) description = "[default: " + std::string(option.default_text) + "]";
    entries.push_back({"    ", option_with_value(option), std::move(description)});
  }
  // Help is not in the option table, so it is added by hand, after the table's own options.
  entries.push_back({"-h, ", "--help", "Print help"});
  std::string out = "Options:\n";
  append_listing(out, entries);
  return out;
}

// Optimal string alignment distance: edits plus swaps of neighbours, so
// "qeury" is one step from "query".
std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i characters of `a` and the first j of `b`; the
  // extra row and column stand for the empty prefix, which costs one edit per character.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap resumes from before both pairs, and the index checks keep i - 2 and j - 2 from
      // wrapping. For "qeury" and "query" at i = j = 3 it gives d[1][1] + 1 = 1, where two
      // replacements would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

// Names match exactly, case included. "help" is not in the table and yields null just like an
// unknown name, so a caller has to tell the two apart.
const SubcommandSpec* find_subcommand(std::string_view name) {
  for (const auto& subcommand : kSubcommands)
    if (subcommand.name == name) return &subcommand;
  return nullptr;
}

std::vector<std::string_view> subcommand_names() {
  std::vector<std::string_view> names;
  for (const auto& subcommand : kSubcommands) names.push_back(subcommand.name);
  names.push_back(kHelpSubcommand);
  return names;
}

std::string option_with_value(const OptionSpec& option) {
  return "--" + std::string(option.long_name) + " <" + std::string(option.value_name) + ">";
}

std::string top_level_help(std::string_view program) {
  std::string out(kAbout);
  out += "\n\nUsage: " + full_usage(nullptr, program) + "\n\nCommands:\n";
  std::vector<ListingEntry> commands;
  for (const auto& subcommand : kSubcommands) commands.push_back({"", std::string(subcommand.name), ""});
  commands.push_back({"", std::string(kHelpSubcommand), std::string(kHelpAbout)});
  append_listing(out, commands);
  out += "\nOptions:\n";
  append_listing(out, std::array{ListingEntry{"-h, ", "--help", "Print help"}});
  return finish_help(std::move(out));
}

std::string subcommand_help(const SubcommandSpec& subcommand, std::string_view program) {
  return finish_help("Usage: " + full_usage(&subcommand, program) + "\n\n" + options_listing(subcommand));
}

std::string help_subcommand_help(std::string_view program) {
  std::string out(kHelpAbout);
  out += "\n\nUsage: " + help_subcommand_usage(program) + "\n\nArguments:\n";
  append_listing(out, std::array{ListingEntry{"", "[COMMAND]", "The subcommand whose help to print"}});
  return finish_help(std::move(out));
}

std::string full_usage(const SubcommandSpec* subcommand, std::string_view program) {
  std::string out(program);
  if (subcommand == nullptr) return out + " <COMMAND>";
  out += " " + std::string(subcommand->name) + " [OPTIONS]";
  for (const auto& option : subcommand->options)
    if (option.required) out += " " + option_with_value(option);
  return out;
}

std::string required_usage(const SubcommandSpec& subcommand, std::string_view program) {
  std::string out = std::string(program) + " " + std::string(subcommand.name);
  for (const auto& option : subcommand.options)
    if (option.required) out += " " + option_with_value(option);
  return out;
}

std::string help_subcommand_usage(std::string_view program) {
  return std::string(program) + " " + std::string(kHelpSubcommand) + " [COMMAND]";
}

std::string render_usage_error(const UsageError& error) {
  std::string out = "error: " + error.message;
  if (!error.tips.empty()) {
    out += "\n";
    for (const auto& tip : error.tips) out += "\n" + tip;
  }
  if (error.usage) out += "\n\nUsage: " + *error.usage;
  out += "\n\nFor more information, try '--help'.\n";
  return out;
}

std::vector<std::string_view> similar_names(std::string_view word, std::span<const std::string_view> candidates) {
  std::string folded = to_ascii_lower(word);
  std::vector<std::string_view> similar;
  for (auto candidate : candidates) {
    // Names of five or more characters allow two edits, shorter ones a single edit: "stream" 2,
    // "help" 1.
    std::size_t allowed = candidate.size() >= 5 ? 2 : 1;
    // Length alone rules out far-off words before the quadratic distance.
    bool typo = folded.size() <= candidate.size() + allowed && edit_distance(folded, candidate) <= allowed;
    // A prefix counts however much is missing: "str" finds "stream" though it is 3 edits away. The
    // minimum of three characters keeps an empty word, a prefix of everything, from matching.
    bool abbreviation = folded.size() >= 3 && candidate.starts_with(folded);
    if (typo || abbreviation) similar.push_back(candidate);
  }
  return similar;
}

std::vector<std::string> tip_lines(std::string_view kind, std::span<const std::string_view> names) {
  if (names.empty()) return {};
  std::string line = "  tip: ";
  if (names.size() == 1)
    line += "a similar " + std::string(kind) + " exists: ";
  else
    line += "some similar " + std::string(kind) + "s exist: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) line += ", ";
    line += "'" + std::string(names[i]) + "'";
  }
  // All names share one line, so the result has at most one element.
  return {line};
}

}  // namespace vorlent::engine::cli
