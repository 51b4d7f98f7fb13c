/*
 * Checks the provider table and the statistics against complete expected texts. The table tests
 * use a provider whose roots come from a list that the test sets beforehand, and registrations
 * that open it, open it without roots or fail. The statistics tests hand made-up sessions straight
 * to count and compare what render makes of them. They fix the time zone and pass the current day
 * in, so the results do not depend on the machine or the date.
 */
#include "app/workflows/maintenance.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>

#include "tests/support/temp_dir.hpp"

namespace quarlo::workflows::maintenance {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The roots of the providers that open_roots opens.
std::vector<SearchRoot>& alpha_roots() {
  // Lives as long as the process because open_roots has no parameter to receive the list. What one
  // test puts in stays for the next, so each test that uses it sets or clears it first.
  static std::vector<SearchRoot> roots;
  return roots;
}

// A provider that has only search roots and supports json and print.
class RootsProvider final : public Provider {
 public:
  explicit RootsProvider(std::vector<SearchRoot> roots) : roots_(std::move(roots)) {}
  Result<Discovery> discover(std::int64_t, const WarningSink&) override { return Discovery{}; }
  Result<Lookup> find(std::string_view, const WarningSink&) override { return Lookup{}; }
  Result<SessionData> read(const Session&, Lang, const WarningSink&) const override {
    // The table asks a provider for its roots and formats and never reads a session, so an error
    // is enough here.
    return fail("not readable");
  }
  const std::filesystem::path& source_root() const override { return root_; }
  Result<std::vector<SearchRoot>> search_roots() const override { return roots_; }
  bool supports_format(OutputFormat format) const override {
    // The two formats are not neighbours in the column order, so the test also shows that both
    // columns keep that order.
    return format == OutputFormat::json || format == OutputFormat::print;
  }

