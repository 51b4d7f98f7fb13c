// Whether SQLite's trigram tokenizer folds the letters of a term as the
// keyword matcher does. The matcher folds many letters the tokenizer leaves
// alone (Georgian capitals, Cherokee, U+1C80 beside the Cyrillic в, ...), and
// the set depends on the SQLite in use, so the tokenizer itself is asked.
#pragma once

#include <string_view>

namespace quarlo::query::index {

// True when, for every character of `term`, SQLite's trigram tokenizer folds
// every character that the matcher takes for it (its whole simple case
// folding class, i, I, U+0130 and U+0131 being one class) to one and the
// same character: then every place where the matcher finds the term in a
// text holds the term's trigrams for the tokenizer too. False for a term
// holding a NUL, and when the tokenizer cannot be asked. The answer for each
// folding class is asked once per process, of the tokenizer of a private
// in-memory database, and kept; thread-safe.
bool trigram_folds_as_matcher(std::string_view term);

}  // namespace quarlo::query::index
