/*
 * Pins down what reading JSON text gives: the value on success, or the exact wording, kind and
 * position of the error. Many tests run a table of inputs through from_slice or
 * encoding::from_bytes and compare the number texts, a compact rewriting of the value, or
 * error()->text() with literals. Others compare two reads with each other: the same bytes at
 * another place in memory, a read with and without a Selection, or a read before and after one
 * that failed. The tests near the end run reads on eight threads and with allocations failing one
 * by one, so that state carried from one read into another would show.
 */
#include "core/source_json/reader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json/writer.hpp"
#include "tests/support/debug_text.hpp"
#include "tests/support/failing_allocator.hpp"
#include "tests/support/json_text.hpp"

namespace quarlo::source_json {
namespace {

using namespace std::string_literals;

// Gives "<ok>" for input that was read, so that a test expecting a fault fails with a readable
// mismatch instead of asking a successful result for its error.
std::string error_text(std::string_view input) {
  auto r = from_slice(input);
  if (r) return "<ok>";
  return r.error()->text();
}

std::string error_kind(const Result<JsonValue>& r) {
  if (r) return "<ok>";
  return std::string(r.error()->kind().value_or("<none>"));
}

struct DecodeCase {
  std::string input;
  std::string message;
};

TEST(FromSlice, DecodeErrorsNameTheFaultAndItsPosition) {
  // The last case needs the s suffix: it makes the NUL after "[1,2]" part of the input, where it
  // counts as extra data at character 5. A plain literal would end before it and be a valid
  // document.
  const DecodeCase cases[] = {
      {"", "Expecting value: line 1 column 1 (char 0)"},
      {"  ", "Expecting value: line 1 column 3 (char 2)"},
      {"[", "Expecting value: line 1 column 2 (char 1)"},
      {"[1", "Expecting ',' delimiter: line 1 column 3 (char 2)"},
      {"[1, ]", "Expecting value: line 1 column 5 (char 4)"},
      {"[1 2]", "Expecting ',' delimiter: line 1 column 4 (char 3)"},
      {"{", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"{\"a\":1,}", "Expecting property name enclosed in double quotes: line 1 column 8 (char 7)"},
      {"{\"a\" 1}", "Expecting ':' delimiter: line 1 column 6 (char 5)"},
      {"{\"a\":1 \"b\":2}", "Expecting ',' delimiter: line 1 column 8 (char 7)"},
      {"1.5.3", "Extra data: line 1 column 4 (char 3)"},
      {"01", "Extra data: line 1 column 2 (char 1)"},
      {"{} x", "Extra data: line 1 column 4 (char 3)"},
      {"[1]]", "Extra data: line 1 column 4 (char 3)"},
      {"\"a\tb\"", "Invalid control character at: line 1 column 3 (char 2)"},
      {"\"\\x\"", "Invalid \\escape: line 1 column 2 (char 1)"},
      {"\"\\u12\"", "Invalid \\uXXXX escape: line 1 column 3 (char 2)"},
      {"\"abc", "Unterminated string starting at: line 1 column 1 (char 0)"},
      {"[\"abc\\", "Unterminated string starting at: line 1 column 2 (char 1)"},
      {"[\n],", "Extra data: line 2 column 2 (char 3)"},
      {"[1,\n 2,\n x]", "Expecting value: line 3 column 2 (char 9)"},
      // Positions count characters, not bytes.
      {"\"é\" x", "Extra data: line 1 column 5 (char 4)"},
      {"[\"日本\", x]", "Expecting value: line 1 column 8 (char 7)"},
      {"\xEF\xBB\xBF{}", "Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"},
      {"[1, NaN", "Expecting ',' delimiter: line 1 column 8 (char 7)"},
      {"[nan]", "Expecting value: line 1 column 2 (char 1)"},
      {"[NaN, 01]", "Expecting ',' delimiter: line 1 column 8 (char 7)"},
      {"tru", "Expecting value: line 1 column 1 (char 0)"},
      {"nullx", "Extra data: line 1 column 5 (char 4)"},
      {"[-]", "Expecting value: line 1 column 2 (char 1)"},
      {"[1.]", "Expecting ',' delimiter: line 1 column 3 (char 2)"},
      {"[.5]", "Expecting value: line 1 column 2 (char 1)"},
      {"{1:2}", "Expecting property name enclosed in double quotes: line 1 column 2 (char 1)"},
      {"[1}", "Expecting ',' delimiter: line 1 column 3 (char 2)"},
      {"{\"a\":1]", "Expecting ',' delimiter: line 1 column 7 (char 6)"},
      {"[[1]", "Expecting ',' delimiter: line 1 column 5 (char 4)"},
      {"{\"a\" : 1, \"b\"}", "Expecting ':' delimiter: line 1 column 14 (char 13)"},
      {"[1,2]\0"s, "Extra data: line 1 column 6 (char 5)"},
  };
  for (const auto& c : cases) {
    auto r = from_slice(c.input);
    ASSERT_FALSE(r.has_value()) << c.input;
    EXPECT_EQ(r.error()->text(), c.message) << c.input;
    EXPECT_EQ(error_kind(r), "JSONDecodeError") << c.input;
  }
}

// Positions here count bytes, unlike those of decode errors, since the text could not be turned
// into characters. In the case with "ok" the byte 0xc0 comes after eight single-byte characters,
// hence position 8. A fault spanning several bytes is given as a range, such as 0-1 for a
// three-byte sequence cut off after two.
TEST(FromSlice, InvalidUtf8IsAUnicodeDecodeError) {
  const DecodeCase cases[] = {
      {"\xFF{}", "'utf-8' codec can't decode byte 0xff in position 0: invalid start byte"},
      {"\xE2\x82", "'utf-8' codec can't decode bytes in position 0-1: unexpected end of data"},
      {"\xE2\x28\xA1",
       "'utf-8' codec can't decode byte 0xe2 in position 0: invalid continuation byte"},
      {"\xF0\x90\x28",
       "'utf-8' codec can't decode bytes in position 0-1: invalid continuation byte"},
      {"[\"ok\", \"\xC0\x80\"]",
       "'utf-8' codec can't decode byte 0xc0 in position 8: invalid start byte"},
      {"\"\xED\xA0\x80\"",
       "'utf-8' codec can't decode byte 0xed in position 1: invalid continuation byte"},
  };
  for (const auto& c : cases) {
    auto r = from_slice(c.input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error()->text(), c.message);
    EXPECT_EQ(error_kind(r), "UnicodeDecodeError");
    // Looks the concrete error up behind the general pointer, to check that kind and message are
    // held as separate fields and not just joined in the text.
    const auto* e = find_error<diagnostic::Error>(r.error().get());
    ASSERT_NE(e, nullptr);
    // The expected side pastes the message in without escaping, so a new case whose message holds
    // a double quote or backslash would need it escaped there.
    EXPECT_EQ("Error { kind: " + testing::debug_quote(*e->kind()) +
                  ", message: " + testing::debug_quote(e->message()) + " }",
              "Error { kind: \"UnicodeDecodeError\", message: \"" + c.message + "\" }");
  }
}

// The reader keeps the spelling of a number rather than its value: "1.50" does not lose its zero,
// "-0" keeps its sign, and the 30-digit integer is not rounded through a double.
TEST(FromSlice, NumbersKeepTheirLiteralText) {
  auto r = from_slice(" [1.50, -0, 1E5, 123456789012345678901234567890, 0, -12.5e-3 ] ");
  ASSERT_TRUE(r.has_value());
  const JsonArray& a = *r->as_array();
  const char* expected[] = {"1.50", "-0", "1E5", "123456789012345678901234567890", "0", "-12.5e-3"};
  ASSERT_EQ(a.size(), std::size(expected));
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].as_number()->text(), expected[i]);
}

