/*
 * Checks trimming at both ends, at one end and with the information separators, using byte escapes
 * so that malformed text can be tested too. Interior space and undecodable bytes must come back
 * untouched.
 */
#include "core/text/whitespace.hpp"

#include <gtest/gtest.h>

namespace quarlo::text {
namespace {

TEST(Whitespace, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \xC2\x85", "x"},
      {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xAF", "x"},  // NBSP, ideographic space, NNBSP
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},          // zero-width space is not white space
      {"\x1Cx\x1F", "\x1Cx\x1F"},                  // information separators stay
      {"   ", ""},
      {"\xFF x \xFF", "\xFF x \xFF"},  // stray bytes are kept
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Whitespace, TrimsOneEndAtATime) {
  EXPECT_EQ(trim_start("\xE3\x80\x80 a b\xC2\xA0\n"), "a b\xC2\xA0\n");
  EXPECT_EQ(trim_end("\xE3\x80\x80 a b\xC2\xA0\n"), "\xE3\x80\x80 a b");
  EXPECT_EQ(trim_start(" \xFF "), "\xFF ");
  EXPECT_EQ(trim_end(" \xE2\x80"), " \xE2\x80");  // a cut-off character is not space
  // The last three bytes are U+2028, the line separator.
  EXPECT_TRUE(is_blank(" \t\xE2\x80\xA8"));
  EXPECT_FALSE(is_blank(" x "));
}

TEST(Whitespace, OverlongFormsAreNotSpace) {
  // Decoded loosely, the first three would be U+0020 and the last U+0085, both white space; strict
  // decoding rejects them, so nothing is trimmed.
  for (std::string_view s : {"\xC0\xA0", "\xE0\x80\xA0", "\xF0\x80\x80\xA0", "\xE0\x82\x85"}) {
    EXPECT_EQ(trim(s), s);
  }
}

TEST(Whitespace, SeparatorVariantAlsoTrimsU001CToU001F) {
  EXPECT_EQ(trim("\u3000 a b\u00a0\n"), "a b");
  // The literals are split because a hex escape takes every hex digit after it: "\x1fa" would be
  // one escape.
  EXPECT_EQ(trim("\x1f"
                 "a\x1f"),
            "\x1f"
            "a\x1f");
  EXPECT_EQ(trim_with_separators("\x1f"
                                 "a\x1c "),
            "a");
  EXPECT_EQ(trim_with_separators("\x1f\x1e"), "");
  EXPECT_EQ(trim("\xff "), "\xff");
  EXPECT_TRUE(is_space_or_separator(0x1C) && !is_white_space(0x1C));
}

}  // namespace
}  // namespace quarlo::text
