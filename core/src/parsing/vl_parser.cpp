// Runs the grammar: builds the node tree, records failed attempts for the
// syntax error and enforces the value nesting limit.
#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <utility>

#include "parsing/attempt_log.hpp"
#include "parsing/grammar.hpp"

namespace vorlent {
namespace {

namespace pegtl = tao::pegtl;
using grammar::RuleKind;

// A node that matched, kept flat in post-order while matching goes on: its
// children are the `child_count` subtrees that end right before it. Failed
// attempts then cost a truncation, and the node objects are built once, for
// the nodes that survive.
struct NodeMark {
  // Offsets are bytes into MatchState::text, and `end` is one past the last byte.
  std::size_t start;
  std::size_t end;
  std::uint32_t child_count;
  Rule rule;
};

struct MatchState {
  std::string_view text;
  AttemptLog log;
  std::vector<NodeMark> marks;
  std::size_t pending_subtrees = 0;  // finished subtrees no node has adopted yet
  // While this is above zero, named rules neither create nodes nor enter the log, so an atomic
  // rule appears as one unit.
  std::size_t atomic_depth = 0;
  std::size_t lookahead_depth = 0;
  // The number of Rule::value matches currently open, which is compared with kValueNestingLimit.
  std::size_t value_depth = 0;
  // Never reset during a parse; failed_parse reads it to choose the error message.
  bool nesting_limit_reached = false;
};

// Hooks into the matching of each grammar rule. Named rules get the bookkeeping of match_named;
// the others go straight to PEGTL, but with this same Control, so that named rules nested inside
// them are still seen.
template <class R>
struct Control : pegtl::normal<R> {
  template <pegtl::apply_mode A, pegtl::rewind_mode M, template <typename...> class Action,
            template <typename...> class, class ParseInput>
  static bool match(ParseInput& in, MatchState& state) {
    if constexpr (grammar::NamedRule<R>) {
      return match_named<A, M, Action>(in, state);
    } else {
      return pegtl::match<R, A, M, Action, Control>(in, state);
    }
  }

