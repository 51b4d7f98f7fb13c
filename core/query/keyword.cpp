/*
 * Finds case-folded keyword terms by streaming each text one normalised character at a time. The
 * constructor turns the keyword into terms and one pattern per term. find() feeds folded
 * characters to those patterns, holding their match states itself, and notes the character index
 * where the first term ends. cut_snippet() walks the chosen text again through the same
 * for_each_normalized(), so both passes number characters alike and the marks land on the match.
 * has_evidence() uses that stream too, but stops at the first term that matches.
 */
#include "core/query/keyword.hpp"

#include <algorithm>
#include <array>
#include <numeric>
#include <unordered_set>

#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::query::keyword {

namespace {

// Decodes the character at `pos` (invalid bytes as U+FFFD) and advances.
inline char32_t next_char(std::string_view text, std::size_t& pos) {
  // Without the unsigned cast, bytes from 0x80 up would be negative where char is signed and pass
  // the ASCII test.
  auto b = static_cast<unsigned char>(text[pos]);
  if (b < 0x80) {
    ++pos;
    return b;
  }
  return quarlo::text::utf8::next(text, pos);
}

}  // namespace

bool is_space(char32_t c) { return quarlo::text::is_space_or_separator(c); }

// Calls `visit(c)` for each character of normalize(text), in order, until it
// returns false. Invalid bytes arrive as U+FFFD.
template <class Visit>
void for_each_normalized(std::string_view text, Visit&& visit) {
  bool started = false;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c = next_char(text, pos);
    if (quarlo::text::is_space_or_separator(c)) {
      // A space is owed only after a first character and delivered only when another follows, so "
      // a  b " is visited as a, space, b.
      pending_space = started;
      continue;
    }
    if (pending_space) {
      pending_space = false;
      if (!visit(U' ')) return;
    }
    started = true;
    if (!visit(c)) return;
  }
}

std::string normalize(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    if (quarlo::text::is_space_or_separator(next_char(text, pos))) {
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    // Copies the source bytes, not the decoded character, so invalid bytes survive here although
    // the visitor above receives U+FFFD.
    out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace quarlo::query::keyword

namespace quarlo {
namespace {

using quarlo::text::fold::Literal;
using query::keyword::for_each_normalized;
using query::keyword::kSnippetContext;

// Terms matched together in one pass over a text; a group whose term is
// found nowhere ends the search before later groups are tried.
constexpr std::size_t kTermsPerPass = 8;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The snippet around the characters [start, end] of normalize(text).
std::string cut_snippet(std::string_view text, std::size_t start, std::size_t end) {
  // Clamped at zero because the subtraction is unsigned: start 60 gives from 12, start 10 gives 0.
  std::size_t from = start > kSnippetContext ? start - kSnippetContext : 0;
  std::size_t to = end + kSnippetContext;  // last character kept
  std::string out;
  if (from > 0) out += "...";
  bool more = false;
  std::size_t index = 0;
  for_each_normalized(text, [&](char32_t c) {
    if (index > to) {
      more = true;
      return false;
    }
    // Opening before the character and closing after it encloses even a one-character match, where
    // start equals end.
    if (index == start) out += "**";
    if (index >= from) quarlo::text::utf8::append(out, c);
    if (index == end) out += "**";
    ++index;
    return true;
  });
  if (more) out += "...";
  return out;
}

}  // namespace

TextQuery::TextQuery(std::string_view keyword, bool split) : split_(split) {
  std::string normalized = query::keyword::normalize(keyword);
  if (normalized.empty()) return;
  if (!split) {
    terms_.push_back(std::move(normalized));
  } else {
    // These views point into normalized, which must stay unchanged during the loop; terms_
    // receives its own copies.
    std::unordered_set<std::string_view> seen;
    std::string_view rest = normalized;
    while (!rest.empty()) {
      std::size_t cut = rest.find(' ');
      std::string_view word = rest.substr(0, cut);
      if (seen.insert(word).second) terms_.emplace_back(word);
      rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
  }
  patterns_.reserve(terms_.size());
  for (const auto& term : terms_) patterns_.emplace_back(term);
}

std::optional<TextMatch> TextQuery::find(std::span<const std::string_view> texts) const {
  if (terms_.empty()) return std::nullopt;
  std::vector<std::size_t> counts(texts.size(), 0);
  std::vector<std::size_t> first_end(texts.size(), kNone);  // first term's match end
  for (std::size_t group = 0; group < patterns_.size(); group += kTermsPerPass) {
    const std::size_t size = std::min(patterns_.size() - group, kTermsPerPass);
    const Literal* patterns = patterns_.data() + group;
    std::array<bool, kTermsPerPass> found_anywhere{};
    for (std::size_t t = 0; t < texts.size(); ++t) {
      // Fresh states for each text keep a match from running on from one text into the next.
      std::array<Literal::State, kTermsPerPass> states{};
      std::array<bool, kTermsPerPass> matched{};
      std::size_t remaining = size;
      std::size_t index = 0;
      for_each_normalized(texts[t], [&](char32_t c) {
        char32_t folded = quarlo::text::fold::simple(c);
        for (std::size_t k = 0; k < size; ++k) {
          // A matched pattern is stepped no further, so remaining drops once per term and
          // first_end keeps the leftmost match.
          if (matched[k] || !patterns[k].step(states[k], folded)) continue;
          matched[k] = true;
          --remaining;
          if (group + k == 0) first_end[t] = index;
        }
        ++index;
        return remaining > 0;
      });
      counts[t] += size - remaining;
      for (std::size_t k = 0; k < size; ++k) found_anywhere[k] = found_anywhere[k] || matched[k];
    }
    for (std::size_t k = 0; k < size; ++k) {
      if (!found_anywhere[k]) return std::nullopt;
    }
  }

  std::vector<std::size_t> order(texts.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(order,
                           [&](std::size_t a, std::size_t b) { return counts[a] > counts[b]; });
  for (std::size_t t : order) {
    // The text with the most terms may lack the first one: terms beta, alpha, gamma over "alpha
    // gamma" and "beta" count 2 and 1, yet the snippet comes from the second.
    if (first_end[t] == kNone) continue;
    // The end index is inclusive: in "Fix login" the match ends at 8 and has 5 characters, so it
    // starts at 8 + 1 - 5 = 4.
    std::size_t start = first_end[t] + 1 - patterns_.front().size();
    return TextMatch{cut_snippet(texts[t], start, first_end[t]), counts[0] == terms_.size()};
  }
  return std::nullopt;  // unreachable: the first term matched somewhere
}

bool TextQuery::has_evidence(std::string_view text) const {
  if (terms_.empty()) return false;
  std::string cleaned;
  cleaned.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    // A bytewise scan is enough because an asterisk byte never occurs inside a multi-byte UTF-8
    // character. Pairs are taken from the left, so "***" leaves one asterisk.
    if (text.compare(pos, 2, "**") == 0) {
      pos += 2;
      continue;
    }
    cleaned.push_back(text[pos++]);
  }
  std::vector<Literal::State> states(patterns_.size(), 0);
  bool hit = false;
  for_each_normalized(cleaned, [&](char32_t c) {
    char32_t folded = quarlo::text::fold::simple(c);
    for (std::size_t k = 0; k < patterns_.size(); ++k) {
      if (patterns_[k].step(states[k], folded)) hit = true;
    }
    return !hit;
  });
  return hit;
}

}  // namespace quarlo