// Checks the refusal alone, not the wording, because the fault is reported at different places:
// "[01]" reads 0 and then lacks a delimiter, while "[-]" has no value at all.
TEST(FromSlice, MalformedNumbersAreRefused) {
  for (const char* input : {"[01]", "[1.]", "[-]", "[1e]", "[1e+]", "[.5]", "[-01]", "[1.e3]",
                            "[+1]", "{\"a\": 1.5e}", "[0x1]", "[1.5E-]"}) {
    EXPECT_FALSE(from_slice(input).has_value()) << input;
  }
}

// Non-finite values are stored as number texts: "1e+999" and "-1e+999" for the infinities,
// "1e+9999" for NaN. A float literal too large for a double takes the same text as an infinity, so
// 1e400 becomes "1e+999". Underflow is left alone (1e-400 keeps its text), and so is an integer
// without fraction or exponent, even with 401 digits.
TEST(FromSlice, NonFiniteWordsAndOverflowingFloatsBecomeReservedTexts) {
  struct Case {
    std::string input;
    std::vector<std::string> texts;
  } cases[] = {
      {"[NaN, Infinity, -Infinity]", {"1e+9999", "1e+999", "-1e+999"}},
      {"[1e400, -1e400, 1e-400]", {"1e+999", "-1e+999", "1e-400"}},
      {"[NaN, 1e400]", {"1e+9999", "1e+999"}},
      {"[1.7976931348623157e308, 1.8e308]", {"1.7976931348623157e308", "1e+999"}},
      {"[1e0400, -1E+0400, 1e-0400]", {"1e+999", "-1e+999", "1e-0400"}},
      {"[1" + std::string(310, '0') + ".0, 1" + std::string(307, '0') + ".5, 1" +
           std::string(400, '0') + "]",
       {"1e+999", "1" + std::string(307, '0') + ".5", "1" + std::string(400, '0')}},
      // A long mantissa overflows with a short exponent too.
      {"[1" + std::string(300, '0') + "e10, -9" + std::string(250, '0') + ".5E+60, NaN]",
       {"1e+999", "-1e+999", "1e+9999"}},
      {"[1" + std::string(198, '0') + "e99]", {"1" + std::string(198, '0') + "e99"}},
  };
  // The long cases sit on both sides of the double limit of about 1.8e308. A 1 with 310 zeros and
  // ".0" is 1e310 and overflows, with 307 zeros and ".5" it stays finite. With an exponent the two
  // parts add up: 300 zeros and e10 make 1e310, while 198 zeros and e99 make 1e297, whose text is
  // kept.
  for (const auto& c : cases) {
    auto r = from_slice(c.input);
    ASSERT_TRUE(r.has_value()) << c.input;
    const JsonArray& a = *r->as_array();
    ASSERT_EQ(a.size(), c.texts.size());
    for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].as_number()->text(), c.texts[i]);
  }
  // The word inside quotes is an ordinary string and must survive a read that replaces the bare
  // word elsewhere in the same document.
  auto words = from_slice("{\"w\": \"NaN\", \"x\": NaN}");
  ASSERT_TRUE(words.has_value());
  EXPECT_EQ(*words->get_string("w"), "NaN");
  EXPECT_EQ(words->get("x")->as_number()->text(), "1e+9999");
  // The replacement also has to work when the word is the whole document, with no array or object
  // around it.
  auto root = from_slice("-Infinity");
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(root->as_number()->text(), "-1e+999");
}

