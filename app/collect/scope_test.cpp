/*
 * Checks the report path, the source folder refusal, the look-back and the period filter, mostly
 * through tables of cases. The results depend on the current folder and the time zone, both shared
 * by the whole process, so the tests set them explicitly before calling the code.
 */
#include "app/collect/scope.hpp"

#include <gtest/gtest.h>

#include "tests/support/fake_provider.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::collect {
namespace {

namespace fs = std::filesystem;
using quarlo::testing::at;
using quarlo::testing::listed;
using quarlo::testing::ScopedCwd;
using quarlo::testing::ScopedEnv;
using quarlo::testing::TempDir;

constexpr CivilDate kSince{2026, 3, 1};
constexpr CivilDate kUntil{2026, 3, 9};
// Spells out kSince and kUntil, so it has to change together with them.
const std::string kName = "quarlo-collect-20260301-20260309.md";

TEST(CollectPaths, ReportPathFollowsSaveAndWhatExists) {
  TempDir tmp;
  // Relative values of save are looked up from here, so "reports" and "old.txt" find the entries
  // created below.
  ScopedCwd cwd(tmp.path());
  fs::create_directory(tmp / "reports");
  quarlo::testing::write_file(tmp / "old.txt", "x");
  // "old.txt" and "notes.txt" differ only in that the first exists: it is taken as the report,
  // while the second becomes a folder. Paths given through save stay relative, as written; only
  // the default is joined with the current folder.
  const struct {
    std::optional<std::string> save;
    fs::path expected;
  } cases[] = {
      {std::nullopt, tmp / kName},
      {"reports", fs::path("reports") / kName},
      {"old.txt", "old.txt"},
      {"out.MD", "out.MD"},
      {"sub/notes.md", "sub/notes.md"},
      {"newdir", fs::path("newdir") / kName},
      {"notes.txt", fs::path("notes.txt") / kName},
      {".md", fs::path(".md") / kName},
      {"report.mdx", fs::path("report.mdx") / kName},
  };
  for (const auto& c : cases) {
    auto path = output_path(c.save, kSince, kUntil);
    ASSERT_TRUE(path) << c.save.value_or("(none)");
    EXPECT_EQ(*path, c.expected) << c.save.value_or("(none)");
  }
  // Years below 1000 keep four digits.
  EXPECT_EQ(default_report_name({940, 1, 2}, {2026, 12, 31}),
            "quarlo-collect-09400102-20261231.md");
  EXPECT_EQ(date_text({940, 1, 2}), "0940-01-02");
}

TEST(CollectPaths, OutputInsideAScannedSourceFolderIsRefused) {
  std::vector<ScannedAgent> agents(1);
  agents[0].provider = std::make_unique<quarlo::testing::FakeProvider>();  // root /nonexistent/fake
  // The ".." cancels "sub", which leaves a path still inside the root. Nothing here exists on
  // disk, so the refusal does not depend on existing folders.
  auto refused = check_output_path("/nonexistent/fake/sub/../r.md", agents);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error()->text(),
            "Collect output must be outside the Provider source directory");
  // The root itself is refused, not only what lies below it.
  EXPECT_FALSE(check_output_path("/nonexistent/fake", agents));
  // Shares the beginning of its text with the root but is a sibling folder: whole path components
  // are compared.
  EXPECT_TRUE(check_output_path("/nonexistent/fakes/r.md", agents));
  // The same root is accepted without the agent, so the refusals above come from the scanned list
  // and not from the registered sources.
  EXPECT_TRUE(check_output_path("/nonexistent/fake/r.md", {}));
}

TEST(CollectPaths, LookBackCoversTheWholeFirstDay) {
  // UTC has no clock changes, so the next results follow from the dates alone: today is 1 day, two
  // days ago is 3, and a future date is held at 1.
  ScopedEnv utc("TZ", "UTC");
  const Timestamp noon = at("2026-03-09T12:00:00Z");
  EXPECT_EQ(lookback_days({2026, 3, 9}, noon), 1);
  EXPECT_EQ(lookback_days({2026, 3, 7}, noon), 3);
  EXPECT_EQ(lookback_days({2026, 3, 12}, noon), 1);
  EXPECT_EQ(lookback_days({1, 1, 1}, noon), 739684);

  // New York falls back on 2026-11-01, which has 25 hours. At 23:30 that
  // evening two days of 24 hours reach back only to 00:30 on October 31.
  ScopedEnv york("TZ", "America/New_York");
  const Timestamp late = at("2026-11-02T04:30:00Z");
  // By dates alone this would be 1 + 1 = 2 days, but 48.5 hours have passed since the local
  // midnight of October 31.
  const std::int64_t days = lookback_days({2026, 10, 31}, late);
  EXPECT_EQ(days, 3);
  const Timestamp midnight = at("2026-10-31T04:00:00Z");  // 00:00 EDT
  // The rule behind the number: the look-back must start no later than that midnight. Three days
  // reach to 04:30 UTC on October 30.
  EXPECT_LE(late.epoch_seconds() - days * 86400, midnight.epoch_seconds());
  // Earlier that evening two days still suffice.
  EXPECT_EQ(lookback_days({2026, 10, 31}, at("2026-11-02T03:30:00Z")), 2);
}

TEST(CollectPaths, PeriodAndDenyFilter) {
  // Local midnight falls at 15:00 UTC of the day before, so the first four cases sit right at the
  // edges of the period.
  ScopedEnv tz("TZ", "Asia/Tokyo");  // UTC+9, no daylight saving
  TempDir tmp;
  const std::string w = tmp.path().string();
  // The folder p1 is never created; a deny path need not exist to be resolved.
  auto deny = resolve_deny(std::vector<std::string>{w + "/p1"});
  ASSERT_TRUE(deny);
  // A link without a target makes any path through it fail to resolve, which the last case needs.
  fs::create_directory_symlink(tmp / "missing", tmp / "dangling");
  // The directory cases use 09:00 local time on March 5, well inside the period, so only the deny
  // rule can drop them.
  const struct {
    const char* created;
    std::string directory;
    bool kept;
  } cases[] = {
      {"2026-02-28T15:00:00Z", "", true},   // 00:00 on since
      {"2026-02-28T14:59:59Z", "", false},  // a second before since
      {"2026-03-09T14:59:00Z", "", true},   // 23:59 on until
      {"2026-03-09T15:00:00Z", "", false},  // the day after until
      {"2026-03-05T00:00:00Z", w + "/p1", false},
      {"2026-03-05T00:00:00Z", " " + w + "/p1/sub ", false},
      {"2026-03-05T00:00:00Z", w + "/p10", true},
      {"2026-03-05T00:00:00Z", "   ", true},
      {"2026-03-05T00:00:00Z", w + "/dangling/x", true},  // cannot be resolved
  };
  for (const auto& c : cases) {
    EXPECT_EQ(in_period(kSince, kUntil, *deny, listed("s", "", c.created, c.directory)), c.kept)
        << c.created << " " << c.directory;
  }
}

}  // namespace
}  // namespace quarlo::collect
