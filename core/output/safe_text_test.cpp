/*
 * These tests fix the results of four text cleaners on control characters, direction marks and
 * broken UTF-8. safe_line puts a single space where such characters or whitespace stood and limits
 * the length. safe_body and safe_inline drop them, and differ in whether tabs and line feeds
 * survive. lossy_utf8 repairs the encoding and is checked alone.
 */
#include "core/output/safe_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarlo::output::render {
namespace {

TEST(SafeLine, TurnsControlsIntoSingleSpaces) {
  // The DEL case is split into two literals because a hex escape swallows every hex digit that
  // follows, and the "c" of "char" is one.
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain title", "plain title"},
      {"  padded\t\t", "padded"},
      {"red \x1b[31mtext\x1b[0m", "red [31mtext [0m"},
      {"line one\nline two\r\nline three", "line one line two line three"},
      {"right\u202Eto\u202Cleft", "right to left"},
      {"iso\u2066late\u2069d \u200E\u200F\u061C end", "iso late d end"},
      {"c1\u0085next\u009Bcsi", "c1 next csi"},
      {"del\x7f"
       "char",
       "del char"},
      {"nbsp\u00A0and\u3000ideographic\u2028sep", "nbsp and ideographic sep"},
      {"\x01\x02\x03", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_line(c.input), c.expected) << c.input;
}

TEST(SafeLine, CutsAfterFiveHundredCharacters) {
  EXPECT_EQ(safe_line(std::string(500, 'a')), std::string(500, 'a'));
  // 501 characters exceed the limit of 500, so 499 stay and the ellipsis takes the last place.
  EXPECT_EQ(safe_line(std::string(501, 'a')), std::string(499, 'a') + "…");

  // Characters, not bytes: 501 two-byte letters are cut to 499 of them.
  std::string accented;
  for (int i = 0; i < 501; ++i) accented += "é";
  std::string expected;
  for (int i = 0; i < 499; ++i) expected += "é";
  EXPECT_EQ(safe_line(accented), expected + "…");

  // The limit applies after collapsing: 250 "a b" pairs with long gaps fit.
  std::string spaced;
  for (int i = 0; i < 250; ++i) spaced += "a\n\n\n ";
  // 250 letters joined by 249 single spaces make 499; the gap after the last letter is trimmed.
  EXPECT_EQ(safe_line(spaced).size(), 499u);
}

TEST(SafeLine, ReplacesInvalidUtf8) {
  EXPECT_EQ(safe_line("bad\xff byte"), "bad\uFFFD byte");
  EXPECT_EQ(safe_line("cut \xe4\xb8"), "cut \uFFFD");
}

TEST(SafeBody, DropsUnsafeCharactersKeepsTabsAndLineFeeds) {
  EXPECT_EQ(safe_body("a\tb\nc\r\nd"), "a\tb\nc\nd");
  EXPECT_EQ(safe_body("x\u202Ey\u200Ez\x1b[0m\u0085"), "xyz[0m");
  EXPECT_EQ(safe_body("中文 ok"), "中文 ok");
}

TEST(SafeInline, DropsEveryControlKeepsTheRest) {
  // The plain space before U+202E is kept, which is why "d" stands apart.
  EXPECT_EQ(safe_inline("a\tb\nc\r\x1b[2J \u202E\u0085d"), "abc[2J d");
  EXPECT_EQ(safe_inline("  spaced  中文 "), "  spaced  中文 ");
  EXPECT_EQ(safe_inline("bad\xff"), "bad\uFFFD");
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidSequence) {
  EXPECT_EQ(lossy_utf8("ok"), "ok");
  // A truncated three-byte sequence is one replacement; a stray continuation
  // byte is another.
  EXPECT_EQ(lossy_utf8("\xe4\xb8"
                       "a\x80"),
            "\uFFFD"
            "a\uFFFD");
  // Surrogates and overlong forms are invalid.
  EXPECT_EQ(lossy_utf8("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");
  // C0 can start no valid sequence and AF is a stray continuation byte, so two replacements
  // result.
  EXPECT_EQ(lossy_utf8("\xc0\xaf"), "\uFFFD\uFFFD");
}

}  // namespace
}  // namespace quarlo::output::render
