// The grammar of the query language, declared to PEGTL so that each rule reads
// like its definition: `a ~ b` is seq<a, b>, `a | b` is sor<a, b>, `a?` opt,
// `a*` star, `a+` plus, `!a` not_<a>. What a rule does beyond matching
// (making nodes, recording failed attempts, the nesting limit) lives in the
// control class of vl_parser.cpp and is steered by each rule's id and kind.
#pragma once

#include <tao/pegtl.hpp>

#include "parsing/utf8_scan.hpp"
#include "vorlent/parsing.hpp"

namespace vorlent::grammar {

namespace pegtl = tao::pegtl;
using pegtl::one;
using pegtl::opt;
using pegtl::plus;
using pegtl::seq;
using pegtl::sor;
using pegtl::star;
using pegtl::string;

// normal: makes a node; atomic: makes a node, nothing inside it makes nodes or
// records attempts; silent: makes no node and records nothing.
enum class RuleKind { normal, atomic, silent };

template <Rule Id, RuleKind Kind, class Body>
struct named : Body {
  static constexpr Rule id = Id;
  static constexpr RuleKind kind = Kind;
};
template <Rule Id, class Body>
using normal = named<Id, RuleKind::normal, Body>;
template <Rule Id, class Body>
using atomic = named<Id, RuleKind::atomic, Body>;
template <Rule Id, class Body>
using silent = named<Id, RuleKind::silent, Body>;

template <class R>
concept NamedRule = requires {
  R::id;
  R::kind;
};

// Negative lookahead. Unlike pegtl::not_at it tells the control class that it
// is inside a lookahead, which changes what gets recorded and stops nodes.
template <class R>
struct not_ {
  using rule_t = not_;
  using subs_t = pegtl::type_list<R>;

  template <pegtl::apply_mode, pegtl::rewind_mode, template <typename...> class Action,
            template <typename...> class Control, class ParseInput, class State>
  static bool match(ParseInput& in, State& state) {
    const auto rewind = in.template mark<pegtl::rewind_mode::required>();
    ++state.lookahead_depth;
    const bool matched =
        Control<R>::template match<pegtl::apply_mode::nothing, pegtl::rewind_mode::active, Action, Control>(in,
                                                                                                             state);
    --state.lookahead_depth;
    return !matched;
  }
};

// One Unicode scalar value. A byte that starts no valid UTF-8 sequence counts
// as one character, so malformed input still moves forward instead of
// stalling a repetition.
struct ANY {
  using rule_t = ANY;
  using subs_t = pegtl::empty_list;

