// Keyword matching for the session filter and the index search: whitespace
// normalising, and the literal, case-insensitive keyword matcher with its
// snippets.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/fold.hpp"

namespace quarlo::query::keyword {

// Query whitespace: Unicode White_Space plus U+001C..U+001F.
bool is_space(char32_t c);

// The text split at every query-whitespace character, empty pieces dropped,
// the rest joined by one space. Bytes that are not valid UTF-8 are kept as
// they are.
std::string normalize(std::string_view text);

// Characters of context kept on each side of a match in a snippet.
inline constexpr std::size_t kSnippetContext = 48;

}  // namespace quarlo::query::keyword

namespace quarlo {

// A successful TextQuery::find.
struct TextMatch {
  // Up to 48 characters before and after the match, the match between "**"
  // marks, "..." on a side where more was left out.
  std::string snippet;
  // True when the first of the given texts alone holds every term.
  bool first_text = false;
};

// The keyword matcher: literal, case-insensitive (simple case folding, with
// i, I, U+0130 and U+0131 as one letter), insensitive to whitespace runs.
// Immutable after construction; safe to share between threads.
class TextQuery {
 public:
  // The keyword is normalised; with `split` every distinct word (exact
  // comparison) is a term, in order of first appearance; otherwise the whole
  // normalised keyword is one term. A blank keyword gives no terms. Never
  // fails, whatever the keyword's length.
  TextQuery(std::string_view keyword, bool split);

  const std::vector<std::string>& terms() const { return terms_; }
  bool split() const { return split_; }
  bool empty() const { return terms_.empty(); }

  // Nothing when there are no terms or some term matches in none of the
  // texts (terms may be spread over texts). Otherwise the snippet around the
  // leftmost match of the first term in the first text that holds the most
  // terms (ties: the earlier text), cut from the normalised text and counted
  // in Unicode scalar values.
  std::optional<TextMatch> find(std::span<const std::string_view> texts) const;
  std::optional<TextMatch> find(std::initializer_list<std::string_view> texts) const {
    return find(std::span<const std::string_view>(texts.begin(), texts.size()));
  }

  // True when some term matches `text` after every "**" is removed from it
  // and it is normalised; false without terms.
  bool has_evidence(std::string_view text) const;

 private:
  std::vector<std::string> terms_;
  std::vector<quarlo::text::fold::Literal> patterns_;
  bool split_ = false;
};

}  // namespace quarlo