TEST(FromSlice, ScalarDocumentsAndWhiteSpace) {
  EXPECT_EQ(from_slice(" 12 \n").value(), JsonValue(12));
  EXPECT_EQ(from_slice("\"x\"").value(), JsonValue("x"));
  EXPECT_EQ(from_slice("true").value(), JsonValue(true));
  EXPECT_EQ(from_slice("\tnull\r\n").value(), JsonValue(nullptr));
  EXPECT_EQ(error_text("12 x"), "Extra data: line 1 column 4 (char 3)");
  EXPECT_EQ(error_text("\"a\" \"b\""), "Extra data: line 1 column 5 (char 4)");
}

TEST(FromSlice, StringsAreUnescaped) {
  auto r = from_slice(R"(["a\"b\\c\/\n\u00e9\ud83d\ude00", "\u0000"])");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*(*r->as_array())[0].as_string(), "a\"b\\c/\né\xF0\x9F\x98\x80");
  EXPECT_EQ(*(*r->as_array())[1].as_string(), "\0"s);
}

// Short, medium and long texts take different paths; every length around
// their limits must read the same, as a value and as a key, with an escape
// at the start, in the middle, at the end, or none.
TEST(FromSlice, TextsOfEveryLengthReadAlike) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 70; ++n) lengths.push_back(n);
  for (std::size_t n = 240; n <= 330; ++n) lengths.push_back(n);
  lengths.push_back(5000);
  for (const std::size_t n : lengths) {
    // The escape goes before character 0, before the middle one, or after the last; npos matches
    // no index, so that round has no escape. For n = 0 the loop below does not run, and the first
    // three rounds all test a lone "\n".
    for (const std::size_t at : {std::size_t{0}, n / 2, n, std::string::npos}) {
      std::string raw;
      std::string text;
      for (std::size_t i = 0; i < n; ++i) {
        if (i == at) {
          // Eight characters of source stand for three bytes of text here, so the raw and the
          // decoded length differ. A text of 250 letters is 258 characters long in the input and
          // 253 bytes once read.
          raw += "\\\"\\u00e9";
          text += "\"\xC3\xA9";
        }
        const char c = static_cast<char>('a' + i % 26);
        raw += c;
        text += c;
      }
      // The loop stops before i reaches n, so an escape at the very end, right before the closing
      // quote, is added here.
      if (at == n) {
        raw += "\\n";
        text += "\n";
      }
      // The same text is used as a key, with a colon right after its quote, and as a value, with a
      // space before the comma.
      auto r = from_slice("{\"" + raw + "\": [\"" + raw + "\" , 1]}");
      ASSERT_TRUE(r.has_value()) << n << " " << at;
      const JsonValue* member = r->get(text);
      ASSERT_NE(member, nullptr) << n << " " << at;
      EXPECT_EQ(*(*member->as_array())[0].as_string(), text) << n << " " << at;
    }
  }
  // Puts the faulty escape behind 300 plain characters, within the longer range of lengths tried
  // above, once in a value and once in a key.
  const std::string padding(300, 'x');
  for (const std::string& input :
       {"[\"" + padding + "\\ud800\"]", "{\"" + padding + "\\udc00\": 1}"}) {
    auto r = from_slice(input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error()->text(), "Unpaired surrogate in \\u escape");
  }
}

