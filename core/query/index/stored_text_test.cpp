#include "core/query/index/stored_text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarlo::query::index {
namespace {

using namespace std::string_literals;

const std::string kEscape = "\xEF\xB7\x90";  // U+FDD0
const std::string kNul = "\xEF\xB7\x91";     // U+FDD1

TEST(StoredText, HoldsNoNulAndReadsBackAsWritten) {
  struct Case {
    std::string text;
    std::string stored;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text, ünïcode 中文", "plain text, ünïcode 中文"},
      {"a\0b"s, "a" + kEscape + kNul + "b"},
      {"\0\0"s, kEscape + kNul + kEscape + kNul},
      {"x" + kEscape + "y", "x" + kEscape + kEscape + "y"},
      // A NUL next to the escape character and its partner in the text.
      {"\0"s + kEscape + kNul, kEscape + kNul + kEscape + kEscape + kNul},
      {kEscape + "\0"s, kEscape + kEscape + kEscape + kNul},
      {kNul + "\0"s + kNul, kNul + kEscape + kNul + kNul},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    std::string copy;
    const std::string stored(to_stored(c.text, copy));
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(stored.find('\0'), std::string::npos);
    std::string back;
    EXPECT_EQ(std::string(from_stored(stored, back)), c.text);
  }
}

TEST(StoredText, TextsWrittenBeforeTheEscapeReadAsThemselves) {
  // An escape character followed by anything but itself or its partner, and
  // a NUL, as a text stored unescaped may hold them.
  for (const std::string& old : {"a" + kEscape + "b", "end" + kEscape, "a\0b"s}) {
    std::string copy;
    EXPECT_EQ(std::string(from_stored(old, copy)), old);
  }
}

TEST(StoredText, SnippetsHoldingAnEscapeAreKnown) {
  EXPECT_FALSE(holds_escapes("...a **term** b..."));
  EXPECT_TRUE(holds_escapes("a" + kEscape));
  EXPECT_TRUE(holds_escapes(kNul + "**term**"));
}

}  // namespace
}  // namespace quarlo::query::index
