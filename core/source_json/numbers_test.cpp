/*
 * Tests the conversions table by table, with inputs picked at the edges where text and number
 * values part ways. Numbers are built from literal text so that spellings such as -0 or 1e+999
 * reach the code unchanged. The decimal helpers that the conversions rest on are tested directly
 * as well. Failure messages print the input through the display functions.
 */
#include "core/source_json/numbers.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/source_json/decimal.hpp"
#include "core/source_json/display.hpp"

namespace quarlo::source_json {
namespace {

JsonValue num(std::string text) { return JsonNumber::from_literal(std::move(text)); }

TEST(Truthy, FollowsTheConventions) {
  // The text "0" is true because only empty texts are false, while the number 0 is false. 1e-400
  // is too small for a double, reads as zero and so is false.
  const std::pair<JsonValue, bool> cases[] = {
      {nullptr, false},     {true, true},           {false, false},         {"0", true},
      {"", false},          {num("0.0"), false},    {num("0"), false},      {num("-0"), false},
      {num("0e5"), false},  {num("1e-400"), false}, {num("1e+9999"), true}, {num("2"), true},
      {JsonArray{}, false}, {JsonArray{1}, true},   {JsonObject{}, false},
  };
  for (const auto& [v, expected] : cases) EXPECT_EQ(truthy(v), expected) << string(v);
}

TEST(IntegerOr, ReadsIntegersTextsAndFloats) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // A result of -1 means the fallback was used; no case converts to -1 by itself. The same twenty
  // nines fall back as a text but clamp to the maximum as a number. The literal with U+3000 is
  // split so that the 7 isn't read as part of the hex escape.
  const std::pair<JsonValue, std::int64_t> cases[] = {
      {" 12 ", 12},
      {"\xE3\x80\x80"
       "7\t",
       7},
      {"+5", 5},
      {"-5", -5},
      {"1_2", -1},
      {"abc", -1},
      {"+-5", -1},
      {"-", -1},
      {"+", -1},
      {"", -1},
      {"1.5", -1},
      {"99999999999999999999", -1},
      {num("12.9"), 12},
      {num("-12.9"), -12},
      {num("-1e300"), kMin},
      {num("1e300"), kMax},
      {true, -1},
      {nullptr, -1},
      {num("1e+9999"), -1},
      {num("1e+999"), -1},
      {num("9223372036854775807"), kMax},
      {num("99999999999999999999"), kMax},
  };
  for (const auto& [v, expected] : cases) EXPECT_EQ(integer_or(v, -1), expected) << repr(v);
}

TEST(IntegerNumber, ConvertsAnythingIntegerLike) {
  // Texts must be plain integers, so "1e3" gives 0 while the number 1e3 gives 1000. Likewise the
  // text "-0" is tidied to "0" but the number keeps its spelling. 1e23 shows the exact value of
  // the nearest double, which is a little below the written one.
  const std::pair<JsonValue, std::string> cases[] = {
      {" \xD9\xA1\xD9\xA2\xD9\xA3 ", "123"},  // Arabic-Indic one two three
      {"\xEF\xBC\x91\xEF\xBC\x95", "15"},     // fullwidth digits
      {"1_000", "1000"},
      {"1__000", "0"},
      {"_1", "0"},
      {"1_", "0"},
      {"1.5", "0"},
      {"1e3", "0"},
      {"", "0"},
      {"+007", "7"},
      {"-0", "0"},
      {"-007", "-7"},
      {true, "0"},
      {nullptr, "0"},
      {JsonArray{1}, "0"},
      {num("2.9"), "2"},
      {num("-2.9"), "-2"},
      {num("-0.5"), "0"},
      {num("1e3"), "1000"},
      {num("1e+999"), "0"},
      {num("1e+9999"), "0"},
      {num("-0"), "-0"},
      {num("123456789012345678901234567890"), "123456789012345678901234567890"},
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {num("1e22"), "10000000000000000000000"},
      {num("1e23"), "99999999999999991611392"},
  };
  for (const auto& [v, expected] : cases) EXPECT_EQ(integer_number(v).text(), expected) << repr(v);
}

TEST(AddInteger, ExactPastTheSigned64BitRange) {
  // The first two cases overflow by one in each direction. The third has both sides outside the
  // 64-bit range but a small sum, and "x" counts as 0, leaving the total as it was.
  struct Case {
    std::string total;
    JsonValue value;
    std::string sum;
  } cases[] = {
      {"9223372036854775807", num("1"), "9223372036854775808"},
      {"-9223372036854775808", num("-1"), "-9223372036854775809"},
      {"9223372036854775808", num("-9223372036854775809"), "-1"},
      {"0", "12", "12"},
      {"5", "x", "5"},
      {"5", num("2.9"), "7"},
      {"99999999999999999999", "1", "100000000000000000000"},
      {"100000000000000000000", num("-100000000000000000000"), "0"},
      {"-5", num("3"), "-2"},
  };
  for (auto& c : cases) {
    JsonNumber total = JsonNumber::from_literal(c.total);
    add_integer(total, c.value);
    EXPECT_EQ(total.text(), c.sum) << c.total << " + " << repr(c.value);
  }
}

TEST(Decimal, AddsAndTruncatesExactly) {
  EXPECT_EQ(decimal::add("-0", "0"), "0");
  EXPECT_EQ(decimal::add("007", "-7"), "0");
  EXPECT_EQ(decimal::add("1000", "-1"), "999");
  // Signs differ and the second number is the larger, so the result takes its sign from that one.
  EXPECT_EQ(decimal::add("-1", "1000"), "999");
  EXPECT_EQ(decimal::add("-1000", "1"), "-999");
  EXPECT_EQ(decimal::canonical("+000"), "0");
  EXPECT_EQ(decimal::canonical("1a"), std::nullopt);
  // truncated keeps the sign of a zero; integer_number removes it afterwards through canonical.
  EXPECT_EQ(decimal::truncated(-0.5), "-0");
  EXPECT_EQ(decimal::truncated(1e300).size(), 301u);
  // The digits are those of the double itself, which is why they aren't a one followed by zeros.
  EXPECT_EQ(decimal::truncated(1e300).substr(0, 20), "10000000000000000525");
  // 2^53 + 1 has no double, so the literal is already 2^53 before truncated sees it.
  EXPECT_EQ(decimal::truncated(9007199254740993.0), "9007199254740992");
}

TEST(DecimalDigits, MapsUnicodeDigitsToAscii) {
  EXPECT_EQ(decimal_digit(U'\u0663'), U'3');
  EXPECT_EQ(decimal_digit(U'\uFF15'), U'5');
  // This digit lies in the second of several touching runs, so it fails if the position isn't
  // reduced modulo ten.
  EXPECT_EQ(decimal_digit(U'\U0001D7D9'), U'1');  // mathematical double-struck one
  EXPECT_EQ(decimal_digit(U'7'), U'7');
  EXPECT_EQ(decimal_digit(U'a'), U'a');
  EXPECT_EQ(decimal_digit(U'\u00B2'), U'\u00B2');  // superscript two is no Nd
  EXPECT_TRUE(is_decimal_digit(U'\u0966'));
  // Circled one has a numeric value but isn't in category Nd.
  EXPECT_FALSE(is_decimal_digit(U'\u2460'));
  EXPECT_EQ(digits_ascii("a\xD9\xA1\xD9\xA2 \xEF\xBC\x99!"), "a12 9!");
}

}  // namespace
}  // namespace quarlo::source_json
