// What the index's full-text tables are asked for a keyword query: the
// MATCH text of its terms (each a quoted phrase), how the trigram table is
// asked for letters its tokenizer folds otherwise than the matcher (a
// phrase, or any of the trigrams of another folding), and the pieces of the
// terms that narrow the reading of stored texts. Every answer of a table
// is matched again by the query's own matcher.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/query/keyword.hpp"

namespace quarlo::query::index {

// The length rules of a question, which keep FTS5's time in bounds (it
// matches a phrase in a time that grows with the number of its tokens times
// the places of each):
// - a term, or a piece of one, is looked for by its first kMostPhraseChars
//   characters (the matcher then decides, and bm25 is that of this part);
// - a term for which more than kMostVariantTrigrams trigrams would be made
//   beside its phrase (repeats counted) is not asked of the trigram table.
inline constexpr std::size_t kMostPhraseChars = 128;
inline constexpr std::size_t kMostVariantTrigrams = 256;

// Whether `c` is a form of the letter i (i, I, U+0130, U+0131), which the
// matcher takes for one another and the trigram tokenizer does not.
bool is_letter_i(char32_t c);

// `term` up to its kMostPhraseChars-th character.
std::string phrase_part(const std::string& term);

// phrase_part() of each of `terms`, in order.
std::vector<std::string> phrase_parts(const std::vector<std::string>& terms);

// The MATCH phrases of `terms` for `table` ("sessions_fts" separates the
// ideographs first): each term in double quotes, inner quotes doubled.
std::vector<std::string> match_terms(const std::vector<std::string>& terms, std::string_view table);

// The MATCH text of `terms` for `table`: their phrases (see match_terms)
// joined by spaces, so a row must hold all.
std::string match_text(const std::vector<std::string>& terms, std::string_view table);

// How the trigram table is asked for one term.
struct TrigramTerm {
  // The term, its letters that the tokenizer folds in more than one way
  // written as the matcher folds them: its phrase finds every place where
  // the text's letters fold as the matcher's folding of the term's.
  std::string text;
  // The trigrams of the other places where the matcher finds the term: each
  // holds one letter of another folding, beside letters of the term's
  // classes in every folding. Sorted, without repeats.
  std::vector<std::string> variants;
  // The letters of another folding, each in UTF-8.
  std::vector<std::string> odd_letters;
};

// The trigram table's question for `term` (a term the table may answer:
// three or more characters, UTF-8, no NUL), or nothing when the tokenizer
// cannot be asked, gives a letter of the term's classes no trigram, or more
// than kMostVariantTrigrams trigrams would be made.
std::optional<TrigramTerm> trigram_term(const std::string& term);

// The trigram table's question for all of `terms` (each one the table may
// answer): the MATCH text and the letters of another folding. Without such
// letters the MATCH text is match_text() of the terms; else each term's
// phrase, or its phrase or any of its trigrams of another folding, joined
// by AND: bm25 sums over the phrases, and one that a row does not hold adds
// nothing, so rows without such letters rank as they would by the terms
// alone.
struct TrigramMatch {
  std::string text;
  std::vector<std::string> odd_letters;
};

// Nothing when a term has no question (see trigram_term).
std::optional<TrigramMatch> trigram_match(const std::vector<std::string>& terms);

// Pieces that every text holding the terms of `query` contains, and that
// the trigram table finds: the runs of at least three characters of a term
// that are neither whitespace (the matcher reads a run of it as one space)
// nor a form of the letter i, that the table stores as they are, and that
// the trigram tokenizer folds as the matcher does, each up to its
// kMostPhraseChars-th character. None when a term holds a NUL: only texts
// holding one can match it, and a text stored before NULs were escaped
// holds it as it is, where the tokenizer stops.
std::vector<std::string> trigram_pieces(const TextQuery& query);

}  // namespace quarlo::query::index
