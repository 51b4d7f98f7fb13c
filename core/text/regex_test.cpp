#include "core/text/regex.hpp"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <thread>

#include "tests/support/failing_allocator.hpp"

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

// Every allocation of a compile and of a match beyond the JIT stack (the
// match data and the interpreter's frames) failed in turn, each time on a
// thread of its own: the call throws or finds the whole match, never "no
// match", and the same thread's next try succeeds, so nothing failed is kept.
TEST(FirstMatch, MemoryThatRunsOutFailsTheCallAndIsNotKept) {
  enum class Outcome { whole, wrong, memory };
  const std::string subject = std::string(20'000, 'a') + "c";
  auto attempt = [&] {
    try {
      const Code code = compile("^(a|b)*c$", PCRE2_UTF);
      auto match = first_match(code.get(), subject);
      return match && match->end() == subject.size() ? Outcome::whole : Outcome::wrong;
    } catch (const std::bad_alloc&) {
      return Outcome::memory;
    }
  };
  int failures = 0;
  for (long n = 0;; ++n) {
    bool failed = false;
    Outcome first = Outcome::wrong;
    Outcome again = Outcome::wrong;
    std::thread([&] {
      failed = quarlo::testing::failing_allocation(n, [&] { first = attempt(); });
      again = attempt();
    }).join();
    EXPECT_NE(first, Outcome::wrong) << "allocation " << n;
    EXPECT_EQ(again, Outcome::whole) << "allocation " << n;
    if (!failed) break;
    failures += first == Outcome::memory;
  }
  EXPECT_GT(failures, 2);
}

}  // namespace
}  // namespace quarlo::text::regex
