/*
 * Checks lower-casing and folding on short texts, mainly where the result depends on neighbouring
 * characters, grows in length or meets bytes that are not UTF-8.
 */
#include "core/text/lower.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace quarlo::text {
namespace {

TEST(QueryText, LowerCasesFully) {
  EXPECT_EQ(lower_unicode("ROLE:User"), "role:user");
  EXPECT_EQ(lower_unicode("\u0130X"), "i\u0307x");
  EXPECT_EQ(lower_unicode("\u03a3\u0391\u03a3"), "\u03c3\u03b1\u03c2");
  // The space ends the word although a letter comes after it; in the next case the letter follows
  // directly, so the sigma is not final.
  EXPECT_EQ(lower_unicode("\u0391\u03a3 b"), "\u03b1\u03c2 b");
  EXPECT_EQ(lower_unicode("\u0391\u03a3\u0391"), "\u03b1\u03c3\u03b1");
  EXPECT_EQ(lower_unicode("A\xffZ"), "a\xffz");
}

TEST(QueryText, FoldsCaseFully) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Stra\u00dfe", "strasse"},
      {"STRASSE", "strasse"},
      {"\u03a3\u039f\u03a3", "\u03c3\u03bf\u03c3"},  // no final sigma when folding
      {"A\xffZ", "a\xffz"},                          // invalid bytes kept
  };
  for (const auto& [text, folded] : cases) EXPECT_EQ(fold_case(text), folded) << text;
}

}  // namespace
}  // namespace quarlo::text
