// The list and search commands of the built program over small session
// stores of Codex, Claude Code, Pi and Kimi written under a temporary home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"
#include "tests/support/session_files.hpp"
#include "tests/support/time_text.hpp"

namespace quarlo::e2e {
namespace {

using Clock = std::chrono::system_clock;

// A moment `hours` before the start of the test program, as a time_t (one
// fixed "now", so expected texts agree with what the fixtures were given).
std::time_t hours_ago(double hours) {
  // The value is taken at the first call and kept for the whole process, so two calls with the
  // same argument give the same second even when a minute passes between them.
  static const std::time_t now = Clock::to_time_t(Clock::now());
  // Hours become whole seconds, with any fraction of a second cut off: hours_ago(50) is now minus
  // 180000.
  return now - static_cast<std::time_t>(hours * 3600);
}

using quarlo::testing::utc;

// The session stores of one home folder.
class Home {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }

  void codex(const std::string& id, std::time_t t, const std::string& cwd, const std::string& user,
             const std::string& answer = "Done.") {
    // The environment context goes in as a user message ahead of the real one. The tests thus show
    // that the title is taken from the later message, while the context stays part of the
    // searchable body.
    testing::CodexRollout(id, t)
        .meta(cwd, {{"originator", "codex_cli_rs"}, {"cli_version", "0.38.0"}})
        .turn_context(cwd, "gpt-5-codex")
        .message("user", "<environment_context>\n  <cwd>" + cwd + "</cwd>\n</environment_context>")
        .message("user", user)
        .message("assistant", answer)
        .write_under(path());
  }

  void claude(const std::string& id, std::time_t t, const std::string& cwd, const std::string& user,
              const std::string& answer) {
    // The project folder name is fixed and does not follow cwd; the working directory is given to
    // the session separately.
    testing::ClaudeSession(id, t, cwd)
        .message("user", user)
        .message("assistant", answer, "claude-opus-4-20250514")
        .write_in(path() / ".claude/projects/-work-site");
  }

  void pi(const std::string& id, std::time_t t, const std::string& cwd, const std::string& user) {
    testing::PiSession(id, t, cwd)
        .message("user", user)
        .write_in(path() / ".pi/agent/sessions/--work-app--");
  }

  void kimi(const std::string& id, std::time_t t, const std::string& title,
            const std::string& user) {
    // Kimi takes its title separately from the first message, and gets no working directory, which
    // the path query test relies on.
    testing::KimiSession session(id, title, t);
    session.message("user", user).message("assistant", "ok").write_in(session.folder(path()));
  }

  // Only HOME is passed, so the agents' folders are looked up below this home. Sessions have to be
  // written before the call.
  Outcome quarlo(std::vector<std::string> args) const {
    return run({.args = std::move(args), .env = {{"HOME", path().string()}}});
  }

 private:
  TempDir dir_;
};

// A home with sessions of all four file-based agents, newest first:
// pi (1 h), claude (2 h), kimi (3 h), codex b (4 h), codex a (50 h).
class FourAgents : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only the text of this path is used, as the working directory recorded in the sessions; the
    // folder itself is not created here.
    work = (home.path() / "work").string();
    home.pi("pi-1", hours_ago(1), work + "/app", "Tidy the scaler");
    home.claude("cl-1", hours_ago(2), work + "/site", "Why is the feed order wrong",
                "It sorts by title");
    home.kimi("ki-1", hours_ago(3), "Add a unit toggle", "Add a Celsius toggle");
    home.codex("cx-b", hours_ago(4), work + "/app", "Fix the login page",
               "The login form now validates");
    // Fifty hours lies inside the default 7 days but outside --days 1, and makes this the oldest
    // session of the set.
    home.codex("cx-a", hours_ago(50), work + "/app/api", "Speed up the build");
  }
  Home home;
  std::string work;
};

// Finds the first occurrence of the piece. A missing piece fails the test without stopping it, and
// npos is returned; as the largest value it can then make a later order check fail as well.
std::size_t at(const std::string& text, const std::string& piece) {
  std::size_t pos = text.find(piece);
  EXPECT_NE(pos, std::string::npos) << "missing: " << piece << "\n" << text;
  return pos;
}

