// The bookkeeping behind syntax errors: the furthest position at which a rule
// attempt failed and the rules attempted there.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "vorlent/parsing.hpp"

namespace vorlent {

struct AttemptLog {
  std::size_t attempt_position = 0;
  std::vector<Rule> expected;    // recorded outside a negative lookahead
  std::vector<Rule> unexpected;  // recorded inside one

  // What the lists held at a rule's start position when the rule began.
  struct Mark {
    std::size_t count = 0;
    std::size_t expected = 0;
    std::size_t unexpected = 0;
  };

  std::size_t count_at(std::size_t position) const noexcept {
    return position == attempt_position ? expected.size() + unexpected.size() : 0;
  }

  Mark mark(std::size_t position) const noexcept {
    if (position != attempt_position) return {};
    return {expected.size() + unexpected.size(), expected.size(), unexpected.size()};
  }

  // Records the attempt of `rule` that began at `start`. A rule that failed
  // without getting past its start replaces what its sub-attempts recorded
  // there, unless exactly one was recorded: that one is more precise. A
  // failure further into the text always wins.
  void record(Rule rule, std::size_t start, Mark before, bool in_negative_lookahead) {
    if (count_at(start) == before.count + 1) return;
    if (start == attempt_position) {
      expected.resize(before.expected);
      unexpected.resize(before.unexpected);
    }
    if (start > attempt_position) {
      expected.clear();
      unexpected.clear();
      attempt_position = start;
    }
    if (start == attempt_position) (in_negative_lookahead ? unexpected : expected).push_back(rule);
  }
};

// A syntax error at `position` of `text` with its line, column and displayed
// line filled in; the rule lists and the message are left to the caller.
SyntaxError syntax_error_at(std::string_view text, std::size_t position);

}  // namespace vorlent
