// The interactive export with its answers piped in (the numbered line form).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/e2e/session_store.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the program against session files in a temporary home, feeds it the answers to its prompts
// as text, and checks the exit status, the printed text and the files left on disk. GoogleTest
// builds a new fixture for each test, so sessions must be stored before the run that is to list
// them. Answers are read in prompt order: an agent number first when more than one agent has
// sessions, then the session picks. The constant id doubles as the name of the exported Codex
// file.
const std::string kId = "0195c4d1-1e22-7a03-8b4f-5e6a7b8c9d02";

class InteractiveTest : public ::testing::Test {
 protected:
  Outcome quarlo(std::vector<std::string> args, std::string input) {
    // The home is also the working directory, so a relative output such as out ends up in
    // home/out, where the tests look for it. The day headings [Today] and [Yesterday] depend on
    // the local date, so TZ is passed together with HOME.
    return run({.args = std::move(args),
                .env = {{"HOME", store_.home().string()}, {"TZ", noon_zone()}},
                .input = std::move(input),
                .cwd = store_.home()});
  }

  SessionStore store_;
};

TEST_F(InteractiveTest, ExportsThePickedSession) {
  store_.codex(kId, "Fix the parser");
  Outcome r = quarlo({"-i", "--output", "out"}, "1\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // With a single agent holding sessions there is no agent prompt, so the one answer "1" goes to
  // the session prompt.
  EXPECT_THAT(r.out, HasSubstr("============================================================\n\n"
                               "Auto-selected: Codex\n\n📊 Found 1 sessions (last 7 days)\n\n"
                               "Available sessions:\n"));
  EXPECT_THAT(r.out, HasSubstr("\n[Today] (1 sessions)\n1. Fix the parser ("));
  EXPECT_THAT(r.out, HasSubstr("    cwd=work/app | msgs=2 | updated="));
  // Piped input is not echoed, so the line break after "> " has to come from the program itself.
  EXPECT_THAT(r.out,
              HasSubstr("'1,3,5' or 'all'):\n> \n✓ Selected 1 sessions\n\n"
                        "📤 Exporting Codex sessions...\n"
                        "  ✓ Fix the parser... [json] → " +
                        kId + ".json\n\n✅ Successfully exported 1 sessions to out/codex/\n"));
  // Exports go to the output folder, then a folder named after the agent, then the session id with
  // the extension of the format.
  fs::path file = store_.home() / "out/codex" / (kId + ".json");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_THAT(read_file(file), HasSubstr("Fix the parser"));
}

TEST_F(InteractiveTest, EndOfInputSelectsNothing) {
  store_.codex(kId, "Fix the parser");
  Outcome r = quarlo({"-i", "--output", "out"}, "");
  EXPECT_EQ(r.status, 1);
  // End of input at the prompt counts as choosing nothing: the prompt warns, then the command
  // warns and ends with status 1.
  EXPECT_THAT(r.out, HasSubstr("> \n⚠️  No input provided. Exiting.\n\n"
                               "⚠️  No session selected, exiting.\n"));
  EXPECT_FALSE(fs::exists(store_.home() / "out"));
}

TEST_F(InteractiveTest, TwoPicksOfOneSessionCollideAndWriteNothing) {
  store_.codex(kId, "Fix the parser");
  // The pick "1,1" is kept as two picks. With two formats that makes 2 x 2 = 4 exports aimed at
  // only two paths.
  Outcome r = quarlo({"-i", "--output", "out", "--format", "json,md"}, "1,1\n");
  EXPECT_EQ(r.status, 1);
  // The text stops before the extension, so it matches the messages for .json and for .md alike.
  const std::string json = "multiple exports resolve to the same output path: out/codex/" + kId;
  std::size_t count = 0;
  // Searching on from at + 1 moves past the start of the last match; without it the loop would
  // find the same message forever.
  for (std::size_t at = r.out.find(json); at != std::string::npos; at = r.out.find(json, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 4u) << r.out;  // each pick, each format
  EXPECT_THAT(r.out, HasSubstr("\n✅ Successfully exported 0 sessions to out/codex/\n"));
  // Neither pick wins: the first one must not be written before the second is found to collide.
  EXPECT_FALSE(fs::exists(store_.home() / "out/codex" / (kId + ".json")));
  EXPECT_FALSE(fs::exists(store_.home() / "out/codex" / (kId + ".md")));
}

TEST_F(InteractiveTest, RefusesAnExportIntoAnotherAgentsStore) {
  store_.codex(kId, "Fix the parser");
  store_.kimi("k-1", "Plan the trip");
  // Codex into Kimi's sessions folder; Kimi into the home of Codex, which the
  // scan found (not a sessions folder, but Codex's source folder); Codex into
  // the folders of databases not created yet, one through a dangling link.
  fs::create_symlink(store_.home() / ".local/share/opencode", store_.home() / "opencode-link");
  // Each pair is an agent number and an output folder: 1 is Codex, 2 is Kimi. The "1" on the
  // second input line then picks that agent's only session, so the first round sends "1\n1\n".
  for (const auto& [pick, output] :
       {std::pair{"1", ".kimi/sessions"}, std::pair{"2", ".codex/notes"},
        std::pair{"1", ".zcode/cli/db"}, std::pair{"1", "opencode-link/exp"}}) {
    Outcome r =
        quarlo({"-i", "--output", output, "--format", "json,raw"}, std::string(pick) + "\n1\n");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_THAT(r.out, HasSubstr("Export output must be outside the Provider source directory"));
    EXPECT_THAT(r.out, HasSubstr("✅ Successfully exported 0 sessions"));
  }
  EXPECT_FALSE(fs::exists(store_.home() / ".kimi/sessions/codex"));
  EXPECT_FALSE(fs::exists(store_.home() / ".codex/notes"));
  EXPECT_FALSE(fs::exists(store_.home() / ".zcode"));
  // The link points below .local, so this folder would appear if the program created output
  // folders through the link before checking where they lead.
  EXPECT_FALSE(fs::exists(store_.home() / ".local"));
}

TEST_F(InteractiveTest, TwoSourcesAskForTheAgent) {
  store_.codex(kId, "Fix the parser");
  // Thirty hours back is the day before in the zone of the run, yet well within the seven day
  // window.
  store_.kimi("k-1", "Plan the trip", 30);
  // An answer that is not a number is not asked for again; the run ends with status 1.
  Outcome bad = quarlo({"-i", "--output", "out"}, "x\n");
  EXPECT_EQ(bad.status, 1);
  EXPECT_THAT(bad.out, HasSubstr("Available Agent Tools:\n" + std::string(80, '-') +
                                 "\n1. Codex (1 sessions)\n2. Kimi (1 sessions)\n\n"
                                 "Select Agent Tool number:\n> "
                                 "⚠️  Invalid input. Please enter a number.\n\n"
                                 "⚠️  No Agent Tool selected, exiting.\n"));

  // The first answer picks Kimi, the second its session. Session numbers start at 1 within the
  // chosen agent.
  Outcome kimi = quarlo({"-i", "--output", "out", "--format", "markdown"}, "2\n1\n");
  ASSERT_EQ(kimi.status, 0) << kimi.out;
  EXPECT_THAT(kimi.out, HasSubstr("\nSelected: Kimi\n\n📊 Found 1 sessions (last 7 days)\n"));
  EXPECT_THAT(kimi.out, HasSubstr("[Yesterday] (1 sessions)\n1. Plan the trip"));
  EXPECT_TRUE(fs::exists(store_.home() / "out/kimi/k-1.md"));
}

TEST_F(InteractiveTest, AQueryNarrowsToOneAgent) {
  store_.codex(kId, "Fix the parser");
  store_.kimi("k-1", "Plan the trip");
  // The query leaves one agent, so the agent prompt is skipped and "all" answers the session
  // prompt. Without the metadata summary the URI follows the title on the same line.
  Outcome r =
      quarlo({"-i", "--output", "out", "--no-metadata-summary", "-q", "provider:kimi"}, "all\n");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("Auto-selected: Kimi\n\n📊 Found 1 sessions (last 7 days, matching"));
  EXPECT_THAT(r.out, HasSubstr("1. Plan the trip ("));
  EXPECT_THAT(r.out, HasSubstr(") kimi://k-1\n"));
  // A query without matches ends the run before any pick, with status 1.
  Outcome none = quarlo({"-i", "-q", "nothing-like-this"}, "");
  EXPECT_EQ(none.status, 1);
  EXPECT_THAT(none.out, HasSubstr("⚠️  No sessions found in last 7 days matching '"));
}

TEST_F(InteractiveTest, ConfiguredFolderTakesJsonAndSummaryNamesBothFolders) {
  store_.codex(kId, "Fix the parser");
  write_file(store_.home() / ".config/quarlo/config.toml", "[export]\noutput = \"mine\"\n");
  // No --output is given, so the configured folder applies to json, while markdown keeps going to
  // sessions.
  Outcome r = quarlo({"-i", "--format", "markdown,json"}, "1\n");
  ASSERT_EQ(r.status, 0) << r.out;
  // The count is of files written, not of sessions: one session in two formats gives 2.
  EXPECT_THAT(r.out, HasSubstr("✅ Successfully exported 2 sessions to mine/codex, "
                               "sessions/codex/\n"));
  EXPECT_TRUE(fs::exists(store_.home() / "mine/codex" / (kId + ".json")));
  EXPECT_TRUE(fs::exists(store_.home() / "sessions/codex" / (kId + ".md")));

  // A configuration that is not TOML stops json exports, never markdown ones.
  write_file(store_.home() / ".config/quarlo/config.toml", "[export\n");
  Outcome invalid = quarlo({"-i"}, "");
  EXPECT_EQ(invalid.status, 1);
  // The run must fail before it offers a list, not after the user has picked from it.
  EXPECT_THAT(invalid.out, Not(HasSubstr("Available sessions")));
  Outcome markdown = quarlo({"-i", "--format", "md", "--output", "md-out"}, "1\n");
  EXPECT_EQ(markdown.status, 0) << markdown.out;
}

TEST_F(InteractiveTest, HostileTitlesReachTheTerminalClean) {
  // The title mixes a clear-screen sequence, a window-title sequence ended by BEL, and wide
  // characters. The control bytes must go while the multi-byte text survives.
  store_.codex(kId, "Fix \x1b[2J\x1b]0;owned\x07 the 全角 parser");
  Outcome r = quarlo({"-i", "--output", "out"}, "1\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(r.out.find('\x07'), std::string::npos);
  EXPECT_THAT(r.out, HasSubstr("全角"));
}

TEST_F(InteractiveTest, EmptyStoreAndEmptyWindow) {
  Outcome none = quarlo({"-i"}, "");
  EXPECT_EQ(none.status, 1);
  // 24 * 30 = 720 hours, or 30 days, which lies outside the default window of 7 days.
  store_.codex(kId, "Old work", 24 * 30);
  Outcome old = quarlo({"-i", "--output", "out"}, "");
  EXPECT_EQ(old.status, 1);
  // The agent is still found and selected when its only session is too old; just the session list
  // comes out empty.
  EXPECT_THAT(old.out,
              HasSubstr("Auto-selected: Codex\n\n⚠️  No sessions found in last 7 days.\n"));
}

}  // namespace
}  // namespace quarlo::e2e