 private:
  template <pegtl::apply_mode A, pegtl::rewind_mode M, template <typename...> class Action, class ParseInput>
  static bool match_named(ParseInput& in, MatchState& state) {
    // Once the limit is reached every rule fails at once, so the parse
    // unwinds without trying alternatives or recording anything more.
    if (state.nesting_limit_reached) return false;
    if constexpr (R::id == Rule::value) {
      // The test comes before the increment, so exactly kValueNestingLimit values may be open at
      // once. With a limit of 3, the fourth nested value sets the flag. Returning here needs no
      // decrement, since nothing was added yet.
      if (state.value_depth == kValueNestingLimit) {
        state.nesting_limit_reached = true;
        return false;
      }
      ++state.value_depth;
    }

    const std::size_t start = static_cast<std::size_t>(in.current() - state.text.data());
    // Both flags are computed before atomic_depth is raised below, so an atomic rule is itself
    // recorded and given a node while the rules inside it are not.
    const bool records = R::kind != RuleKind::silent && state.atomic_depth == 0;
    const bool makes_node = records && state.lookahead_depth == 0;
    const AttemptLog::Mark mark = records ? state.log.mark(start) : AttemptLog::Mark{};
    // These two values are the state to return to if the rule fails, and they also tell which
    // subtrees were finished inside it.
    const std::size_t first_mark = state.marks.size();
    const std::size_t first_subtree = state.pending_subtrees;

    if constexpr (R::kind == RuleKind::atomic) ++state.atomic_depth;
    const bool matched = pegtl::match<R, A, M, Action, Control>(in, state);
    if constexpr (R::kind == RuleKind::atomic) --state.atomic_depth;
    if constexpr (R::id == Rule::value) --state.value_depth;
    // The counters are restored first, so they stay balanced on this path too. The check also
    // overrides a match: an optional part or an alternative that absorbed the inner failure must
    // not let the parse carry on.
    if (state.nesting_limit_reached) return false;

    if (!matched) {
      // Nested rules may have matched before this one failed. Their marks are dropped, or a later
      // node would adopt children from an abandoned attempt.
      state.marks.erase(state.marks.begin() + static_cast<std::ptrdiff_t>(first_mark), state.marks.end());
      state.pending_subtrees = first_subtree;
    } else if (makes_node) {
      const auto end = static_cast<std::size_t>(in.current() - state.text.data());
      // The node adopts the subtrees finished since it started and then counts as one itself. With
      // 2 pending at the start and 5 now, it takes 3 children and leaves 3 pending. A matching
      // rule that makes no node leaves its subtrees pending for the nearest enclosing node.
      const auto child_count = static_cast<std::uint32_t>(state.pending_subtrees - first_subtree);
      state.marks.push_back({start, end, child_count, R::id});
      state.pending_subtrees = first_subtree + 1;
    }
    const bool in_lookahead = state.lookahead_depth > 0;
    // Outside a lookahead the failures are logged; inside one it is the matches.
    if (records && matched == in_lookahead) state.log.record(R::id, start, mark, in_lookahead);
    return matched;
  }
};

template <class R>
bool match_start_rule(std::string_view text, MatchState& state) {
  // The input runs over the same bytes as state.text, which match_named needs to turn pointers
  // into offsets. Lazy tracking keeps no line or column while matching; syntax_error_at works them
  // out only when a parse fails.
  pegtl::memory_input<pegtl::tracking_mode::lazy> in(text.data(), text.data() + text.size(), "");
  return Control<R>::template match<pegtl::apply_mode::nothing, pegtl::rewind_mode::required, pegtl::nothing,
                                    Control>(in, state);
}

using StartFunction = bool (*)(std::string_view, MatchState&);

template <class... Rules>
constexpr bool listed_in_rule_order(pegtl::type_list<Rules...>) {
  std::size_t index = 0;
  return sizeof...(Rules) == kRuleCount && ((static_cast<std::size_t>(Rules::id) == index++) && ...);
}
static_assert(listed_in_rule_order(grammar::AllRules{}), "each grammar rule type must carry its own Rule as its id");

template <class... Rules>
constexpr std::array<StartFunction, sizeof...(Rules)> start_functions(pegtl::type_list<Rules...>) {
  return {&match_start_rule<Rules>...};
}

// Indexed by the numeric value of Rule. The assertion above guarantees that entry i starts the
// rule whose id is i.
constexpr auto kStartFunctions = start_functions(grammar::AllRules{});

// The node objects of the marks, without recursion: each node takes the
// last `child_count` finished nodes as its children.
std::vector<SyntaxNode> build_nodes(const MatchState& state) {
  std::vector<SyntaxNode> finished;
  for (const NodeMark& mark : state.marks) {
    SyntaxNode node{mark.rule, mark.start, mark.end, state.text.substr(mark.start, mark.end - mark.start), {}};
    // Post-order puts a node's children at the end of `finished`. For marks A and B without
    // children and then C with child_count 2, the list grows to A, B; C then moves both into
    // itself and replaces them, leaving only C.
    const auto first = finished.end() - static_cast<std::ptrdiff_t>(mark.child_count);
    node.children.assign(std::make_move_iterator(first), std::make_move_iterator(finished.end()));
    finished.erase(first, finished.end());
    finished.push_back(std::move(node));
  }
  return finished;
}

SyntaxError failed_parse(const MatchState& state) {
  SyntaxError error = syntax_error_at(state.text, state.log.attempt_position);
  // An explicit message takes precedence over the rule lists when the error is rendered, so the
  // lists are not filled in here.
  if (state.nesting_limit_reached) {
    error.message = "call limit reached";
    return error;
  }
  // The same rule can be logged several times at one position. Sorting puts the names in the order
  // of Rule, whatever order they were tried in, and makes duplicates adjacent, as std::unique
  // requires.
  const auto sorted_unique = [](std::vector<Rule> rules) {
    std::sort(rules.begin(), rules.end());
    rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
    return rules;
  };
  error.expected = sorted_unique(state.log.expected);
  error.unexpected = sorted_unique(state.log.unexpected);
  return error;
}

}  // namespace

std::string_view rule_name(Rule rule) noexcept {
  // In the order of Rule.
#define VORLENT_RULE_NAME(name) #name,
  static constexpr std::array<std::string_view, kRuleCount> kNames = {VORLENT_GRAMMAR_RULES(VORLENT_RULE_NAME)};
#undef VORLENT_RULE_NAME

  // A value outside the enumeration gets a fallback name instead of an out-of-bounds read.
  const auto index = static_cast<std::size_t>(rule);
  return index < kNames.size() ? kNames[index] : std::string_view("unknown rule");
}

std::expected<std::vector<SyntaxNode>, SyntaxError> VlParser::parse(Rule start, std::string_view text) {
  MatchState state;
  state.text = text;
  const auto index = static_cast<std::size_t>(start);
  // A start rule outside the table is reported as a syntax error before any matching takes place.
  if (index >= kStartFunctions.size()) return std::unexpected(failed_parse(state));
  if (!kStartFunctions[index](text, state)) return std::unexpected(failed_parse(state));
  // Nodes are built only after the start rule has matched, so a failed parse never pays for them.
  return build_nodes(state);
}

}  // namespace vorlent
