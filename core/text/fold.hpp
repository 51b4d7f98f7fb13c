// Case-insensitive literal matching over Unicode scalar values. Every
// character folds to exactly one character (simple case folding), so a match
// found in folded form lies at the same character positions in the original
// text. Patterns have no size limit and nothing in them is special.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quarlo::text::fold {

// The character two matching characters share: i, I, U+0130 and U+0131 all
// give "i"; every other character its Unicode simple case folding (so U+212A
// KELVIN SIGN gives "k", while U+00DF stays itself and never matches "ss").
// Thread-safe; the table behind it is built once on first use.
char32_t simple_table(char32_t c);
inline char32_t simple(char32_t c) {
  if (c < 0x80) return c - U'A' < 26u ? c + 32 : c;
  return simple_table(c);
}

// No character from here on folds to another one, and none folds to one
// from here on.
inline constexpr char32_t kFoldedBelow = 0x1F000;

// Every character that folds to another one, as (folded, character), sorted.
// Built once on first use; thread-safe.
const std::vector<std::pair<char32_t, char32_t>>& folded_pairs();

// The characters that fold to `folded` (a folded character, such as
// simple() gives): `folded` itself first, then the others in code point
// order.
std::vector<char32_t> folding_class(char32_t folded);

// One literal pattern, matched as a stream: feed the characters of a text in
// order and it reports where the first match ends. Linear in the text length
// whatever the pattern (Knuth-Morris-Pratt over folded characters).
class Literal {
 public:
  // `term` is taken as UTF-8 (invalid bytes as U+FFFD). An empty term never
  // matches.
  explicit Literal(std::string_view term);

  // Number of characters of the pattern.
  std::size_t size() const { return folded_.size(); }

  // The matcher's position inside the pattern; a fresh matcher starts at 0.
  using State = std::uint32_t;

  // Advances `state` over the folded character `c` and returns true when a
  // match ends with it. After a match the state keeps matching later
  // occurrences (callers usually stop at the first).
  bool step(State& state, char32_t folded_c) const {
    if (folded_.empty()) return false;
    while (state > 0 && folded_c != folded_[state]) state = fallback_[state - 1];
    if (folded_c == folded_[state]) ++state;
    if (state < folded_.size()) return false;
    state = fallback_[state - 1];
    return true;
  }

 private:
  std::u32string folded_;
  std::vector<State> fallback_;
};

// The number of places in `text` where `term` matches, both taken as UTF-8
// (invalid bytes as U+FFFD) and compared character by character as
// simple() folds them, overlapping places counted; the counting stops once
// it reaches `most`. Nothing in either is special (whitespace is compared
// as it is). Linear in the text length; bytes that start no character of
// the first letter's folding class are skipped without being decoded. 0 for
// an empty term.
std::size_t count_places(std::string_view text, std::string_view term, std::size_t most);

}  // namespace quarlo::text::fold
