// Whether SQLite's trigram tokenizer folds the letters of a term as the
// keyword matcher does. The matcher folds many letters the tokenizer leaves
// alone (Georgian capitals, Cherokee, U+1C80 beside the Cyrillic в, ...), and
// the set depends on the SQLite in use, so the tokenizer itself is asked.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace quarlo::query::index {

// True when, for every character of `term`, SQLite's trigram tokenizer folds
// every character that the matcher takes for it (its whole simple case
// folding class, i, I, U+0130 and U+0131 being one class) to one and the
// same character: then every place where the matcher finds the term in a
// text holds the term's trigrams for the tokenizer too. False for a term
// holding a NUL, and when the tokenizer cannot be asked. The answer for each
// folding class is asked once per process, of the tokenizer of a private
// in-memory database, and kept; thread-safe. Memory that runs out while the
// tokenizer is asked throws std::bad_alloc, and nothing is kept: it never
// reads as a tokenizer that cannot be asked.
bool trigram_folds_as_matcher(std::string_view term);

// For every character of `term`, in order, the ways SQLite's trigram
// tokenizer folds the characters the matcher takes for it (its simple case
// folding class), each given by a member of the class that the tokenizer
// folds that way: first the matcher's folding of the character itself, then
// one member for each other way, in code point order. A character whose
// class the tokenizer folds to one character has one. Nothing for a term
// holding a NUL, when the tokenizer gives some member no trigram, or when
// it cannot be asked. Asked and kept, and memory that runs out thrown, as
// trigram_folds_as_matcher does.
std::optional<std::vector<std::vector<char32_t>>> trigram_spellings(std::string_view term);

// Whether SQLite's trigram tokenizer reports the place of every token of
// `text` right: false when `text` holds a character that the tokenizer folds
// to one of another length in UTF-8 (such as U+017F or U+212A, where the
// token's end is counted on the folded text) or gives no trigram, or bytes
// that are not UTF-8, and when the tokenizer cannot be asked. Every character's folding is asked
// once per process; thread-safe. Memory that runs out while it is asked
// throws std::bad_alloc, and the next call asks again.
bool trigram_offsets_exact(std::string_view text);

}  // namespace quarlo::query::index
