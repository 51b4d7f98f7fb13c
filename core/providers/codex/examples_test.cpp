/*
 * Runs the Codex provider over the sample sessions: one discover call finds them, then each is
 * read in full and checked for the feature it was made to show. The sessions are told apart by
 * their place in the discover result, so the expected order is part of the test. One sink gathers
 * the messages of the whole run, which is why its contents are checked between the reads.
 */
#include <gtest/gtest.h>

#include "core/providers/codex/provider.hpp"
#include "tests/support/codex_tests.hpp"

namespace quarlo::providers::codex {
namespace {

// The sample sessions shipped under examples/home/.codex read as intended.
TEST(CodexExamples, SampleSessionsRead) {
  const std::filesystem::path home =
      std::filesystem::path(QUARLO_SOURCE_DIR) / "examples" / "home" / ".codex";
  Codex codex(files::SourceRoots::make("sessions", "data/codex", "CODEX_HOME/sessions",
                                       [home]() -> Result<std::filesystem::path> { return home; }));
  testing::RecordingSink sink;
  auto found = codex.discover(100'000, sink.sink());
  ASSERT_TRUE(found.has_value()) << found.error()->text();
  EXPECT_TRUE(found->failures.empty());
  ASSERT_EQ(found->sessions.size(), 3u);

  const Session& review = found->sessions[0];
  EXPECT_EQ(review.title, "Review the done command");
  const Session& plan = found->sessions[1];
  EXPECT_EQ(plan.title, "Plan how to move the blog from Jekyll to Eleventy.");
  EXPECT_EQ(plan.model, "gpt-5");
  const Session& patch = found->sessions[2];
  EXPECT_EQ(patch.title, "Add a done command");
  EXPECT_EQ(patch.message_count, 9u);  // custom tool records are not counted
  EXPECT_TRUE(sink.warnings.empty());

  // The plan session has one malformed line and an unfinished last line.
  auto plan_data = codex.read(plan, Lang::en, sink.sink());
  ASSERT_TRUE(plan_data.has_value());
  ASSERT_EQ(sink.lines().size(), 1u);
  EXPECT_NE(sink.lines()[0].find(": skipped 1 malformed records (lines 6)"), std::string::npos);
  EXPECT_EQ(plan_data->messages.at(2).parts.at(0).as_plan()->approval_status, "success");

  auto review_data = codex.read(review, Lang::en, sink.sink());
  ASSERT_TRUE(review_data.has_value());
  bool notified = false;
  // Searches the whole session because the position of the notification does not matter, just that
  // one message carries both values.
  for (const Message& m : review_data->messages) {
    if (m.subagent_id == "agent-7f3a" && m.nickname == "Reviewer") notified = true;
  }
  EXPECT_TRUE(notified);

  auto patch_data = codex.read(patch, Lang::zh, sink.sink());
  ASSERT_TRUE(patch_data.has_value());
  EXPECT_EQ(patch_data->stats.total_input_tokens.text(), "17100");
}

}  // namespace
}  // namespace quarlo::providers::codex