// A text whose following bytes lie on its own page is read in place; what
// those bytes hold must not change the result.
TEST(FromSlice, BytesAfterTheTextDoNotMatter) {
  // Two pages, so that a text ending exactly at the end of the first still has memory of this
  // block behind it. aligned_alloc wants a size that is a multiple of the alignment, which 2 *
  // kPage is.
  constexpr std::size_t kPage = 4096;
  auto* block = static_cast<char*>(std::aligned_alloc(kPage, 2 * kPage));
  ASSERT_NE(block, nullptr);
  // Folds value and error into one string; the "ok " in front keeps a value from being mistaken
  // for an error text.
  const auto result = [](std::string_view text) {
    auto r = from_slice(text);
    return r ? "ok " + quarlo::testing::compact(*r) : r.error()->text();
  };
  for (const std::string input :
       {R"({"a": [1, "x\n", true], "b": null})", R"("abc")", "123", "-1.5e3", "true", "null", "[1",
        R"({"a": 1)", "[nul", "[tru", R"("abc)", "[1,]", "tru", "1.", "[1] x"}) {
    // The reference read takes the bytes from the std::string itself, where a NUL follows the
    // text.
    const std::string expected = result(input);
    // Several of these bytes would complete or extend one of the texts if they were read as part
    // of it: ']' closes "[1", '"' ends "\"abc", 'e' turns "[tru" into "[true", and '0' turns 123
    // into 1230.
    for (const char after : {']', '}', '"', '\\', '0', 'l', 'e', ' '}) {
      // Far from the end of the page, then right at it.
      for (const std::size_t end : {kPage / 2, kPage}) {
        // The whole block is filled first and the text copied over it second; the other order
        // would wipe the text out. With end at 2048 the following bytes share its page, with end
        // at 4096 the next byte is the first of the second page.
        std::memset(block, after, 2 * kPage);
        char* start = block + end - input.size();
        std::memcpy(start, input.data(), input.size());
        EXPECT_EQ(result(std::string_view(start, input.size())), expected)
            << input << " then " << after;
      }
    }
  }
  std::free(block);
}

