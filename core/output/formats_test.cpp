/*
 * Checks the list parser through tables of inputs, with the exact order of the formats or the
 * exact error text expected for each, and then the names of the formats. The escaping rules are
 * tested only through the error messages, since a rejected piece is quoted there.
 */
#include "core/output/formats.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarlo::output::formats {
namespace {

using F = OutputFormat;

TEST(Formats, ParsesListsCaseInsensitivelyWithoutDuplicates) {
  const struct {
    std::string input;
    std::vector<F> expected;
  } cases[] = {
      {"md,JSON,md", {F::markdown, F::json}},
      {" JSON, md ,markdown", {F::json, F::markdown}},
      {"print", {F::print}},
      {"RAW,raw,Print,json", {F::raw, F::print, F::json}},
      // The Kelvin sign lower-cases to "k".
      {"mar\u212Adown", {F::markdown}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.input);
    // A fatal assertion, because the next line dereferences the result, which holds a list only on
    // success.
    ASSERT_TRUE(parsed) << c.input;
    EXPECT_EQ(*parsed, c.expected) << c.input;
  }
}

// "json,xml,md" fails on its middle piece although the others are valid, and " pdf " keeps its
// blanks in the message. The dotted capital in "prİnt" does not lower-case to a plain "i", so that
// piece is no match for "print".
TEST(Formats, RejectsUnknownAndEmptyPiecesQuotingThem) {
  const struct {
    // An owning string keeps the NUL inside the case that is built with an explicit length of 5.
    std::string input;
    std::string message;
  } cases[] = {
      {"xml", R"(Invalid output format: "xml")"},
      {"json,xml,md", R"(Invalid output format: "xml")"},
      {"", R"(Invalid output format: "")"},
      {"json,", R"(Invalid output format: "")"},
      {" pdf ", R"(Invalid output format: " pdf ")"},
      {"a\tb", R"(Invalid output format: "a\tb")"},
      {"a\r\nb\x01", R"(Invalid output format: "a\r\nb\u{1}")"},
      {std::string("nul\0x", 5), R"(Invalid output format: "nul\0x")"},
      {R"(q"uo\te's)", R"(Invalid output format: "q\"uo\\te's")"},
      {"e\u0301\u200B\u00A0中", R"(Invalid output format: "e\u{301}\u{200b}\u{a0}中")"},
      {"prİnt", R"(Invalid output format: "prİnt")"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.input);
    ASSERT_FALSE(parsed) << c.input;
    EXPECT_EQ(parsed.error()->text(), c.message);
    EXPECT_FALSE(parsed.error()->kind().has_value());
  }
}

TEST(Formats, NamesInListingOrder) {
  std::vector<std::string_view> names;
  for (const F format : kAll) names.push_back(name(format));
  EXPECT_EQ(names, (std::vector<std::string_view>{"json", "markdown", "raw", "print"}));
}

}  // namespace
}  // namespace quarlo::output::formats
