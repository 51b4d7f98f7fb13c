// The desktop chat applications (DeepChat, Cherry Studio, MiniMax Code)
// through the built program, on databases built from the SQL fixtures under
// a temporary home folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"
#include "tests/support/sqlite_fixture.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;
using testing::build_fixture_database;

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    build_fixture_database(home() / "dc/app_db/agent.db", "deepchat/agent.sql");
    build_fixture_database(home() / "cs/Data/cherrystudio.sqlite", "cherry/cherrystudio.sql");
    build_fixture_database(home() / "mm/v2/sqlite/runtime-state.sqlite",
                           "minimax/runtime-state.sql");
  }
  fs::path home() const { return tmp_.path() / "home"; }
  Outcome quarlo(std::vector<std::string> args, std::string minimax_dir = "  ~/mm  ") {
    return run({.args = std::move(args),
                .env = {{"HOME", home().string()},
                        {"DEEPCHAT_USER_DATA_DIR", (home() / "dc").string()},
                        {"CHERRY_STUDIO_USER_DATA_DIR", (home() / "cs").string()},
                        {"MINIMAX_DATA_DIR", std::move(minimax_dir)}},
                .cwd = tmp_.path()});
  }
  // Exports `uri` as JSON and gives the file's text.
  std::string exported(const std::string& uri, const std::string& file) {
    Outcome r = quarlo({uri, "--format", "json", "--output", "out"});
    EXPECT_EQ(r.status, 0) << uri << r.out << r.err;
    EXPECT_EQ(r.out, "✅ Exported session [json] to: out/" + file + "\n");
    return read_file(tmp_.path() / "out" / file);
  }
  static std::string fixture(const std::string& name) {
    return read_file(fs::path(QUARLO_FIXTURES) / name);
  }

  TempDir tmp_;
};

TEST_F(DesktopTest, ExportsMatchTheStoredSessions) {
  // DeepChat: model and parent first, untrimmed model, cost 0.0, denied tool
  // call "error", unknown block kept as its own type, detail rows preferred.
  EXPECT_EQ(exported("deepchat://dc-parser", "deepchat/dc-parser.json"),
            fixture("deepchat/dc-parser.expected.json"));
  // Cherry Studio: the active branch only, without the pending user turn;
  // "provider::model" split; directory null.
  EXPECT_EQ(exported("cherry://topic-trip", "cherry/topic-trip.json"),
            fixture("cherry/topic-trip.expected.json"));
  // MiniMax Code: stats hold the message count; no negative or fractional
  // token counts; a system message is a minimax_event part. The database was
  // found through MINIMAX_DATA_DIR="  ~/mm  ".
  EXPECT_EQ(exported("minimax://mm-cache", "minimax/mm-cache.json"),
            fixture("minimax/mm-cache.expected.json"));

  const std::string agent = exported("cherry://session-build", "cherry/session-build.json");
  EXPECT_NE(agent.find("\"directory\": \"/home/demo/work/site\""), std::string::npos) << agent;
  EXPECT_NE(agent.find("\"provider\": \"anthropic\""), std::string::npos);
}

TEST_F(DesktopTest, DraftsAndRefusedSessionsAreMissing) {
  for (const char* uri : {"deepchat://dc-draft", "minimax://mm-hidden", "minimax://mm-other"}) {
    Outcome r = quarlo({uri});
    EXPECT_EQ(r.status, 1) << uri;
    EXPECT_NE(r.out.find("Summary: No matching session found."), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "") << uri;
  }
  // An old storage version is the lookup's own failure.
  Outcome old = quarlo({"minimax://mm-old"});
  EXPECT_EQ(old.status, 1);
  EXPECT_NE(old.err.find("MiniMax Code session storage is unsupported"), std::string::npos)
      << old.err;
}

