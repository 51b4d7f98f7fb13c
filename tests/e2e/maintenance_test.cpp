// The providers table and the statistics command of the built program, over
// small Kimi and Claude Code stores written under a temporary home.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"
#include "tests/support/session_files.hpp"

namespace quarlo::e2e {
namespace {

// Noon UTC `days` calendar days before today (the program runs with TZ=UTC).
std::time_t noon_days_ago(int days) {
  // Kept from the first call on, so all sessions of a run are counted back from the same day.
  static const std::time_t now = std::time(nullptr);
  // The remainder is the time since midnight UTC, so subtracting it gives the start of the day.
  // With now = 1000000 the remainder is 49600, midnight is 950400, noon is 993600, and one day
  // earlier is 907200. Noon keeps a session well away from both day borders.
  return now - now % 86400 + 12 * 3600 - static_cast<std::time_t>(days) * 86400;
}

// Each test gets a home of its own, which stays empty until the test writes sessions into it;
// several tests below depend on that emptiness.
class MaintenanceTest : public ::testing::Test {
 protected:
  // A Kimi session created at `t`; without a context file its message count
  // is unknown.
  void kimi(const std::string& id, std::time_t t, bool with_context = true) {
    testing::KimiSession session(id, "T " + id, t);
    // The folder is worked out before writing because the variant without a context has to put its
    // own file into it.
    const auto folder = session.folder(home_.path());
    if (with_context) {
      session.message("user", "hello").message("assistant", "ok");
    } else {
      // The wire file stands in for the context: the session is still counted, but not its
      // messages.
      write_file(folder / "wire.jsonl", "{}\n");
    }
    session.write_in(folder);
  }

  // A Claude Code session of two messages created at `t`.
  void claude(const std::string& id, std::time_t t) {
    testing::ClaudeSession(id, t, "/work/site")
        .message("user", "Why")
        .message("assistant", "Because", "claude-opus-4-20250514")
        .write_in(home_ / ".claude/projects/-work-site");
  }

  Outcome quarlo(std::vector<std::string> args,
                 std::map<std::string, std::optional<std::string>> env = {}) {
    // emplace leaves an existing entry alone, so a test that passes its own HOME keeps it, and the
    // others get the temporary one.
    env.emplace("HOME", home_.path().string());
    return run({.args = std::move(args), .env = std::move(env)});
  }

