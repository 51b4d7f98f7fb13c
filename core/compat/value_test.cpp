/*
 * Pins down, mostly through tables of input and expected result, how JSON values turn into display
 * text, quoted text, indented JSON, truth values and integers, with the display text in Python's
 * notation. Inputs are built as plain C++ values, from number literals kept as text, or by parsing
 * JSON. Later tests cover the exact decimal arithmetic on digit strings, the three ways to read
 * JSON held in a string, access to objects and their members, and Unicode digits. Loops over a
 * table name the failing input where the expected value alone would not identify it.
 */
#include "core/compat/value.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/compat/decimal.hpp"
#include "core/compat/json.hpp"

namespace quarlo::compat::value {
namespace {

// Takes the literal as text because spelling matters to the results: 1 and 1.0 differ in type, and
// -0 keeps its sign.
JsonValue num(std::string text) { return JsonNumber::from_literal(std::move(text)); }

// For input known to parse, since the result is unwrapped without a check.
JsonValue parse(std::string_view text) { return json::from_slice(text).value(); }

// A number's type follows its spelling, not its value: a fraction or an exponent makes it a float,
// so 1E5 is one although it is whole.
TEST(TypeName, NamesEachKind) {
  const std::pair<JsonValue, std::string_view> cases[] = {
      {nullptr, "NoneType"},     {true, "bool"},        {num("12"), "int"},
      {num("1.0"), "float"},     {num("1E5"), "float"}, {num("1e+9999"), "float"},
      {num("-1e+999"), "float"}, {"x", "str"},          {JsonArray{}, "list"},
      {JsonObject{}, "dict"},
  };
  for (const auto& [v, name] : cases) EXPECT_EQ(type_name(v), name);
}

// A string is shown bare at top level but quoted inside a list or dict.
TEST(DisplayString, ScalarsListsAndDicts) {
  const std::pair<JsonValue, std::string> cases[] = {
      {nullptr, "None"},
      {true, "True"},
      {false, "False"},
      {"top level text", "top level text"},
      {parse(R"([1, 2.5, "a", null, true, {"k": "x"}])"), "[1, 2.5, 'a', None, True, {'k': 'x'}]"},
      {parse(R"([["nested"], {"it's": "say \"hi\""}])"), R"([['nested'], {"it's": 'say "hi"'}])"},
      {JsonArray{}, "[]"},
      {JsonObject{}, "{}"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(string(v), text);
}

// Exponent form starts at 1e16 and below 0.0001, so 1e15 is written out. 9999999999999999.0 has no
// double of its own and rounds to 1e+16. Integer literals keep their digits at any length shown.
// Beyond the double range the spelling decides: 1e+999 gives inf, 1e+9999 gives nan and 1e400
// stays as written.
TEST(DisplayString, NumbersUseFloatText) {
  const std::pair<std::string, std::string> cases[] = {
      {"1e16", "1e+16"},
      {"0.00001", "1e-05"},
      {"1E2", "100.0"},
      {"-0.0", "-0.0"},
      {"12345678901234567890", "12345678901234567890"},
      {"1e+999", "inf"},
      {"-1e+999", "-inf"},
      {"1e+9999", "nan"},
      {"100", "100"},
      {"-0", "-0"},
      {"1.50", "1.5"},
      {"0.0001", "0.0001"},
      {"1e15", "1000000000000000.0"},
      {"1.5e-5", "1.5e-05"},
      {"1e-7", "1e-07"},
      {"2.5e100", "2.5e+100"},
      {"1.2345678901234567e19", "1.2345678901234567e+19"},
      {"0.1", "0.1"},
      {"123.456", "123.456"},
      {"0e5", "0.0"},
      {"1e400", "1e400"},
      {"9999999999999999.0", "1e+16"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(string(num(text)), shown) << text;
    EXPECT_EQ(float_text(JsonNumber::from_literal(text)), shown) << text;
  }
}

TEST(ReprStr, QuotesAndEscapes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "'plain'"},
      {"it's", "\"it's\""},
      {"it's \"x\"", "'it\\'s \"x\"'"},
      {"say \"x\"", "'say \"x\"'"},
      {"a\\b\nc\rd\te", "'a\\\\b\\nc\\rd\\te'"},
      {"\xC2\xA0", "'\\xa0'"},                // U+00A0
      {"\xE2\x80\x8B", "'\\u200b'"},          // U+200B
      {"\xF3\xA0\x80\x81", "'\\U000e0001'"},  // U+E0001
      {"\x7F", "'\\x7f'"},
      {"\x01", "'\\x01'"},
      {"\xE2\x80\xA8", "'\\u2028'"},  // line separator
      {"\xE3\x80\x80", "'\\u3000'"},  // ideographic space
      {"\xEE\x80\x80", "'\\ue000'"},  // private use
      {"é ü 日本 😀", "'é ü 日本 😀'"},
      {"", "''"},
  };
  for (const auto& [text, quoted] : cases) EXPECT_EQ(repr_str(text), quoted) << text;
  EXPECT_EQ(repr(JsonValue("x")), "'x'");
  EXPECT_EQ(repr(num("1.0")), "1.0");
}

// Numbers are rewritten as in display text, so 2.50 becomes 2.5, and empty containers stay on one
// line.
TEST(PrettyJson, TwoSpacesALevel) {
  const JsonValue v =
      parse("{\"a\": [1, 2.50], \"b\": {}, \"c\": \"é\\n\", \"d\": [], \"e\": 1e16}");
  EXPECT_EQ(pretty_json(v),
            "{\n"
            "  \"a\": [\n"
            "    1,\n"
            "    2.5\n"
            "  ],\n"
            "  \"b\": {},\n"
            "  \"c\": \"é\\n\",\n"
            "  \"d\": [],\n"
            "  \"e\": 1e+16\n"
            "}");
  // Non-finite numbers are spelled differently here than in display text, which shows inf.
  EXPECT_EQ(pretty_json(num("1e+999")), "Infinity");
  // U+0001 must be escaped in JSON, while U+007F may stand raw and does.
  EXPECT_EQ(pretty_json(parse("[NaN, -Infinity, \"\\u0001\\u007f\"]")),
            "[\n  NaN,\n  -Infinity,\n  \"\\u0001\x7f\"\n]");
}

// The string "0" is true because it is not empty. 1e-400 underflows to zero and is false; 1e+9999
// is true although it displays as nan.
TEST(Truthy, FollowsTheConventions) {
  const std::pair<JsonValue, bool> cases[] = {
      {nullptr, false},     {true, true},           {false, false},         {"0", true},
      {"", false},          {num("0.0"), false},    {num("0"), false},      {num("-0"), false},
      {num("0e5"), false},  {num("1e-400"), false}, {num("1e+9999"), true}, {num("2"), true},
      {JsonArray{}, false}, {JsonArray{1}, true},   {JsonObject{}, false},
  };
  for (const auto& [v, expected] : cases) EXPECT_EQ(truthy(v), expected) << string(v);
}

// Numbers are cut toward zero and clamped to the 64-bit range, but text outside that range gives
// the fallback: twenty nines yield kMax as a number and -1 as a string. Infinite and nan literals,
// booleans and null also fall back.
TEST(IntegerOr, ReadsIntegersTextsAndFloats) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // The literal with the ideographic space is split because a hex escape would otherwise swallow
  // the 7 after it.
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
  // No input here reads as -1 itself, so an expected -1 always means the fallback.
  for (const auto& [v, expected] : cases) EXPECT_EQ(integer_or(v, -1), expected) << repr(v);
}

// Unlike integer_or, this has no 64-bit limit, accepts single underscores between digits, and
// yields 0 for what it cannot read. Text "-0" becomes 0, while the number -0 keeps its spelling.
// 1e23 gives the exact value of its nearest double, hence 99999999999999991611392.
TEST(IntegerNumber, ConvertsAnythingIntegerLike) {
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

// The value is first reduced to an integer, so 2.9 adds 2 and "x" adds nothing.
TEST(AddInteger, ExactPastTheSigned64BitRange) {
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
    // add_integer changes its first argument in place, so each case starts from a fresh total.
    JsonNumber total = JsonNumber::from_literal(c.total);
    add_integer(total, c.value);
    EXPECT_EQ(total.text(), c.sum) << c.total << " + " << repr(c.value);
  }
}

TEST(Decimal, AddsAndTruncatesExactly) {
  EXPECT_EQ(decimal::add("-0", "0"), "0");
  EXPECT_EQ(decimal::add("007", "-7"), "0");
  EXPECT_EQ(decimal::add("1000", "-1"), "999");
  EXPECT_EQ(decimal::add("-1", "1000"), "999");
  EXPECT_EQ(decimal::add("-1000", "1"), "-999");
  EXPECT_EQ(decimal::canonical("+000"), "0");
  EXPECT_EQ(decimal::canonical("1a"), std::nullopt);
  // The sign survives truncation here, whereas integer_number turns the same value into 0.
  EXPECT_EQ(decimal::truncated(-0.5), "-0");
  EXPECT_EQ(decimal::truncated(1e300).size(), 301u);
  EXPECT_EQ(decimal::truncated(1e300).substr(0, 20), "10000000000000000525");
  // 2^53 + 1 has no double, so the literal has already rounded to 2^53 before the call.
  EXPECT_EQ(decimal::truncated(9007199254740993.0), "9007199254740992");
}

// parsed_string trims Unicode space and returns nothing for null, bad JSON or a non-string.
// json_object does not trim that space and wants text holding an object, so a value that already
// is an object is refused. parse_json hands back its input when it cannot parse it.
TEST(ParsedValues, ParsedStringJsonObjectParseJson) {
  EXPECT_EQ(parsed_string(JsonValue(" {\"a\": 1} \xC2\xA0")), (JsonValue(JsonObject{{"a", 1}})));
  EXPECT_EQ(parsed_string(JsonValue("null")), std::nullopt);
  EXPECT_EQ(parsed_string(JsonValue("{")), std::nullopt);
  EXPECT_EQ(parsed_string(num("1")), std::nullopt);
  EXPECT_EQ(parsed_string(JsonValue("[1]")), (JsonValue(JsonArray{1})));

  EXPECT_EQ(json_object(JsonValue("{\"a\": 1}")), (JsonObject{{"a", 1}}));
  EXPECT_EQ(json_object(JsonValue("[1]")), std::nullopt);
  EXPECT_EQ(json_object(JsonValue(" {} \xC2\xA0")), std::nullopt);  // not trimmed
  EXPECT_EQ(json_object(JsonObject{}), std::nullopt);

  EXPECT_EQ(parse_json(JsonValue("null")), JsonValue(nullptr));
  EXPECT_EQ(parse_json(JsonValue("not json")), JsonValue("not json"));
  EXPECT_EQ(parse_json(JsonValue("[1]")), (JsonValue(JsonArray{1})));
  EXPECT_EQ(parse_json(num("3")), num("3"));
}

// One element that is not an object fails the whole array, with the same message as a value that
// is no array.
TEST(Objects, AnArrayOfObjectsOrAPlainError) {
  auto empty = objects(JsonArray{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  const JsonValue two = parse(R"([{"a": 1}, {}])");
  auto ok = objects(two);
  ASSERT_TRUE(ok.has_value());
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_EQ(ok->front()->find("a")->as_number()->text(), "1");
  for (const JsonValue& bad : {parse("[{}, 1]"), JsonValue("x"), JsonValue(nullptr)}) {
    auto r = objects(bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error()->text(), "Expected an array of objects");
    EXPECT_EQ(r.error()->kind(), std::nullopt);
  }
}

// A null member shows as None, which keeps it apart from a missing member or a non-object, both
// shown as empty text.
TEST(Field, DisplayTextOfAMember) {
  const JsonValue v = parse(R"({"s": "x", "n": null, "l": ["a"], "f": 1.0})");
  EXPECT_EQ(field(v, "s"), "x");
  EXPECT_EQ(field(v, "n"), "None");
  EXPECT_EQ(field(v, "l"), "['a']");
  EXPECT_EQ(field(v, "f"), "1.0");
  EXPECT_EQ(field(v, "missing"), "");
  EXPECT_EQ(field(JsonValue("x"), "s"), "");
}

TEST(DecimalDigits, MapsUnicodeDigitsToAscii) {
  EXPECT_EQ(decimal_digit(U'\u0663'), U'3');
  EXPECT_EQ(decimal_digit(U'\uFF15'), U'5');
  EXPECT_EQ(decimal_digit(U'\U0001D7D9'), U'1');  // mathematical double-struck one
  EXPECT_EQ(decimal_digit(U'7'), U'7');
  EXPECT_EQ(decimal_digit(U'a'), U'a');
  EXPECT_EQ(decimal_digit(U'\u00B2'), U'\u00B2');  // superscript two is no Nd
  EXPECT_TRUE(is_decimal_digit(U'\u0966'));
  EXPECT_FALSE(is_decimal_digit(U'\u2460'));
  // Digits of different scripts may mix in one string; other characters pass through unchanged.
  EXPECT_EQ(digits_ascii("a\xD9\xA1\xD9\xA2 \xEF\xBC\x99!"), "a12 9!");
}

}  // namespace
}  // namespace quarlo::compat::value
