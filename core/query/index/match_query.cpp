/*
 * Turns the terms of a keyword query into text for FTS5's MATCH, quoting each so that operators
 * and punctuation in it are not read as query syntax. For the trigram table, trigram_match() asks
 * trigram_term() about each term and uses the plain match_text() when no letter has a second
 * folding; otherwise it writes each phrase with its alternatives. trigram_pieces() takes a
 * separate path and cuts terms into runs. The functions share no state, and the match functions do
 * not shorten a term: a caller wanting the length limit applies phrase_parts() beforehand.
 */
#include "core/query/index/match_query.hpp"

#include <algorithm>

#include "core/query/index/store.hpp"
#include "core/query/index/stored_text.hpp"
#include "core/query/index/trigram_fold.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::query::index {
namespace {

// `term` in double quotes, inner quotes doubled.
std::string phrase(std::string_view term) {
  std::string out = "\"";
  for (char c : term) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

bool is_letter_i(char32_t c) { return c == 'i' || c == 'I' || c == 0x130 || c == 0x131; }

std::string phrase_part(const std::string& term) {
  std::size_t pos = 0;
  for (std::size_t chars = 0; pos < term.size() && chars < kMostPhraseChars; ++chars) {
    pos += quarlo::text::utf8::decode(term, pos).length;
  }
  return term.substr(0, pos);
}

std::vector<std::string> phrase_parts(const std::vector<std::string>& terms) {
  std::vector<std::string> parts;
  parts.reserve(terms.size());
  for (const auto& term : terms) parts.push_back(phrase_part(term));
  return parts;
}

std::optional<TrigramTerm> trigram_term(const std::string& term) {
  auto spellings = trigram_spellings(term);
  if (!spellings) return std::nullopt;
  TrigramTerm out{term, {}, {}};
  const auto& ways = *spellings;
  if (std::ranges::all_of(ways, [](const auto& w) { return w.size() == 1; })) return out;
  const std::size_t n = ways.size();
  // The sizes are unsigned, so n - 3 below would wrap round for a shorter term.
  if (n < 3) return std::nullopt;
  out.text.clear();
  std::size_t pos = 0;
  for (const auto& w : ways) {
    const std::size_t start = pos;
    quarlo::text::utf8::next(term, pos);
    if (w.size() > 1) {
      quarlo::text::utf8::append(out.text, w.front());
    } else {
      out.text.append(term, start, pos - start);
    }
  }
  // A place where the text holds a letter of another folding for letter j
  // holds the trigram of the three letters from s on, one of them j's.
  for (std::size_t j = 0; j < n; ++j) {
    // The window starts at j but must not run past the end: with n = 5, letters 0 to 2 start at 0
    // to 2, and letters 3 and 4 both use the window at 2.
    const std::size_t s = std::min(j, n - 3);
    for (std::size_t v = 1; v < ways[j].size(); ++v) {
      std::string letter;
      quarlo::text::utf8::append(letter, ways[j][v]);
      out.odd_letters.push_back(letter);
      // Letter j is fixed to spelling v and counts as one choice; with 2, 1 and 3 spellings and j
      // the first, that makes 1 * 1 * 3 = 3 trigrams.
      auto choices = [&](std::size_t k) { return k == j ? std::size_t{1} : ways[k].size(); };
      const std::size_t count = choices(s) * choices(s + 1) * choices(s + 2);
      if (out.variants.size() + count > kMostVariantTrigrams) return std::nullopt;
      for (std::size_t c = 0; c < count; ++c) {
        std::string trigram;
        // c is read as a number with one digit for each free letter: with 2 and 3 spellings, c = 3
        // gives 3 % 2 = 1 for the first and 3 / 2 = 1 for the second.
        std::size_t rest = c;
        for (std::size_t k = s; k < s + 3; ++k) {
          char32_t letter_k = ways[j][v];
          if (k != j) {
            letter_k = ways[k][rest % ways[k].size()];
            rest /= ways[k].size();
          }
          quarlo::text::utf8::append(trigram, letter_k);
        }
        out.variants.push_back(std::move(trigram));
      }
    }
  }
  // Letters that share a window can yield the same trigram, so repeats are dropped here, after the
  // limit has counted them.
  std::ranges::sort(out.variants);
  out.variants.erase(std::unique(out.variants.begin(), out.variants.end()), out.variants.end());
  std::ranges::sort(out.odd_letters);
  out.odd_letters.erase(std::unique(out.odd_letters.begin(), out.odd_letters.end()),
                        out.odd_letters.end());
  return out;
}

std::optional<TrigramMatch> trigram_match(const std::vector<std::string>& terms) {
  std::vector<TrigramTerm> asked;
  bool odd = false;
  for (const auto& term : terms) {
    auto one = trigram_term(term);
    if (!one) return std::nullopt;
    odd = odd || !one->variants.empty();
    asked.push_back(std::move(*one));
  }
  TrigramMatch out;
  if (!odd) {
    out.text = match_text(terms, "sessions_fts_trigram");
    return out;
  }
  for (const TrigramTerm& term : asked) {
    if (!out.text.empty()) out.text += " AND ";
    if (term.variants.empty()) {
      out.text += phrase(term.text);
      continue;
    }
    // AND binds tighter than OR in FTS5, so the alternatives of one term need the parentheses.
    out.text += "(" + phrase(term.text);
    for (const auto& trigram : term.variants) out.text += " OR " + phrase(trigram);
    out.text += ")";
    out.odd_letters.insert(out.odd_letters.end(), term.odd_letters.begin(), term.odd_letters.end());
  }
  return out;
}

std::vector<std::string> match_terms(const std::vector<std::string>& terms,
                                     std::string_view table) {
  std::vector<std::string> phrases;
  phrases.reserve(terms.size());
  for (const auto& term : terms) {
    phrases.push_back(table == "sessions_fts" ? phrase(separate_cjk(term)) : phrase(term));
  }
  return phrases;
}

std::string match_text(const std::vector<std::string>& terms, std::string_view table) {
  std::string text;
  for (const auto& phrase : match_terms(terms, table)) {
    if (!text.empty()) text.push_back(' ');
    text += phrase;
  }
  return text;
}

std::vector<std::string> trigram_pieces(const TextQuery& query) {
  std::vector<std::string> pieces;
  for (const auto& term : query.terms()) {
    if (term.find('\0') != std::string::npos) return {};
  }
  for (const auto& term : query.terms()) {
    std::size_t start = 0;
    std::size_t chars = 0;
    std::size_t full = 0;  // where the piece reached kMostPhraseChars
    auto close = [&](std::size_t end) {
      // A run shorter than three characters holds no trigram. The piece ends with the run or after
      // its 128th character, whichever comes first: a run of 133 gives its first 128.
      if (chars >= 3) pieces.emplace_back(term.substr(start, std::min(end, full) - start));
      chars = 0;
      full = term.size();
    };
    // Sets full for this term before its first character; no piece is added, as chars is still 0.
    close(0);
    for (std::size_t pos = 0; pos < term.size();) {
      const auto [c, length, valid] = quarlo::text::utf8::decode(term, pos);
      const bool kept = valid && stored_as_is(c) && !is_letter_i(c) && !keyword::is_space(c) &&
                        trigram_folds_as_matcher(term.substr(pos, length));
      if (!kept) close(pos);
      if (kept && chars++ == 0) start = pos;
      if (kept && chars == kMostPhraseChars) full = pos + length;
      pos += length;
    }
    close(term.size());
  }
  return pieces;
}

}  // namespace quarlo::query::index