 private:
  std::filesystem::path root_ = "/nonexistent";
  std::vector<SearchRoot> roots_;
};

Result<std::unique_ptr<Provider>> open_roots() {
  // The provider gets a copy of the list as it is at the moment of opening.
  return std::make_unique<RootsProvider>(alpha_roots());
}
Result<std::unique_ptr<Provider>> open_none() {
  return std::make_unique<RootsProvider>(std::vector<SearchRoot>{});
}
Result<std::unique_ptr<Provider>> open_failing() {
  return fail("Could not determine home directory");
}

TEST(Providers, MarksEachRootAndCountsTheFoundOnes) {
  TempDir dir;
  std::filesystem::create_directory(dir / "here");
  // The target is never created, so the link itself exists but following it fails; it must be
  // reported as missing.
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  // Only the first of the four exists, hence "1/4 found". The last path holds a line break, an
  // escape character and a byte that is not valid UTF-8; the report shows them as two spaces and a
  // replacement character.
  alpha_roots() = {{"present", dir / "here"},
                   {"absent", dir / "nowhere"},
                   {"dangling link", dir / "dangling"},
                   {"odd", std::filesystem::path("/tmp/a\nb\x1b[31m\xff")}};
  const std::array<Registration, 2> table = {
      Registration{"alpha", "Alpha", "alpha", "<id>", {}, open_roots},
      Registration{"beta", "Beta", "beta", "<id>", {}, open_none},
  };
  // The same table runs once per language, and each run opens the providers anew.
  for (Lang lang : {Lang::en, Lang::zh}) {
    io::StringSink out;
    auto done = providers(table, lang, out);
    ASSERT_TRUE(done && *done);
    const std::string d = dir.path().string();
    if (lang == Lang::en) {
      EXPECT_EQ(out.text(),
                "Provider capabilities\n\n"
                "Provider | URI | Formats | Search roots | Unsupported\n"
                "--- | --- | --- | --- | ---\n"
                "Alpha | alpha:// | json, print | 1/4 found | markdown, raw\n"
                "Beta | beta:// | json, print | 0/0 found | markdown, raw\n"
                "\nSearch roots\n"
                "Alpha:\n"
                "  - [found] present: " +
                    d +
                    "/here\n"
                    "  - [missing] absent: " +
                    d +
                    "/nowhere\n"
                    "  - [missing] dangling link: " +
                    d +
                    "/dangling\n"
                    "  - [missing] odd: /tmp/a b [31m\uFFFD\n"
                    "Beta:\n"
                    "  - [unavailable] no default path on this platform\n");
    } else {
      EXPECT_EQ(out.text(),
                "Provider 能力矩阵\n\n"
                "Provider | URI | 导出格式 | 搜索路径 | 不支持\n"
                "--- | --- | --- | --- | ---\n"
                "Alpha | alpha:// | json, print | 已找到 1/4 | markdown, raw\n"
                "Beta | beta:// | json, print | 已找到 0/0 | markdown, raw\n"
                "\n搜索路径\n"
                "Alpha:\n"
                "  - [已找到] present: " +
                    d +
                    "/here\n"
                    "  - [未找到] absent: " +
                    d +
                    "/nowhere\n"
                    "  - [未找到] dangling link: " +
                    d +
                    "/dangling\n"
                    "  - [未找到] odd: /tmp/a b [31m\uFFFD\n"
                    "Beta:\n"
                    "  - [不可用] 当前平台无默认路径\n");
    }
  }
}

TEST(Providers, AProviderThatCannotOpenEndsTheTableAfterTheRowsBeforeIt) {
  // Removes the roots that an earlier test may have left, so that Alpha shows 0/0.
  alpha_roots().clear();
  const std::array<Registration, 3> table = {
      Registration{"alpha", "Alpha", "alpha", "<id>", {}, open_roots},
      Registration{"broken", "Broken", "broken", "<id>", {}, open_failing},
      Registration{"beta", "Beta", "beta", "<id>", {}, open_roots},
  };
  io::StringSink out;
  auto done = providers(table, Lang::en, out);
  // Beta could be opened, but the failure before it ends the run, so the expected text has neither
  // its row nor the roots section.
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error()->text(), "Could not determine home directory");
  EXPECT_EQ(out.text(),
            "Provider capabilities\n\n"
            "Provider | URI | Formats | Search roots | Unsupported\n"
            "--- | --- | --- | --- | ---\n"
            "Alpha | alpha:// | json, print | 0/0 found | markdown, raw\n");
}

Session session(std::string id, std::string_view created, std::optional<std::uint64_t> messages) {
  Session s;
  s.id = std::move(id);
  // Dereferenced without a check, so the text must be a time that from_str accepts.
  s.created = *Timestamp::from_str(created);
  s.updated = s.created;
  s.message_count = messages;
  return s;
}

// The open function is null because count uses only the display name and opens no provider.
const Registration kCodex{"codex", "Codex", "codex", "<id>", {}, nullptr};
const Registration kClaude{"claudecode", "Claude Code", "claude", "<id>", {}, nullptr};
const Registration kCherry{"cherry", "Cherry Studio", "cherry", "<id>", {}, nullptr};

// Six sessions placed at the edges of the age groups. The order Codex, Claude Code, Cherry Studio
// differs from the sorted order of the report, and the selection test refers to these positions.
std::vector<ScannedAgent> agents() {
  std::vector<ScannedAgent> list;
  // Local dates in UTC+9: 2026-03-10 is today.
  list.push_back({{session("c1", "2026-03-10T01:00:00Z", 4),
                   session("c2", "2026-03-09T14:59:00Z", 0),   // 23:59 on the 9th
                   session("c3", "2026-03-02T15:00:00Z", 2)},  // the 3rd: 7 days
                  &kCodex,
                  nullptr});
  list.push_back({{session("k1", "2026-03-01T15:00:00Z", std::nullopt),  // the 2nd: 8 days
                   session("k2", "2026-02-07T15:00:00Z", 6)},            // the 8th: 30 days
                  &kClaude,
                  nullptr});
  list.push_back({{session("s1", "2026-02-06T15:00:00Z", 1)},  // the 7th: 31 days
                  &kCherry,
                  nullptr});
  return list;
}

