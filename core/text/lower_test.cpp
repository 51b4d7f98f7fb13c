#include "core/text/lower.hpp"

#include <gtest/gtest.h>

namespace quarlo::text {
namespace {

TEST(QueryText, LowerCasesFully) {
  EXPECT_EQ(lower_unicode("ROLE:User"), "role:user");
  EXPECT_EQ(lower_unicode("\u0130X"), "i\u0307x");
  EXPECT_EQ(lower_unicode("\u03a3\u0391\u03a3"), "\u03c3\u03b1\u03c2");
  EXPECT_EQ(lower_unicode("\u0391\u03a3 b"), "\u03b1\u03c2 b");
  EXPECT_EQ(lower_unicode("\u0391\u03a3\u0391"), "\u03b1\u03c3\u03b1");
  EXPECT_EQ(lower_unicode("A\xffZ"), "a\xffz");
}

TEST(QueryText, FoldsCaseFully) {
  EXPECT_EQ(fold_case("Stra\u00dfe"), "strasse");
  EXPECT_EQ(fold_case("STRASSE"), "strasse");
  EXPECT_EQ(fold_case("\u03a3\u039f\u03a3"), "\u03c3\u03bf\u03c3");
  EXPECT_EQ(fold_case("A\xffZ"), "a\xffz");
}

}  // namespace
}  // namespace quarlo::text