// Expected times are in UTC to the minute, the form in which the list prints them.
std::string minute(std::time_t t) { return utc(t, "%Y-%m-%d %H:%M"); }

// Printed ahead of the result by the list and search commands, so tests of whole output or of its
// beginning must start with it.
const std::string kBanner = "🚀 Zaver Arideva Rozuvivu\n\n" + std::string(60, '=') + "\n\n";

TEST_F(FourAgents, ListsEveryGroupInRegistryOrder) {
  Outcome r = home.quarlo({"--list"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // The beginning is compared as one piece, so nothing may be printed between the banner, the
  // heading and the rule.
  ASSERT_TRUE(r.out.starts_with(kBanner + "📋 Listing sessions from last 7 days:\n\n" +
                                std::string(60, '-') + "\n"))
      << r.out;
  std::size_t codex = at(r.out, "\n📁 Codex (2 sessions)\n");
  std::size_t kimi = at(r.out, "\n📁 Kimi (1 sessions)\n");
  std::size_t claude = at(r.out, "\n📁 Claude Code (1 sessions)\n");
  std::size_t pi = at(r.out, "\n📁 Pi (1 sessions)\n");
  // Group order does not follow session age: Pi holds the newest session and still comes last.
  EXPECT_LT(codex, kimi);
  EXPECT_LT(kimi, claude);
  EXPECT_LT(claude, pi);
  // Codex lists newest created first, each with its metadata line.
  std::size_t b = at(r.out, "   • Fix the login page (" + minute(hours_ago(4)) +
                                ")\n"
                                "     cwd=work/app | model=gpt-5-codex | msgs=");
  // Expected below the other Codex session, since 50 hours is older than 4.
  std::size_t a = at(r.out, "   • Speed up the build (" + minute(hours_ago(50)) + ")\n");
  EXPECT_LT(b, a);
  // The leading bar and the trailing line break pin the URI down as the last field of the metadata
  // line.
  at(r.out, "| uri=codex://cx-b\n");
  at(r.out, "| uri=kimi://ki-1\n");
  at(r.out, "| uri=claude://cl-1\n");
  at(r.out, "| uri=pi://pi-1\n");
  EXPECT_TRUE(r.out.ends_with(std::string(60, '=') +
                              "\nHint: Use --interactive for interactive export mode\n\n"));
}

TEST_F(FourAgents, WithoutMetadataSummaryTheUriFollowsTheTitle) {
  Outcome r = home.quarlo({"--list", "--no-metadata-summary"});
  ASSERT_EQ(r.status, 0);
  // One string covers both entries, so a metadata line between them would break the match.
  at(r.out, "\n📁 Codex (2 sessions)\n   • Fix the login page (" + minute(hours_ago(4)) +
                ") codex://cx-b\n   • Speed up the build (" + minute(hours_ago(50)) +
                ") codex://cx-a\n");
  EXPECT_EQ(r.out.find("uri="), std::string::npos);
}

TEST_F(FourAgents, LimitKeepsTheNewestSessionAcrossAgents) {
  // The limit counts over all agents together, not per agent. The Pi session, one hour old, is the
  // newest of the five and the only one kept.
  Outcome r = home.quarlo({"--list", "-q", "limit:1", "--no-metadata-summary"});
  ASSERT_EQ(r.status, 0);
  at(r.out, "📋 Listing sessions from last 7 days matching 'limit=1':\n");
  // Groups emptied by the limit are still printed, with a count of 0 and a note in place of
  // entries.
  at(r.out, "📁 Codex (0 sessions)\n   (No sessions in last 7 days)\n");
  at(r.out, "📁 Kimi (0 sessions)\n");
  at(r.out, "📁 Claude Code (0 sessions)\n");
  at(r.out, "📁 Pi (1 sessions)\n   • Tidy the scaler");
}

TEST_F(FourAgents, ProviderQueryShowsOnlyThatGroup) {
  Outcome r = home.quarlo({"--list", "-q", "provider:codex"});
  ASSERT_EQ(r.status, 0);
  at(r.out, "matching 'providers=codex':\n");
  at(r.out, "📁 Codex (2 sessions)\n");
  // A provider filter removes the other groups altogether, unlike the limit, which leaves them
  // with 0 sessions.
  EXPECT_EQ(r.out.find("📁 Kimi"), std::string::npos);
  EXPECT_EQ(r.out.find("📁 Pi"), std::string::npos);
}

TEST_F(FourAgents, PathQueryKeepsSessionsInsideTheFolder) {
  // The folder itself and folders below it both match: cx-b is in app, cx-a in app/api, which
  // makes two for Codex. The Claude Code session in site falls outside.
  Outcome r = home.quarlo({"--list", "-q", "path:" + work + "/app", "--no-metadata-summary"});
  ASSERT_EQ(r.status, 0) << r.out;
  at(r.out, "matching 'path=" + work + "/app':\n");
  at(r.out, "📁 Codex (2 sessions)\n");
  at(r.out, "📁 Kimi (0 sessions)\n");  // no working directory
  at(r.out, "📁 Claude Code (0 sessions)\n");
  at(r.out, "📁 Pi (1 sessions)\n");
}

TEST_F(FourAgents, DaysNarrowsTheWindow) {
  Outcome r = home.quarlo({"--list", "--days", "1"});
  ASSERT_EQ(r.status, 0);
  at(r.out, "📋 Listing sessions from last 1 days:\n");
  // Of the two Codex sessions, the one of 4 hours is within 24 hours and the one of 50 is not.
  at(r.out, "📁 Codex (1 sessions)\n");
  EXPECT_EQ(r.out.find("Speed up the build"), std::string::npos);
}

TEST_F(FourAgents, SearchByUserMessage) {
  Outcome r = home.quarlo({"--search", "login", "-q", "role:user"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The whole output is compared, so any change of wording or spacing shows here. With the role
  // filter the hit has rank 0, although the same word found without the filter ranks 1 as a title
  // hit.
  EXPECT_EQ(r.out,
            kBanner +
                "🔎 Search results from last 7 days matching 'keyword=login; "
                "roles=user':\n\n" +
                std::string(60, '-') + "\n\n1. Fix the login page (" + minute(hours_ago(4)) +
                ")\n   Provider: Codex\n   Updated: " + utc(hours_ago(4), "%Y-%m-%d %H:%M:%S UTC") +
                "\n   URI: codex://cx-b\n   Rank: 0\n   Snippet: Fix the **login** page\n\n" +
                std::string(60, '=') + "\n");
}

TEST_F(FourAgents, SearchRanksTitleHitsAndNumbersAcrossAgents) {
  // "login" is in the title of cx-b; "validates" only in its answer. Both
  // keywords are answered from the stored texts (a two-letter word, a word
  // with an i), whose ranks are 1 for a title hit and 0 otherwise.
  Outcome r = home.quarlo({"--search", "th"});
  ASSERT_EQ(r.status, 0);
  // Numbers run on through all agents instead of starting again for each, so a second result must
  // follow the first.
  std::size_t first = at(r.out, "\n1. ");
  std::size_t second = at(r.out, "\n2. ");
  EXPECT_LT(first, second);
  at(r.out, "   Rank: 1\n");

  // Every word has to occur in the session. Only cx-b has both, "login" in the title and the
  // answer, "validates" in the answer alone, so the title by itself is no full match.
  r = home.quarlo({"--search", "login validates"});
  ASSERT_EQ(r.status, 0);
  at(r.out, "1. Fix the login page");
  // The body holds both words, so the snippet comes from it (after the
  // environment context Codex records first).
  at(r.out, "   Rank: 0\n   Snippet: ...");
  // The snippet joins the messages into one line, and only the first hit is marked: the second
  // "login" stays plain.
  at(r.out, "</environment_context> Fix the **login** page The login form now validates\n");
  EXPECT_EQ(r.out.find("\n2. "), std::string::npos);
}

TEST_F(FourAgents, SearchWithoutHits) {
  // A keyword of 100000 letters must pass through the search like any other, and finding nothing
  // still ends with status 0.
  Outcome r = home.quarlo({"--search", std::string(100000, 'q')});
  ASSERT_EQ(r.status, 0);
  // The heading repeats the search text, so only the end is compared, and a failure prints just
  // the last 300 characters.
  EXPECT_TRUE(r.out.ends_with(std::string(60, '-') + "\n   (No search results)\n\n" +
                              std::string(60, '=') + "\n"))
      << r.out.substr(r.out.size() - 300);
}

TEST_F(FourAgents, BlankSearchTextMatchesEverySession) {
  Outcome r = home.quarlo({"--search", "   "});
  ASSERT_EQ(r.status, 0);
  // A fifth result means that all sessions matched: one each from Pi, Claude Code and Kimi, two
  // from Codex.
  at(r.out, "\n5. ");
  // With no word to look for, the snippet carries no ** marks.
  at(r.out, "   Snippet: Tidy the scaler\n");
}

TEST_F(FourAgents, IgnoredOptionsAreNotedAfterTheBanner) {
  Outcome r = home.quarlo({"--list", "--format", "json", "--output", "out"});
  ASSERT_EQ(r.status, 0);
  // The notes come in a fixed order, format before output, whatever the order of the options.
  EXPECT_TRUE(r.out.starts_with(kBanner + "⚠️  --list mode ignores -format/--format.\n"
                                          "⚠️  --list mode ignores -output/--output.\n"
                                          "📋 Listing sessions"))
      << r.out;
  EXPECT_FALSE(std::filesystem::exists(home.path() / "out"));

  // The search command uses the same note, including its mention of --list.
  r = home.quarlo({"--search", "login", "--format", "md"});
  EXPECT_TRUE(r.out.starts_with(kBanner + "⚠️  --list mode ignores -format/--format.\n🔎 "));

  // An ignored option is still validated: an unknown format ends with status 2.
  r = home.quarlo({"--list", "--format", "pdf"});
  EXPECT_EQ(r.status, 2);
}

TEST_F(FourAgents, ChineseOutput) {
  Outcome r = home.quarlo({"--search", "login", "--lang", "zh"});
  ASSERT_EQ(r.status, 0);
  at(r.out, "🔎 搜索最近 7 天内匹配「login」的会话:\n");
  at(r.out, "   来源: Codex\n");
  // Without a role filter the title hit counts, hence rank 1 here.
  at(r.out, "   匹配度: 1\n");
}

TEST(ListEmpty, ProviderScopeWithoutDataEndsWithStatusZero) {
  Home home;
  home.codex("cx", hours_ago(1), "/w", "hello");
  // There is data, but only for Codex, which the query leaves out. An empty scope chosen by the
  // query ends with status 0, while a home without any data ends with 1.
  Outcome r = home.quarlo({"--list", "-q", "provider:kimi,pi", "--format", "json"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with(kBanner + "Diagnostic\nSummary: No usable provider within the "
                                          "query scope.\nDetails:\n  - query providers: kimi,pi\n"))
      << r.out;
  // The diagnostic takes the place of the list, so the note on the ignored --format must not
  // appear either.
  EXPECT_EQ(r.out.find("ignores"), std::string::npos);
}

TEST(ListEmpty, NoDataAnywhereEndsWithStatusOne) {
  Home home;
  Outcome r = home.quarlo({"--list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.out.starts_with(kBanner + "Diagnostic\nSummary: No usable local session data "
                                          "found.\n"))
      << r.out;
  // The details name the folder that was searched, here the default below HOME.
  at(r.out, "  - Codex: CODEX_HOME/sessions: " + (home.path() / ".codex/sessions").string() + "\n");
}

TEST(ListEmpty, WithoutAHomeFolderTheRootsCannotBeShown) {
  // The empty optional leaves the child without HOME, which differs from passing it a text.
  Outcome r = run({.args = {"--list"}, .env = {{"HOME", std::nullopt}}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kBanner +
                       "Diagnostic\nSummary: Command aborted with an unexpected error.\nDetails:\n"
                       "  - Could not determine home directory\nNext steps:\n"
                       "  - Retry once to check whether the failure is transient.\n"
                       "  - If it reproduces consistently, open an issue with the error type above "
                       "and your command arguments.\n");
  // The failure shows on both streams: a warning per provider on the error stream, the final
  // diagnostic on standard output.
  EXPECT_TRUE(r.err.starts_with(
      "⚠️  OpenCode provider operation failed: Could not determine home directory\n"))
      << r.err;
}

TEST(ListBadInput, TerminalEscapesNeverReachTheTerminal) {
  Home home;
  // The title and the message carry ESC sequences, a BEL, and U+009B, the single character that
  // terminals may take for ESC followed by a bracket.
  home.kimi("ki-esc", hours_ago(1), "evil \x1b]0;owned\x07 title\x1b[2J",
            "login \x1b[31mred\u009b");
  // Three routes by which stored text reaches the screen: the title in a list, the snippet of a
  // search, and a list filtered by role.
  for (auto args :
       {std::vector<std::string>{"--list"}, std::vector<std::string>{"--search", "login"},
        std::vector<std::string>{"--list", "-q", "role:user"}}) {
    Outcome r = home.quarlo(args);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    // U+009B is the byte pair C2 9B in UTF-8. The pair is searched for because 9B alone may be a
    // later byte of a harmless character.
    EXPECT_EQ(r.out.find("\u009b"), std::string::npos) << r.out;
  }
}

TEST(ListBadInput, BrokenStoresCostOnlyTheirOwnSessions) {
  Home home;
  home.codex("cx-ok", hours_ago(1), "/w", "readable one");
  // A plain file where a folder is expected makes listing this provider fail as a whole.
  write_file(home.path() / ".claude/projects", "not a folder\n");
  // This breaks one session only. The context file beside it is valid JSON, so the metadata is
  // what the warning is about.
  write_file(home.path() / ".kimi/sessions/g/s1/metadata.json", "{broken\n");
  write_file(home.path() / ".kimi/sessions/g/s1/context.jsonl", "{}\n");
  Outcome r = home.quarlo({"--list", "--no-metadata-summary"});
  EXPECT_EQ(r.status, 0);
  at(r.out, "📁 Codex (1 sessions)\n   • readable one (");
  at(r.out, "📁 Kimi (0 sessions)\n");
  // A provider that fails loses its group, whereas Kimi, with one bad session, keeps a group of 0.
  EXPECT_EQ(r.out.find("Claude Code"), std::string::npos);
  // Comparing the whole error stream shows that there are exactly two warnings, in this order. The
  // JSON error points at the letter after the brace: column 2 counted from 1, char 1 counted from
  // 0.
  EXPECT_EQ(
      r.err,
      "⚠️  Failed to parse session file " +
          (home.path() / ".kimi/sessions/g/s1/metadata.json").string() +
          ": Expecting property name enclosed in double quotes: line 1 column 2 (char 1)\n"
          "⚠️  Claude Code provider operation failed: NotADirectoryError: [Errno 20] Not a "
          "directory: '" +
          (home.path() / ".claude/projects").string() + "'\n");
}

TEST(ListBadInput, UnreadableStoreCostsOnlyItsSessions) {
  Home home;
  home.codex("cx-ok", hours_ago(1), "/w", "readable one");
  home.pi("pi-locked", hours_ago(2), "/w", "locked away");
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(home.path() / ".pi/agent/sessions")) {
    // Only files lose their permissions; the folders stay readable, so the session is found and
    // fails when it is opened.
    if (entry.is_regular_file()) ::chmod(entry.path().c_str(), 0);
  }
  hand_over(home.path());
  // Mode 0 does not stop root from reading, so the program has to run unprivileged for the file to
  // be unreadable.
  Outcome r =
      run({.args = {"--list"}, .env = {{"HOME", home.path().string()}}, .unprivileged = true});
  EXPECT_EQ(r.status, 0);
  at(r.out, "📁 Codex (1 sessions)\n");
  // The session is missing from the list but must not vanish silently: the error stream has to
  // name it.
  EXPECT_NE(r.err.find("pi-locked"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quarlo::e2e