// The first string ends in an escaped quote and a space, so its closing quote is the one after the
// space. Taking the escaped quote for the end would leave a stray space and quote before the
// comma.
TEST(FromSlice, StringTokensWithSpaceBeforeTheSeparator) {
  auto r = from_slice("[\"a\\\" \" , \"ab\"   ,\"\"\t]");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(quarlo::testing::compact(*r), R"(["a\" ","ab",""])");
}

// Both inputs break off deep inside, with values already read at several levels. Had the reader
// kept any of them, they would turn up in the third result.
TEST(FromSlice, AFailedReadLeavesNothingBehindForTheNext) {
  EXPECT_FALSE(from_slice(R"({"a": [1, 2, {"b": [3, x]}], "c": 1})").has_value());
  EXPECT_FALSE(from_slice(R"([{"k": 1, "l": [true, {"m": nul}]}])").has_value());
  auto r = from_slice(R"({"d": [4, {"e": [5]}]})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(quarlo::testing::compact(*r), R"({"d":[4,{"e":[5]}]})");
}

// A surrogate half is refused in a value, in a key and next to a bare NaN. The message carries no
// line or column, though the kind is still that of a decode error.
TEST(FromSlice, UnpairedSurrogateEscapesAreRefusedWithoutPosition) {
  for (const char* input :
       {"\"\\ud800\"", "[\"\\udc00x\"]", "{\"\\ud83dx\": 1}", "[NaN, \"\\ud800\"]"}) {
    auto r = from_slice(input);
    ASSERT_FALSE(r.has_value()) << input;
    EXPECT_EQ(r.error()->text(), "Unpaired surrogate in \\u escape") << input;
    EXPECT_EQ(error_kind(r), "JSONDecodeError");
  }
}

// The second "a" replaces the value in the entry made by the first, so the order stays a, b and
// the size stays 2.
TEST(FromSlice, RepeatedKeyKeepsFirstPositionAndLastValue) {
  auto r = from_slice(R"({"a": 1, "b": 2, "a": {"x": [3]}})");
  ASSERT_TRUE(r.has_value());
  const JsonObject& o = *r->as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.entries()[0].first, "a");
  EXPECT_EQ(o.entries()[1].first, "b");
  EXPECT_EQ(*o.find("a"), (JsonValue(JsonObject{{"x", JsonArray{3}}})));
}

// A member without a nested selection is kept whole, as "all" is; "some" points to kInner, which
// then picks within its value. The selections point to these arrays and to each other, so they
// live at namespace scope.
constexpr Selection::Member kInnerMembers[] = {{"keep"}};
constexpr Selection kInner{kInnerMembers};
constexpr Selection::Member kOuterMembers[] = {{"all"}, {"some", &kInner}};
constexpr Selection kOuter{kOuterMembers};

// The selection of "some" reaches through the array to each object in it: the first keeps "keep",
// the last ends up as {}, and the plain 3 passes unchanged. "all" occurs twice, and as in a full
// read the later value wins.
TEST(FromSliceSelected, KeepsTheNamedMembersAtEveryLevel) {
  auto r = from_slice(
      R"({"drop": {"x": [1, "long text beyond any small buffer"]}, "all": {"a": [1, {"b": 2}]},)"
      R"( "some": [{"keep": 1, "drop": 2}, 3, {"drop": NaN}], "all": {"c": 3}})",
      &kOuter);
  ASSERT_TRUE(r.has_value()) << r.error()->text();
  auto expected = from_slice(R"({"all": {"c": 3}, "some": [{"keep": 1}, 3, {}]})");
  EXPECT_EQ(*r, *expected);
  // Without a selection the read keeps everything.
  EXPECT_EQ(from_slice(R"({"a": {"b": 1}})", nullptr)->as_object()->size(), 1u);
}