  TempDir home_;
};

TEST_F(MaintenanceTest, ProvidersTableOnAnEmptyHome) {
  Outcome r = quarlo({"--providers"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  const std::string h = home_.path().string();
  // The full table is compared, so a new provider, format or search root has to be added here as
  // well. The Unsupported column holds whichever of json, markdown, print and raw is absent from
  // Formats: Cursor has json and print, which leaves markdown and raw. Fallback roots are relative
  // paths and therefore carry no home prefix.
  EXPECT_EQ(r.out,
            "Provider capabilities\n\n"
            "Provider | URI | Formats | Search roots | Unsupported\n"
            "--- | --- | --- | --- | ---\n"
            "OpenCode | opencode:// | json, markdown, print, raw | 0/2 found | none\n"
            "ZCode | zcode:// | json, markdown, print, raw | 0/1 found | none\n"
            "Codex | codex:// | json, markdown, print, raw | 0/2 found | none\n"
            "Kimi | kimi:// | json, markdown, print, raw | 0/2 found | none\n"
            "Claude Code | claude:// | json, markdown, print, raw | 0/2 found | none\n"
            "Cursor | cursor:// | json, print | 0/1 found | markdown, raw\n"
            "Pi | pi:// | json, markdown, print, raw | 0/2 found | none\n"
            "DeepChat | deepchat:// | json, markdown, print | 0/1 found | raw\n"
            "Cherry Studio | cherry:// | json, markdown, print | 0/1 found | raw\n"
            "MiniMax Code | minimax:// | json, markdown, print | 0/1 found | raw\n"
            "\nSearch roots\n"
            "OpenCode:\n"
            "  - [missing] XDG/default opencode.db: " +
                h +
                "/.local/share/opencode/opencode.db\n"
                "  - [missing] local development fallback: data/opencode/opencode.db\n"
                "ZCode:\n"
                "  - [missing] macOS ~/.zcode db.sqlite: " +
                h +
                "/.zcode/cli/db/db.sqlite\n"
                "Codex:\n"
                "  - [missing] CODEX_HOME/sessions: " +
                h +
                "/.codex/sessions\n"
                "  - [missing] local development fallback: data/codex\n"
                "Kimi:\n"
                "  - [missing] KIMI_SHARE_DIR/sessions: " +
                h +
                "/.kimi/sessions\n"
                "  - [missing] local development fallback: data/kimi\n"
                "Claude Code:\n"
                "  - [missing] CLAUDE_CONFIG_DIR/projects: " +
                h +
                "/.claude/projects\n"
                "  - [missing] local development fallback: data/claudecode\n"
                "Cursor:\n"
                "  - [missing] Cursor global state.vscdb: " +
                h +
                "/Library/Application Support/Cursor/User/globalStorage/state.vscdb\n"
                "Pi:\n"
                "  - [missing] PI_HOME/agent/sessions: " +
                h +
                "/.pi/agent/sessions\n"
                "  - [missing] local development fallback: data/pi\n"
                "DeepChat:\n"
                "  - [missing] DeepChat userData/app_db/agent.db: " +
                h +
                "/Library/Application Support/DeepChat/app_db/agent.db\n"
                "Cherry Studio:\n"
                "  - [missing] Cherry Studio userData: " +
                h +
                "/Library/Application Support/CherryStudio/Data/cherrystudio.sqlite\n"
                "MiniMax Code:\n"
                "  - [missing] MiniMax Code ~/.minimax/v2/sqlite/runtime-state.sqlite: " +
                h + "/.minimax/v2/sqlite/runtime-state.sqlite\n");
  // Both options must give the same text down to the last character.
  EXPECT_EQ(quarlo({"--capabilities"}).out, r.out);
}

TEST_F(MaintenanceTest, ProvidersMarkWhatExists) {
  // Writing one session also creates .kimi/sessions, one of Kimi's two roots, hence 1/2 in the row
  // below.
  kimi("k1", noon_days_ago(0));
  Outcome r = quarlo({"--providers", "--lang", "zh"});
  ASSERT_EQ(r.status, 0);
  // Headings and states are translated; provider names, formats and root labels stay as they are.
  EXPECT_NE(r.out.find("Kimi | kimi:// | json, markdown, print, raw | 已找到 1/2 | 无\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Kimi:\n  - [已找到] KIMI_SHARE_DIR/sessions: " + home_.path().string() +
                       "/.kimi/sessions\n  - [未找到] local development fallback: data/kimi\n"),
            std::string::npos)
      << r.out;
}

TEST_F(MaintenanceTest, ProvidersWithoutAHomeKeepTheRowsBeforeTheFailure) {
  // Calls run directly, as the fixture's helper would add HOME. XDG_DATA_HOME is enough to locate
  // OpenCode, so its row is printed, and the failure comes with ZCode, whose root lies below the
  // home.
  Outcome r = run({.args = {"--providers"}, .env = {{"XDG_DATA_HOME", home_.path().string()}}});
  EXPECT_EQ(r.status, 1);
  // Rows already printed are not taken back: the diagnostic follows straight after the last one.
  EXPECT_EQ(r.out,
            "Provider capabilities\n\n"
            "Provider | URI | Formats | Search roots | Unsupported\n"
            "--- | --- | --- | --- | ---\n"
            "OpenCode | opencode:// | json, markdown, print, raw | 0/2 found | none\n"
            "Diagnostic\n"
            "Summary: Command aborted with an unexpected error.\n"
            "Details:\n"
            "  - Could not determine home directory\n"
            "Next steps:\n"
            "  - Retry once to check whether the failure is transient.\n"
            "  - If it reproduces consistently, open an issue with the error type above and your "
            "command arguments.\n");
}

TEST_F(MaintenanceTest, StatisticsCountByAgentAndAge) {
  // The ages sit on both sides of the group borders: 7 days still counts as This Week, 8 falls
  // into This Month, and 31 into Older.
  kimi("k-today", noon_days_ago(0));
  kimi("k-1", noon_days_ago(1));
  kimi("k-7", noon_days_ago(7), false);
  kimi("k-8", noon_days_ago(8));
  claude("c-31", noon_days_ago(31));
  // The window must reach past 31 days, or the Claude Code session would drop out of the count.
  Outcome r = quarlo({"--stats", "--days", "40"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The three Kimi sessions with a context count one message each and the Claude Code session
  // counts two, so 3 + 2 = 5. The session without a context adds to the 5 sessions but only to the
  // unknown count. Claude Code is listed first although Kimi has more sessions.
  EXPECT_EQ(r.out,
            "📊 Session Statistics (last 40 days)\n\n"
            "Total sessions: 5\n"
            "Known messages: 5 (unknown-count sessions: 1)\n\n"
            "By Agent\n"
            "  Claude Code: 1 sessions, 2 messages\n"
            "  Kimi: 4 sessions, 3 known messages, unknown-count sessions: 1\n"
            "\nBy Time\n"
            "  Today: 1 sessions\n"
            "  Yesterday: 1 sessions\n"
            "  This Week: 1 sessions\n"
            "  This Month: 1 sessions\n"
            "  Older: 1 sessions\n");

  // The window and the query's limit both cut what is counted.
  Outcome recent = quarlo({"--stats", "-q", "limit:1", "--lang", "zh"});
  ASSERT_EQ(recent.status, 0);
  // Only the newest session is left. Its count is known, so the total is given without the remark
  // on unknown counts, and empty age groups are not printed.
  EXPECT_EQ(recent.out,
            "📊 会话统计 (最近 7 天)\n\n总会话数: 1\n总消息数: 1\n\n按 Agent\n"
            "  Kimi: 1 个会话, 1 条消息\n\n按时间\n  今天: 1 个会话\n");

  // Data exists but nothing matches, which is an ordinary result with status 0 and a single line,
  // not the diagnostic.
  Outcome none = quarlo({"--stats", "-q", "zzznomatch"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "No sessions found in the last 7 days.\n");
}

TEST_F(MaintenanceTest, StatisticsOnAnEmptyHomeShowOnlyTheDiagnostic) {
  Outcome r = quarlo({"--stats"});
  EXPECT_EQ(r.status, 1);
  // The diagnostic opens the output, so no statistics heading may be printed ahead of it.
  EXPECT_TRUE(r.out.starts_with("Diagnostic\nSummary: No usable local session data found.\n"))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("fallback directory exists.\n")) << r.out;
  // Reindexing with no data ends in the same diagnostic, word for word.
  EXPECT_EQ(quarlo({"--reindex"}).out, r.out);

  // Naming providers in the query turns the missing data into status 0, as with the list command,
  // and the diagnostic repeats the names that were asked for.
  Outcome scoped = quarlo({"--stats", "-q", "provider:codex,kimi"});
  EXPECT_EQ(scoped.status, 0);
  EXPECT_NE(scoped.out.find("codex,kimi"), std::string::npos) << scoped.out;
  EXPECT_TRUE(scoped.out.starts_with("Diagnostic\n")) << scoped.out;
}

}  // namespace
}  // namespace quarlo::e2e