TEST_F(DesktopTest, RawIsRefusedBeforeReading) {
  for (const char* uri : {"deepchat://dc-parser", "cherry://topic-trip", "minimax://mm-cache"}) {
    Outcome r = quarlo({uri, "--format", "raw", "--output", "out"});
    EXPECT_EQ(r.status, 1) << uri;
    EXPECT_NE(r.out.find("does not support"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("supports only json, markdown, print; requested raw"), std::string::npos)
        << r.out;
    EXPECT_FALSE(fs::exists(tmp_.path() / "out"));
  }
}

TEST_F(DesktopTest, ListingShowsEveryAppAndNamesItsFailures) {
  Outcome r = quarlo({"--list", "--days", "36500"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* line :
       {"📁 DeepChat (2 sessions)", "uri=deepchat://dc-parser", "uri=deepchat://dc-notes",
        "📁 Cherry Studio (3 sessions)", "uri=cherry://session-build", "uri=cherry://topic-trip",
        "uri=cherry://topic-empty", "📁 MiniMax Code (2 sessions)", "uri=minimax://mm-cache",
        "uri=minimax://mm-migrated"}) {
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  for (const char* left_out : {"dc-draft", "topic-gone", "session-removed", "mm-hidden", "mm-sub",
                               "mm-other", "topic-loop"}) {
    EXPECT_EQ(r.out.find(left_out), std::string::npos) << left_out;
  }
  // The cycle and the refused MiniMax sessions are named on standard error;
  // hidden, subagent and foreign sessions are not.
  for (const char* failure :
       {"Cherry Studio session topic-loop: Invalid Cherry Studio active branch: loop",
        "MiniMax Code session mm-old: MiniMax Code session storage is unsupported",
        "MiniMax Code session mm-pending: MiniMax Code session storage is unsupported",
        "MiniMax Code session mm-badmeta: Invalid MiniMax Code session metadata: mm-badmeta"}) {
    EXPECT_NE(r.err.find(failure), std::string::npos) << failure << "\n" << r.err;
  }
  EXPECT_EQ(r.err.find("mm-hidden"), std::string::npos) << r.err;

  Outcome search = quarlo({"--search", "Lisbon", "--days", "36500"});
  EXPECT_EQ(search.status, 0) << search.out << search.err;
  EXPECT_NE(search.out.find("Trip planning"), std::string::npos) << search.out;
  Outcome refactor = quarlo({"--search", "lookup", "--days", "36500"});
  EXPECT_NE(refactor.out.find("Refactor the cache"), std::string::npos) << refactor.out;
  Outcome parser = quarlo({"--search", "empty input", "--days", "36500"});
  EXPECT_NE(parser.out.find("Fix the parser"), std::string::npos) << parser.out;
}

TEST_F(DesktopTest, ProvidersTableOffersEverythingButRaw) {
  Outcome r = quarlo({"--providers"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* row :
       {"DeepChat | deepchat:// | json, markdown, print | 1/1 found | raw\n",
        "Cherry Studio | cherry:// | json, markdown, print | 1/1 found | raw\n",
        "MiniMax Code | minimax:// | json, markdown, print | 1/1 found | raw\n"}) {
    EXPECT_NE(r.out.find(row), std::string::npos) << row << "\n" << r.out;
  }
  // The MiniMax folder was given as "  ~/mm  ".
  EXPECT_NE(r.out.find("MINIMAX_DATA_DIR/v2/sqlite/runtime-state.sqlite: " +
                       (home() / "mm/v2/sqlite/runtime-state.sqlite").string()),
            std::string::npos)
      << r.out;
}

TEST_F(DesktopTest, UnreadableDatabases) {
  // Random bytes: DeepChat explains; Cherry Studio passes SQLite's failure on.
  const std::string noise(4096, '\x5a');
  write_file(home() / "dc/app_db/agent.db", noise);
  Outcome deepchat = quarlo({"deepchat://dc-parser"});
  EXPECT_EQ(deepchat.status, 1);
  EXPECT_NE(
      deepchat.err.find("DeepChat database is encrypted or is not a readable SQLite database."),
      std::string::npos)
      << deepchat.err << deepchat.out;

  write_file(home() / "cs/Data/cherrystudio.sqlite", noise);
  Outcome listed = quarlo({"--list", "--days", "36500"});
  EXPECT_NE(listed.err.find("file is not a database"), std::string::npos) << listed.err;
  EXPECT_NE(listed.out.find("uri=minimax://mm-cache"), std::string::npos) << listed.out;
}

// A broken Cherry Studio boot file or a MiniMax database lacking a column
// costs only that source; the others are still listed.
TEST_F(DesktopTest, BrokenSourcesCostOnlyThemselves) {
  write_file(home() / ".cherrystudio/boot-config.json",
             "{\"app.user_data_path\": {\"a\": \"/\xff\"}}");
  testing::SqliteWriter(home() / "mm/v2/sqlite/runtime-state.sqlite")
      .exec("ALTER TABLE local_runtime_sessions DROP COLUMN archived");
  Outcome r = run({.args = {"--list", "--days", "36500"},
                   .env = {{"HOME", home().string()},
                           {"DEEPCHAT_USER_DATA_DIR", (home() / "dc").string()},
                           {"MINIMAX_DATA_DIR", "~/mm"}},
                   .cwd = tmp_.path()});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("uri=deepchat://dc-parser"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("cherry://"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("minimax://"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("UnicodeDecodeError"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("MiniMax Code session tables and columns"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace quarlo::e2e