// Leaving a member out saves building its value, not checking it. Bad numbers, escapes, control
// characters, words and surrogates within it must give the very text that a full read gives.
TEST(FromSliceSelected, DroppedMembersFailAsTheWholeTextWould) {
  const char* const cases[] = {
      R"({"drop": 01, "all": 1})",        R"({"drop": "\x", "all": 1})",
      "{\"drop\": \"a\tb\", \"all\": 1}", R"({"drop": [1 2], "all": 1})",
      R"({"drop": {"\q": 1}, "all": 1})", R"({"drop": nul, "all": 1})",
      R"({"drop": tru, "all": 1})",       R"({"some": {"drop": "\ud800"}})",
  };
  for (const char* text : cases) {
    auto whole = from_slice(text);
    auto selected = from_slice(text, &kOuter);
    ASSERT_FALSE(whole.has_value()) << text;
    ASSERT_FALSE(selected.has_value()) << text;
    EXPECT_EQ(selected.error()->text(), whole.error()->text()) << text;
  }
  // 600 nested arrays exceed the depth cap, which therefore counts inside dropped members too.
  std::string deep = "{\"drop\": " + std::string(600, '[') + std::string(600, ']') + "}";
  EXPECT_EQ(error_text(deep), from_slice(deep, &kOuter).error()->text());
}

