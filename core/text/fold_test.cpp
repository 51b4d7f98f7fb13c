#include "core/text/fold.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarlo::text::fold {
namespace {

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(FoldingClass, TheFoldedCharacterFirstThenTheOthersInOrder) {
  EXPECT_EQ(folding_class(U'k'), (std::vector<char32_t>{U'k', U'K', 0x212A}));
  EXPECT_EQ(folding_class(U's'), (std::vector<char32_t>{U's', U'S', 0x17F}));
  EXPECT_EQ(folding_class(U'i'), (std::vector<char32_t>{U'i', U'I', 0x130, 0x131}));
  EXPECT_EQ(folding_class(0x430), (std::vector<char32_t>{0x430, 0x410}));
  EXPECT_EQ(folding_class(0xDF), (std::vector<char32_t>{0xDF, 0x1E9E}));
  EXPECT_EQ(folding_class(U'7'), (std::vector<char32_t>{U'7'}));
}

TEST(CountPlaces, CountsWhereTheFoldedTermMatchesOverlappingPlacesToo) {
  struct Case {
    std::string text;
    std::string term;
    std::size_t most;
    std::size_t places;
  };
  const Case cases[] = {
      {"aaaa", "aa", 100, 3},
      {"aaaa", "AA", 2, 2},  // stops at `most`
      {"", "a", 100, 0},
      {"abc", "", 100, 0},
      {repeat("\u0430", 10), "\u0410\u0410\u0410", 100, 8},  // Cyrillic in either case
      {repeat("\u0410", 10), "\u0430\u0430\u0430", 100, 8},
      {repeat("k", 10), "\u212A\u212A\u212A", 100, 8},  // the Kelvin sign is a k
      {repeat("\u212A", 10), "kkk", 100, 8},
      {repeat("\u017F", 5), "SS", 100, 4},  // the long s
      {repeat("\u00DF", 4), "\u1E9E", 100, 4},
      {"\u0447\u0442\u043E \u0427\u0422\u041E, \u0447\u0422\u043E", "\u0427\u0442\u043E", 100, 3},
      {"a\u00E9b \u00C9B", "\u00E9b", 100, 2},
      {"x\u0436\u043E\u0436\u043E\u0436", "\u0416\u041E\u0416", 100, 2},
      {"ab\377cd\342\204ef", "\uFFFDc", 100, 1},  // U+FFFD stands for bad bytes
      {"\u212A\342\204k", "kk", 100, 0},          // a cut sequence is no letter
      {"x\u0436", "\u0416", 100, 1},              // a character that ends the text
      {"\u0436\320", "\u0416", 100, 1},           // a lead byte that does
      {"word  Word\tWORD", "word", 100, 3},
      {"wo rd", "word", 100, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(count_places(c.text, c.term, c.most), c.places) << c.term << " in " << c.text;
  }
}

}  // namespace
}  // namespace quarlo::text::fold