TEST(Statistics, CountsByAgentAndLocalCalendarDay) {
  // The dates in agents() are meant for UTC+9; in another zone 14:59Z and 15:00Z would not fall on
  // different days.
  ScopedEnv zone("TZ", "Asia/Tokyo");
  auto scanned = agents();
  auto stats = count(scanned, nullptr, CivilDate{2026, 3, 10});
  ASSERT_TRUE(stats);
  // The known counts are 4 + 0 + 2 + 6 + 1 = 13, and k1 has none, which changes the wording of the
  // total and of its agent's row. Sessions 7 days old still belong to this week, 8 and 30 days to
  // this month, and 31 days to older.
  EXPECT_EQ(render(*stats, 40, Lang::en),
            "📊 Session Statistics (last 40 days)\n\n"
            "Total sessions: 6\n"
            "Known messages: 13 (unknown-count sessions: 1)\n\n"
            "By Agent\n"
            "  Cherry Studio: 1 sessions, 1 messages\n"
            "  Claude Code: 2 sessions, 6 known messages, unknown-count sessions: 1\n"
            "  Codex: 3 sessions, 6 messages\n"
            "\nBy Time\n"
            "  Today: 1 sessions\n"
            "  Yesterday: 1 sessions\n"
            "  This Week: 1 sessions\n"
            "  This Month: 2 sessions\n"
            "  Older: 1 sessions\n");
}

TEST(Statistics, CountsOnlyTheSelectedSessionsAndSkipsEmptyBuckets) {
  ScopedEnv zone("TZ", "Asia/Tokyo");
  auto scanned = agents();
  FilterResult selected;
  // The two numbers in the middle are the agent and the session: c1 of Codex with 4 messages and
  // s1 of Cherry Studio with 1, together 5. With no unknown count among them, the plain wording is
  // used.
  selected.hits = {{"", 0, 0, 0.0}, {"", 2, 0, 0.0}};
  auto stats = count(scanned, &selected, CivilDate{2026, 3, 10});
  ASSERT_TRUE(stats);
  EXPECT_EQ(render(*stats, 7, Lang::zh),
            "📊 会话统计 (最近 7 天)\n\n"
            "总会话数: 2\n"
            "总消息数: 5\n\n"
            "按 Agent\n"
            "  Cherry Studio: 1 个会话, 1 条消息\n"
            "  Codex: 1 个会话, 4 条消息\n"
            "\n按时间\n"
            "  今天: 1 个会话\n"
            "  更早: 1 个会话\n");

  // An empty selection is not the same as none: it selects no session, whereas null would count
  // all six.
  FilterResult none;
  auto empty = count(scanned, &none, CivilDate{2026, 3, 10});
  ASSERT_TRUE(empty);
  EXPECT_EQ(render(*empty, 7, Lang::en), "No sessions found in the last 7 days.\n");
}

TEST(Statistics, ADateOutsideTheCalendarEndsTheCount) {
  ScopedEnv zone("TZ", "Pacific/Kiritimati");  // UTC+14
  std::vector<ScannedAgent> list;
  // 20:00 UTC is 10:00 on the next day at UTC+14, so the local year is 10000 although the stored
  // time is still in 9999.
  list.push_back({{session("late", "9999-12-31T20:00:00Z", 1)}, &kCodex, nullptr});
  auto stats = count(list, nullptr, CivilDate{2026, 3, 10});
  ASSERT_FALSE(stats);
  // The message has to name the local date, since the UTC date would look valid.
  EXPECT_NE(stats.error()->text().find("10000-01-01"), std::string::npos);
}

}  // namespace
}  // namespace quarlo::workflows::maintenance