// Each pair ends with a comma, so the repeated "k0" also closes the list properly. It adds no
// entry: the size stays 100000, with "last" stored in the first entry.
TEST(FromSlice, ObjectWithVeryManyKeys) {
  std::string text = "{";
  const int n = 100000;
  for (int i = 0; i < n; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k0\":\"last\"}";
  auto r = from_slice(text);
  ASSERT_TRUE(r.has_value());
  const JsonObject& o = *r->as_object();
  ASSERT_EQ(o.size(), static_cast<std::size_t>(n));
  EXPECT_EQ(o.entries()[0].first, "k0");
  EXPECT_EQ(*o.find("k0"), JsonValue("last"));
  EXPECT_EQ(*o.find("k99999"), JsonValue(99999));
}

// The cap is 512 levels, and the fault lies at the bracket that opens level 513. With bare
// brackets that is character 512. With objects each level takes the five characters {"a": so it is
// 512 * 5 = 2560.
TEST(FromSlice, NestingIsCappedAsADecodeError) {
  const std::size_t cap = diagnostic::kMaxDepth;
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(from_slice(nested(cap)).has_value());
  EXPECT_EQ(error_text(nested(cap + 1)),
            "Maximum nesting depth exceeded: line 1 column 513 (char 512)");
  std::string objects;
  for (std::size_t i = 0; i <= cap; ++i) objects += "{\"a\":";
  EXPECT_EQ(error_text(objects), "Maximum nesting depth exceeded: line 1 column 2561 (char 2560)");
  // Hostile input: far deeper than the cap, unterminated, with words that
  // send the reader down its rewrite path.
  EXPECT_EQ(error_text(std::string(1'000'000, '[')),
            "Maximum nesting depth exceeded: line 1 column 513 (char 512)");
  // "[NaN," takes five characters and opens one level. Another 511 brackets reach the cap at
  // character 515, so the one too many is character 516.
  EXPECT_EQ(error_text("[NaN," + std::string(1'000'000, '[')),
            "Maximum nesting depth exceeded: line 1 column 517 (char 516)");
}

// The missing comma at character 3 comes long before the nesting gets too deep, and the earlier
// fault is the one reported.
TEST(FromSlice, FaultScanReportsTheFirstFaultBeforeTheDepthCap) {
  EXPECT_EQ(error_text("[1 " + std::string(600, '[')),
            "Expecting ',' delimiter: line 1 column 4 (char 3)");
}

// The match is on the exact spelling: "1e999" without the plus sign is a number like any other and
// keeps its text.
TEST(NumberText, WordsForTheReservedTexts) {
  EXPECT_EQ(number_text(JsonNumber::from_literal("1e+999")), "Infinity");
  EXPECT_EQ(number_text(JsonNumber::from_literal("-1e+999")), "-Infinity");
  EXPECT_EQ(number_text(JsonNumber::from_literal("1e+9999")), "NaN");
  EXPECT_EQ(number_text(JsonNumber::from_literal("1e999")), "1e999");
  EXPECT_EQ(number_text(JsonNumber::from_literal("12")), "12");
}

// A whole double keeps ".0" so that it still reads as a float, and negative zero keeps its sign.
// NaN has one text whatever its sign bit.
TEST(FloatNumber, MadeFromDoubles) {
  EXPECT_EQ(float_(8.0).text(), "8.0");
  EXPECT_EQ(float_(0.1).text(), "0.1");
  EXPECT_EQ(float_(-0.0).text(), "-0.0");
  EXPECT_EQ(float_(1e300).text(), "1e+300");
  EXPECT_EQ(float_(std::numeric_limits<double>::infinity()).text(), "1e+999");
  EXPECT_EQ(float_(-std::numeric_limits<double>::infinity()).text(), "-1e+999");
  EXPECT_EQ(float_(std::nan("")).text(), "1e+9999");
  EXPECT_EQ(float_(-std::nan("")).text(), "1e+9999");
}

// The writer turns the reserved texts back into words, the reverse of what the reader does, and
// passes other texts through. The flush comes before the comparison because output may still be
// held in the writer.
TEST(WriteNumberText, WritesWordsIntoTheWriter) {
  std::string out;
  quarlo::io::StringSink sink(out);
  quarlo::json::Writer w(sink);
  w.begin_array();
  w.number_text("1e+999");
  w.number_text("1e+9999");
  w.number_text("-1e+999");
  w.number_text("2.50");
  w.end_array();
  ASSERT_TRUE(w.flush().has_value());
  EXPECT_EQ(out, "[Infinity,NaN,-Infinity,2.50]");
}

// Both fields are std::string because the input holds NUL bytes, which would end a C string early.
struct BytesCase {
  std::string bytes;
  std::string expected;  // compact JSON of the result, or the error text
};

TEST(FromBytes, DetectsUtf16AndUtf32) {
  // These helpers widen each char by adding zero bytes, which is right for ASCII text alone; the
  // cases with other characters spell their bytes out.
  auto utf16le = [](std::string_view s) {
    std::string out;
    for (char c : s) out += std::string{c, '\0'};
    return out;
  };
  auto utf16be = [](std::string_view s) {
    std::string out;
    for (char c : s) out += std::string{'\0', c};
    return out;
  };
  auto utf32le = [](std::string_view s) {
    std::string out;
    for (char c : s) out += std::string{c, '\0', '\0', '\0'};
    return out;
  };
  auto utf32be = [](std::string_view s) {
    std::string out;
    for (char c : s) out += std::string{'\0', '\0', '\0', c};
    return out;
  };
  // Without a byte order mark the encoding shows in where the zero bytes lie. FF FE 00 00 also
  // starts with the UTF-16LE mark, so the longer mark has to win for "[4]" to be read. A UTF-8
  // mark is accepted here, though from_slice refuses it. Codec errors count bytes, including the
  // mark (position 2-3), while a JSON fault counts characters: the x in UTF-16 "[x]" is at char 1,
  // not byte 2.
  const BytesCase cases[] = {
      {"{\0}\0"s, "{}"},
      {utf16le("[1]"), "[1]"},
      {utf16be("[1]"), "[1]"},
      {"\xFF\xFE"s + utf16le("[2]"), "[2]"},
      {"\xFE\xFF"s + utf16be("[2]"), "[2]"},
      {utf32le("[3]"), "[3]"},
      {utf32be("[3]"), "[3]"},
      {"\xFF\xFE\0\0"s + utf32le("[4]"), "[4]"},
      {"\0\0\xFE\xFF"s + utf32be("[4]"), "[4]"},
      {"\xEF\xBB\xBF[5]", "[5]"},
      {"7", "7"},
      {"[]", "[]"},
      // "é" in UTF-16LE, and U+1F600 as a surrogate pair.
      {"\"\0\xE9\0=\xD8\x00\xDE\"\0"s, "\"é\xF0\x9F\x98\x80\""},
      {"{\0}\0 "s, "'utf-16-le' codec can't decode byte 0x20 in position 4: truncated data"},
      {"\xFF\xFE\x00\xD8"s,
       "'utf-16-le' codec can't decode bytes in position 2-3: code point not in range(0x110000)"},
      {"\x00\xD8"s, "Expecting value: line 1 column 1 (char 0)"},
      {utf32be("[") + "\0\x11\0\0"s,
       "'utf-32-be' codec can't decode bytes in position 4-7: code point not in range(0x110000)"},
      {utf16le("[x]"), "Expecting value: line 1 column 2 (char 1)"},
  };
  for (const auto& c : cases) {
    auto r = encoding::from_bytes(c.bytes);
    const std::string got = r ? quarlo::testing::compact(*r) : r.error()->text();
    EXPECT_EQ(got, c.expected);
  }
  auto bad = encoding::from_bytes("\xFF\xFE\x00\xD8"s);
  EXPECT_EQ(error_kind(bad), "UnicodeDecodeError");
}

// Thread and round numbers are part of each text, so a value leaking from another thread's read
// would not match. The count is checked after the joins, when 8 * 200 = 1600 reads must have
// matched.
TEST(FromSlice, SafeOnManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&ok, t] {
      for (int i = 0; i < 200; ++i) {
        const std::string text =
            "{\"t\":" + std::to_string(t) + ",\"i\":" + std::to_string(i) + "}";
        auto r = from_slice(text);
        if (r && r->get("t")->as_number()->as_int64() == t &&
            r->get("i")->as_number()->as_int64() == i) {
          ++ok;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(ok.load(), 8 * 200);
}

TEST(FromSlice, MemoryRunningOutThrowsAndLeavesNoTraceOnTheThread) {
  // Each allocation of a read fails in turn, the platform reader's own
  // included (a text past 256 KiB is read with a reader of its own, which
  // allocates): the read throws std::bad_alloc, never a decode error, and the
  // next read on the thread gives the whole value, not one with what the
  // failed read had half built.
  const std::string nested = R"([["first text long enough to be on the heap", [1, 2, 3]],)"
                             R"( {"key": "second text long enough to be on the heap"}])";
  // 300,000 characters are more than 256 KiB (262,144 bytes), so this text takes the route with a
  // reader of its own, while the nested one stays small.
  const std::string large = "{\"text\":\"" + std::string(300'000, 'x') + "\",\"n\":[1,2]}";
  for (const std::string* text : {&nested, &large}) {
    const std::string whole = quarlo::testing::compact(*from_slice(*text));
    // n is the allocation that fails. It rises until a read gets through without reaching it, and
    // the limit of 10000 stops the test if that never happens.
    for (long n = 0;; ++n) {
      ASSERT_LT(n, 10000);
      // Stays empty when the read throws, which tells a thrown bad_alloc from a returned result.
      std::optional<Result<JsonValue>> read;
      const bool ran_out = quarlo::testing::failing_allocation(n, [&] {
        try {
          read.emplace(from_slice(*text));
        } catch (const std::bad_alloc&) {
        }
      });
      // A read that returns despite the failed allocation must have the full value; an error
      // result here would mean lost memory was reported as bad input.
      if (read) {
        ASSERT_TRUE(*read) << "allocation " << n << ": " << (*read).error()->text();
        EXPECT_EQ(quarlo::testing::compact(**read), whole) << "allocation " << n;
      }
      auto again = from_slice(*text);
      ASSERT_TRUE(again);
      EXPECT_EQ(quarlo::testing::compact(*again), whole) << "after allocation " << n;
      // Leaves the loop after the checks, so the first run without a failure is checked as well.
      if (!ran_out) break;
    }
  }
}

}  // namespace
}  // namespace quarlo::source_json
