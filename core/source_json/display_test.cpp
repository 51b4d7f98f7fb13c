/*
 * Pins the exact text that JSON values turn into, kind by kind. The cases build their inputs
 * either as numbers from a literal's text or by parsing JSON, because the expected output depends
 * on how a number was spelled as well as on its value. Tables of input and expected text are run
 * through one loop each. Quoted, indented and single-member output are checked apart from plain
 * display text.
 */
#include "core/source_json/display.hpp"

#include <gtest/gtest.h>

#include "core/source_json/reader.hpp"

namespace quarlo::source_json {
namespace {

JsonValue num(std::string text) { return JsonNumber::from_literal(std::move(text)); }

JsonValue parse(std::string_view text) { return from_slice(text).value(); }

TEST(TypeName, NamesEachKind) {
  // Spelling decides between int and float: 1.0 and 1E5 are whole numbers, yet the point or
  // exponent makes them float.
  const std::pair<JsonValue, std::string_view> cases[] = {
      {nullptr, "NoneType"},     {true, "bool"},        {num("12"), "int"},
      {num("1.0"), "float"},     {num("1E5"), "float"}, {num("1e+9999"), "float"},
      {num("-1e+999"), "float"}, {"x", "str"},          {JsonArray{}, "list"},
      {JsonObject{}, "dict"},
  };
  for (const auto& [v, name] : cases) EXPECT_EQ(type_name(v), name);
}

TEST(DisplayString, ScalarsListsAndDicts) {
  // Quotes depend on depth: a text on its own stays bare, while the same kind of text inside a
  // list or dict is quoted, keys included.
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

TEST(DisplayString, NumbersUseFloatText) {
  // A text without point or exponent keeps its digits, even -0 or twenty digits. Others go through
  // a double: 1e15 is still written out but 1e16 gets an exponent, as does anything below 0.0001.
  // 9999999999999999.0 has no exact double and rounds to 1e+16. The spellings 1e+999 and 1e+9999
  // show as inf and nan, whereas 1e400 keeps its text.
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
  }
}

TEST(ReprStr, QuotesAndEscapes) {
  // Double quotes are chosen only when they avoid an escape, so a text holding both kinds goes
  // back to single quotes with \'. The escape's width follows the code point: two, four or eight
  // hex digits.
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

TEST(PrettyJson, TwoSpacesALevel) {
  // Covers 2.50 losing its zero, empty containers staying on one line, and é kept as it is while
  // the line feed is escaped.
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
  EXPECT_EQ(pretty_json(num("1e+999")), "Infinity");
  // U+007F comes out raw here, unlike in repr_str, which writes it as \x7f.
  EXPECT_EQ(pretty_json(parse("[NaN, -Infinity, \"\\u0001\\u007f\"]")),
            "[\n  NaN,\n  -Infinity,\n  \"\\u0001\x7f\"\n]");
}

TEST(Field, DisplayTextOfAMember) {
  const JsonValue v = parse(R"({"s": "x", "n": null, "l": ["a"], "f": 1.0})");
  EXPECT_EQ(field(v, "s"), "x");
  // A member holding null gives "None", so it can be told from a missing one, which gives "".
  EXPECT_EQ(field(v, "n"), "None");
  EXPECT_EQ(field(v, "l"), "['a']");
  EXPECT_EQ(field(v, "f"), "1.0");
  EXPECT_EQ(field(v, "missing"), "");
  EXPECT_EQ(field(JsonValue("x"), "s"), "");
}

}  // namespace
}  // namespace quarlo::source_json