  template <class ParseInput>
  static bool match(ParseInput& in) noexcept {
    if (in.empty()) return false;
    in.bump(utf8_char_length(std::string_view(in.current(), in.size())));
    return true;
  }
};

using START = pegtl::bof;
using NEWLINE = sor<one<'\n'>, string<'\r', '\n'>, one<'\r'>>;
using ALNUM = pegtl::ascii::alnum;
using DIGIT = pegtl::ascii::digit;

// Each rule of VORLENT_GRAMMAR_RULES is a type of the same name, defined below.
#define VORLENT_RULE_DECLARATION(name) struct name;
VORLENT_GRAMMAR_RULES(VORLENT_RULE_DECLARATION)
#undef VORLENT_RULE_DECLARATION

// `x ~ (hspace* ~ "," ~ hspace* ~ x)*`: one or more x separated by commas.
template <class Element>
using comma_list = seq<Element, star<star<hspace>, one<','>, star<hspace>, Element>>;

// clang-format off

// Lines and statements.
struct EOI                 : normal<Rule::EOI, pegtl::eof> {};
struct query               : normal<Rule::query, seq<START, star<line>, final_line, EOI>> {};
struct source_only         : normal<Rule::source_only, seq<START, star<hspace>, source_stmt, star<hspace>, opt<comment>, EOI>> {};
struct line                : silent<Rule::line, seq<star<hspace>, opt<statement>, star<hspace>, opt<comment>, plus<NEWLINE>>> {};
struct final_line          : silent<Rule::final_line, seq<star<hspace>, opt<statement>, star<hspace>, opt<comment>>> {};
struct statement           : normal<Rule::statement, sor<source_stmt, map_many_stmt, group_by_stmt, sort_by_stmt, filter_stmt, map_stmt>> {};
struct source_stmt         : normal<Rule::source_stmt, seq<TAO_PEGTL_ISTRING("SOURCE"), plus<hspace>, value_list>> {};
struct map_stmt            : normal<Rule::map_stmt, seq<TAO_PEGTL_ISTRING("MAP"), opt<star<hspace>, map_config>, plus<hspace>, map_item_list>> {};
struct filter_stmt         : normal<Rule::filter_stmt, seq<TAO_PEGTL_ISTRING("FILTER"), plus<hspace>, value_list>> {};
struct map_many_stmt       : normal<Rule::map_many_stmt, seq<TAO_PEGTL_ISTRING("MAP_MANY"), plus<hspace>, identifier,
                                                             opt<plus<hspace>, TAO_PEGTL_ISTRING("INCLUDE"), plus<hspace>, include_column_list>>> {};
struct group_by_stmt       : normal<Rule::group_by_stmt, seq<TAO_PEGTL_ISTRING("GROUP_BY"), plus<hspace>, group_key_list,
                                                             opt<plus<hspace>, TAO_PEGTL_ISTRING("MAP"), plus<hspace>, map_item_list>>> {};
struct sort_by_stmt        : normal<Rule::sort_by_stmt, seq<TAO_PEGTL_ISTRING("SORT_BY"), plus<hspace>, sort_key_list>> {};
struct value_list          : normal<Rule::value_list, comma_list<value>> {};
struct map_config          : normal<Rule::map_config, seq<one<'<'>, star<hspace>, json_object, star<hspace>, one<'>'>>> {};
struct map_item_list       : normal<Rule::map_item_list, comma_list<map_item>> {};
struct map_item            : normal<Rule::map_item, sor<all_columns, assignment, value>> {};
struct group_key_list      : normal<Rule::group_key_list, comma_list<identifier>> {};
struct include_column_list : normal<Rule::include_column_list, comma_list<identifier>> {};
struct sort_key_list       : normal<Rule::sort_key_list, comma_list<sort_key>> {};
struct sort_key            : normal<Rule::sort_key, seq<identifier, opt<plus<hspace>, sort_direction>>> {};
struct sort_direction      : atomic<Rule::sort_direction, seq<sor<TAO_PEGTL_ISTRING("ASC"), TAO_PEGTL_ISTRING("DESC")>, not_<sor<ALNUM, one<'_'>>>>> {};
struct assignment          : normal<Rule::assignment, seq<identifier, star<hspace>, one<'='>, star<hspace>, value>> {};
struct all_columns         : atomic<Rule::all_columns, one<'*'>> {};
struct comment             : silent<Rule::comment, seq<string<'-', '-'>, star<not_<NEWLINE>, ANY>>> {};
struct hspace              : silent<Rule::hspace, one<' ', '\t'>> {};

// Values and literals.
struct value                : normal<Rule::value, sor<function_call, json_object, json_array, quoted_string, bool_literal, number, identifier>> {};
struct function_call        : normal<Rule::function_call, seq<ident, star<hspace>, one<'('>, star<hspace>, opt<function_args>, star<hspace>, one<')'>>> {};
struct function_args        : normal<Rule::function_args, comma_list<value>> {};
struct json_object          : normal<Rule::json_object, seq<one<'{'>, star<hspace>, opt<comma_list<json_kv>>, star<hspace>, one<'}'>>> {};
struct json_kv              : normal<Rule::json_kv, seq<json_key, star<hspace>, one<':'>, star<hspace>, value>> {};
struct json_key             : normal<Rule::json_key, sor<ident, quoted_string>> {};
struct json_array           : normal<Rule::json_array, seq<one<'['>, star<hspace>, opt<comma_list<value>>, star<hspace>, one<']'>>> {};
struct bool_literal         : atomic<Rule::bool_literal, seq<sor<TAO_PEGTL_ISTRING("true"), TAO_PEGTL_ISTRING("false")>, not_<sor<ALNUM, one<'_'>>>>> {};
struct number               : atomic<Rule::number, seq<opt<one<'-'>>, plus<DIGIT>, opt<one<'.'>, plus<DIGIT>>>> {};
struct identifier           : atomic<Rule::identifier, seq<ident, star<one<'.'>, ident>>> {};
struct ident                : atomic<Rule::ident, sor<one<'$'>, plus<sor<ALNUM, one<'_'>>>>> {};
struct single_quoted_string : atomic<Rule::single_quoted_string, seq<one<'\''>, star<sor<string<'\\', '\''>, seq<not_<sor<one<'\''>, NEWLINE>>, ANY>>>, one<'\''>>> {};
struct double_quoted_string : atomic<Rule::double_quoted_string, seq<one<'"'>, star<sor<string<'\\', '"'>, seq<not_<sor<one<'"'>, NEWLINE>>, ANY>>>, one<'"'>>> {};
struct quoted_string        : silent<Rule::quoted_string, sor<single_quoted_string, double_quoted_string>> {};

// clang-format on

// Every rule, in the order of Rule; VlParser::parse looks start rules up here.
// vl_parser.cpp checks that each type's id is its own rule.
#define VORLENT_RULE_TYPE(name) , pegtl::type_list<name>
using AllRules = pegtl::type_list_concat_t<pegtl::type_list<> VORLENT_GRAMMAR_RULES(VORLENT_RULE_TYPE)>;
#undef VORLENT_RULE_TYPE

}  // namespace vorlent::grammar
