/*
 * Checks how terms are quoted for each full-text table and that long terms are cut at the
 * character limit, comparing results with phrases written out by hand or cut by byte offset.
 */
#include "core/query/index/match_query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarlo::query::index {
namespace {

using Ids = std::vector<std::string>;

TEST(MatchTerms, PhrasesAreQuotedWithInnerQuotesDoubled) {
  Ids terms{"say \"hi\"", "中文x", "a\"b"};
  EXPECT_EQ(match_terms(terms, "sessions_fts_trigram"),
            (Ids{"\"say \"\"hi\"\"\"", "\"中文x\"", "\"a\"\"b\""}));
  EXPECT_EQ(match_terms(terms, "sessions_fts"),
            (Ids{"\"say \"\"hi\"\"\"", "\"中 文 x\"", "\"a\"\"b\""}));
}

TEST(PhrasePart, ATermIsAskedForByItsFirstCharactersOnly) {
  const std::string ascii(kMostPhraseChars + 5, 'x');
  EXPECT_EQ(phrase_part(ascii), ascii.substr(0, kMostPhraseChars));
  std::string cyrillic;
  // U+0436 takes two bytes in UTF-8, so 128 characters end at byte 256, and a cut counted in bytes
  // would fail here.
  for (std::size_t i = 0; i < kMostPhraseChars + 1; ++i) cyrillic += "\u0436";
  EXPECT_EQ(phrase_part(cyrillic), cyrillic.substr(0, 2 * kMostPhraseChars));
  EXPECT_EQ(phrase_part("short"), "short");
  // A piece that narrows the stored texts is cut the same way.
  EXPECT_EQ(trigram_pieces(TextQuery(ascii + "i" + "abc", true)),
            (Ids{ascii.substr(0, kMostPhraseChars), "abc"}));
}

}  // namespace
}  // namespace quarlo::query::index
