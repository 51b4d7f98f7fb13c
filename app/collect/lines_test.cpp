/*
 * Checks that progress text comes out as one terminal-safe line whatever its arguments hold, and
 * that long text is cut.
 */
#include "app/collect/lines.hpp"

#include <gtest/gtest.h>

namespace quarlo::collect {
namespace {

TEST(CollectLines, ProgressLinesAreOneSafeLine) {
  std::string err;
  io::StringSink sink(err);
  ASSERT_TRUE(print_localized_line(Msg::COLLECT_PROGRESS_START,
                                   {{"since", "a\nb\x1b[2J"}, {"until", "\xe2\x80\xae x"}},
                                   Lang::en, sink));
  EXPECT_EQ(err, "Collect started: a b [2J ~ x\n");

  err.clear();
  ASSERT_TRUE(print_localized_line(Msg::COLLECT_PROGRESS_AGENT_BREAKDOWN,
                                   {{"breakdown", std::string(600, 'x')}}, Lang::en, sink));
  // The prefix takes 17 characters, so 482 x's and the ellipsis bring the line to 500.
  EXPECT_EQ(err, "Agent breakdown: " + std::string(499 - 17, 'x') + "…\n");
}

}  // namespace
}  // namespace quarlo::collect
