/*
 * Checks trimming and lower-casing on inputs where plain ASCII handling would give a different
 * result.
 */
#include "core/query/query_text.hpp"

#include <gtest/gtest.h>

namespace quarlo::query {
namespace {

TEST(QueryText, TrimsTheTwoWhitespaceSets) {
  EXPECT_EQ(trim_unicode_space("\u3000 a b\u00a0\n"), "a b");
  // U+001F is not Unicode whitespace, so this trim keeps it; the query trim below removes it.
  EXPECT_EQ(trim_unicode_space("\x1f"
                               "a\x1f"),
            "\x1f"
            "a\x1f");
  EXPECT_EQ(trim_query_space("\x1f"
                             "a\x1c "),
            "a");
  EXPECT_EQ(trim_query_space("\x1f\x1e"), "");
  EXPECT_EQ(trim_unicode_space("\xff "), "\xff");
}

TEST(QueryText, LowerCasesFully) {
  EXPECT_EQ(lower_unicode("ROLE:User"), "role:user");
  EXPECT_EQ(lower_unicode("\u0130X"), "i\u0307x");
  // The first sigma has no letter before it and stays ordinary, while the last one takes the final
  // form.
  EXPECT_EQ(lower_unicode("\u03a3\u0391\u03a3"), "\u03c3\u03b1\u03c2");
  EXPECT_EQ(lower_unicode("\u0391\u03a3 b"), "\u03b1\u03c2 b");
  EXPECT_EQ(lower_unicode("\u0391\u03a3\u0391"), "\u03b1\u03c3\u03b1");
  EXPECT_EQ(lower_unicode("A\xffZ"), "a\xffz");
}

}  // namespace
}  // namespace quarlo::query
