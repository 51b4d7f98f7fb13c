/*
 * Checks decoding, repair, validation, encoding and stepping on byte strings, many of them
 * malformed. split() walks an input by the lengths decode() reports, so a wrong length shows up as
 * a wrong number of pieces as well. The stepping functions are tested apart, since they look only
 * at continuation bytes.
 */
#include "core/text/utf8.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quarlo::text::utf8 {
namespace {

// Splits `bytes` into decoded characters: (value, length, valid) triples.
std::vector<Decoded> split(std::string_view bytes) {
  std::vector<Decoded> out;
  for (std::size_t pos = 0; pos < bytes.size();) {
    out.push_back(decode(bytes, pos));
    pos += out.back().length;
  }
  return out;
}

// In E0 80 A0 the 80 lies below the A0 that E0 requires, so E0 is invalid alone; 80 and A0 cannot
// lead either, which makes three replacements. F0 9F 98 is a correct beginning, so its three bytes
// give only one.
TEST(Utf8, DecodesMaximalInvalidSubpartsAsOneReplacement) {
  struct Case {
    std::string_view in;
    std::vector<std::size_t> lengths;
    std::vector<char32_t> values;
  } cases[] = {
      {"a\xC3\xA9", {1, 2}, {U'a', 0xE9}},
      {"\xF0\x9F\x98\x80", {4}, {0x1F600}},
      {"\xE2\x82", {2}, {kReplacement}},  // truncated
      {"\xE4\xB8"
       "a",
       {2, 1},
       {kReplacement, U'a'}},                              // cut short by ASCII
      {"\xC0\xAF", {1, 1}, {kReplacement, kReplacement}},  // overlong lead
      {"\xE0\x80\xA0", {1, 1, 1}, {kReplacement, kReplacement, kReplacement}},
      {"\xED\xA0\x80", {1, 1, 1}, {kReplacement, kReplacement, kReplacement}},  // surrogate
      {"\xF4\x90\x80\x80", {1, 1, 1, 1}, {kReplacement, kReplacement, kReplacement, kReplacement}},
      {"\xF0\x9F\x98", {3}, {kReplacement}},
      {"\xFF", {1}, {kReplacement}},
  };
  for (const auto& c : cases) {
    const auto got = split(c.in);
    // Must stop the test on a mismatch, because the loop below indexes the expected vectors by the
    // size of `got`.
    ASSERT_EQ(got.size(), c.lengths.size()) << c.in;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].length, c.lengths[i]) << c.in << " #" << i;
      EXPECT_EQ(got[i].value, c.values[i]) << c.in << " #" << i;
    }
  }
  EXPECT_TRUE(decode("\xEF\xBF\xBD", 0).valid);  // a real U+FFFD is valid
  EXPECT_FALSE(decode("\xEF\xBF", 0).valid);
}

TEST(Utf8, LossyAndValidityAgree) {
  struct Case {
    std::string_view in, lossy;
  } cases[] = {
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"\xE4\xB8"
       "a\x80",
       "\uFFFD"
       "a\uFFFD"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},
      {"\xF0\x9F\x98", "\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy(c.in), c.lossy) << c.in;
    // Equality with the repaired text means nothing was replaced, which holds only for well-formed
    // input.
    EXPECT_EQ(is_valid(c.in), c.in == c.lossy) << c.in;
  }
  std::string round;
  // One value for each encoded length from 1 to 4, so every branch of append() runs.
  for (char32_t c : {U'a', char32_t{0xE9}, char32_t{0x20AC}, char32_t{0x1F600}}) append(round, c);
  EXPECT_EQ(round, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
}

TEST(Utf8, StepsOverLeadAndContinuationBytes) {
  // Characters start at 0, 1 and 3, two stray continuation bytes sit at 6 and 7, and "z" is at 8.
  const std::string_view s = "a\xC3\xA9\xE2\x82\xAC\x80\x80z";
  EXPECT_EQ(char_end(s, 0), 1u);
  EXPECT_EQ(char_end(s, 1), 3u);
  EXPECT_EQ(char_end(s, 3), 8u);  // stray continuation bytes go with the lead
  EXPECT_EQ(char_start(s, 5), 3u);
  EXPECT_EQ(char_start(s, 9), 9u);
  EXPECT_EQ(char_start("\x80\x80", 1), 0u);
  // Counts a, C3, E2 and z; the strays are skipped.
  EXPECT_EQ(char_count(s), 4u);
  EXPECT_EQ(char_count("\xFF\xFE"), 2u);
}

}  // namespace
}  // namespace quarlo::text::utf8
