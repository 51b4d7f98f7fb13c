#include "core/text/regex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quarlo::text::regex {
namespace {

TEST(FirstMatch, GroupsAndTheEndOfTheMatch) {
  const Code code = compile("(\\d+)-(x)?(\\w+)", PCRE2_UTF);
  auto match = first_match(code.get(), "id 12-ab rest");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->group(0), "12-ab");
  EXPECT_EQ(match->group(1), "12");
  EXPECT_EQ(match->group(2), "");  // took no part
  EXPECT_EQ(match->group(3), "ab");
  EXPECT_EQ(match->group(7), "");
  EXPECT_EQ(match->end(), 8U);

  EXPECT_FALSE(first_match(code.get(), "no digits"));
  EXPECT_FALSE(first_match(nullptr, "12-ab"));
}

TEST(FirstMatch, MoreGroupsThanKeptStillMatch) {
  const Code code = compile("(a)(b)(c)(d)(e)", 0);
  auto match = first_match(code.get(), "abcde");
  ASSERT_TRUE(match);
  EXPECT_EQ(match->group(0), "abcde");
  EXPECT_EQ(match->group(3), "c");
  EXPECT_EQ(match->group(4), "");
}

// A repeated group over a long subject runs the JIT code out of its stack;
// the interpreter still finds the match.
TEST(FirstMatch, AMatchBeyondTheJitStackIsFoundWithoutIt) {
  const Code code = compile("^(a|b)*c$", PCRE2_UTF);
  const std::string subject = std::string(200'000, 'a') + "c";
  auto match = first_match(code.get(), subject);
  ASSERT_TRUE(match);
  EXPECT_EQ(match->end(), subject.size());
}

}  // namespace
}  // namespace quarlo::text::regex
