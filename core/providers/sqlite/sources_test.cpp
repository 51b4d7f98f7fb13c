// The location and export surfaces of the SQLite-backed sources: what they
// answer without a store, their roots, formats and database candidates.
#include <gtest/gtest.h>

#include "core/providers/cursor/cursor.hpp"
#include "core/providers/desktop/candidates.hpp"
#include "core/providers/desktop/desktop.hpp"
#include "core/providers/error.hpp"
#include "core/providers/registry.hpp"
#include "core/providers/sqlite/provider.hpp"
#include "tests/support/session_json.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::providers {
namespace {

namespace fs = std::filesystem;
using quarlo::testing::ScopedEnv;
using quarlo::testing::TempDir;
using quarlo::testing::write_file;

// Accepts a warning, drops it and returns a success status, so a warning cannot end a call under
// test.
const WarningSink kNoWarnings = [](Warning) -> Status { return {}; };

// Points HOME at a temporary directory and unsets nine variables, so settings on the machine
// running the tests cannot redirect a source. The member order matters: tmp is declared first
// because the initializer of home reads its path, and as members are destroyed in reverse, the
// directory outlives the environment overrides.
struct Home {
  TempDir tmp;
  ScopedEnv home{"HOME", tmp.path().string()};
  ScopedEnv vars[9] = {
      {"XDG_DATA_HOME", std::nullopt},
      {"OPENCODE_DB", std::nullopt},
      {"CHERRY_STUDIO_USER_DATA_DIR", std::nullopt},
      {"DEEPCHAT_USER_DATA_DIR", std::nullopt},
      {"MINIMAX_DATA_DIR", std::nullopt},
      {"MAVIS_DATA_DIR", std::nullopt},
      {"CODEX_HOME", std::nullopt},
      {"PI_HOME", std::nullopt},
      {"CLAUDE_CONFIG_DIR", std::nullopt},
  };
  fs::path operator/(const fs::path& rest) const { return tmp / rest; }
};

const char* const kSqliteSources[] = {"opencode", "zcode",  "cursor",
                                      "deepchat", "cherry", "minimax"};

// Looks the source up by name and opens it. Both results are dereferenced unchecked, so the name
// must be registered and its open must succeed.
std::unique_ptr<Provider> open(std::string_view name) {
  return std::move(*(*registry::for_name(name))->open());
}

// An absent store is an ordinary answer, not an error: discover succeeds with found false and no
// sessions, and find succeeds with no session. DesktopFrame below covers the contrasting case,
// where something does exist at the path.
TEST(SqliteSources, NoStoreMeansNoSourceFound) {
  Home home;
  for (const char* name : kSqliteSources) {
    auto provider = open(name);
    auto discovery = provider->discover(7, kNoWarnings);
    ASSERT_TRUE(discovery) << name << ": " << discovery.error()->text();
    EXPECT_FALSE(discovery->found) << name;
    EXPECT_TRUE(discovery->sessions.empty());
    auto lookup = provider->find("x", kNoWarnings);
    ASSERT_TRUE(lookup) << name;
    EXPECT_FALSE(lookup->session);
  }
}

// With nothing on disk the roots differ by source: the first two answer ".", the other four an
// empty string.
TEST(SqliteSources, FreshRootsAndFormats) {
  Home home;
  EXPECT_EQ(open("opencode")->source_root(), ".");
  EXPECT_EQ(open("zcode")->source_root(), ".");
  for (const char* name : {"cursor", "deepchat", "cherry", "minimax"}) {
    EXPECT_EQ(open(name)->source_root(), "") << name;
  }
  const OutputFormat formats[] = {OutputFormat::json, OutputFormat::markdown, OutputFormat::raw,
                                  OutputFormat::print};
  // Asks about the formats in the order of the array above, so the positions in the result stand
  // for json, markdown, raw and print. For example {true, false, false, true} means json and print
  // without markdown or raw.
  auto supported = [&](std::string_view name) {
    std::vector<bool> out;
    auto provider = open(name);
    for (auto format : formats) out.push_back(provider->supports_format(format));
    return out;
  };
  EXPECT_EQ(supported("opencode"), (std::vector<bool>{true, true, true, true}));
  EXPECT_EQ(supported("cursor"), (std::vector<bool>{true, false, false, true}));
  for (const char* name : {"deepchat", "cherry", "minimax"}) {
    EXPECT_EQ(supported(name), (std::vector<bool>{true, true, false, true})) << name;
  }
  // Exporting from a database path that does not exist still succeeds; the value it carries tests
  // false, so the outer result and the inner value are checked apart.
  Session session;
  session.path = home / "nowhere.db";
  auto raw = open("zcode")->raw_export(session);
  ASSERT_TRUE(raw);
  EXPECT_FALSE(*raw);
}

// Shows how OPENCODE_DB shapes the candidates. The in-memory name gives an empty list rather than
// an error, and a relative value is joined to the data folder under HOME.
TEST(OpenCodeCandidates, DatabaseVariable) {
  Home home;
  {
    ScopedEnv db("OPENCODE_DB", ":memory:");
    EXPECT_TRUE(sqlite::source_candidates(sqlite::kOpenCode)->empty());
  }
  {
    ScopedEnv db("OPENCODE_DB", "~/o.db");  // relative: joined, no tilde expansion
    auto roots = sqlite::source_candidates(sqlite::kOpenCode);
    ASSERT_EQ(roots->size(), 1u);
    EXPECT_EQ((*roots)[0].path, home / ".local/share/opencode/~/o.db");
  }
  ScopedEnv db("OPENCODE_DB", "/abs/o.db");
  // Overrides the HOME set by the fixture for the rest of this test. The absolute path would not
  // need a home directory, yet the call is expected to fail without one.
  ScopedEnv no_home("HOME", std::nullopt);
  auto roots = sqlite::source_candidates(sqlite::kOpenCode);
  ASSERT_FALSE(roots);  // the data folder is computed first
  EXPECT_EQ(roots.error()->text(), "Could not determine home directory");
}

TEST(DesktopFrame, FolderInPlaceOfTheDatabase) {
  Home home;
  ScopedEnv dir("DEEPCHAT_USER_DATA_DIR", (home / "dc").string());
  // Creates a directory where the database file should be. The path then exists but is no file,
  // and discovery must fail instead of answering that nothing was found.
  fs::create_directories(home / "dc/app_db/agent.db");
  auto discovery = open("deepchat")->discover(7, kNoWarnings);
  ASSERT_FALSE(discovery);
  EXPECT_EQ(discovery.error()->kind(), "DiagnosticFileNotFoundError");
  // The cast is made on a reference, so an error of another type throws std::bad_cast and fails
  // the test instead of yielding a null pointer.
  const auto* diagnostic = dynamic_cast<const ProviderError&>(*discovery.error()).as_diagnostic();
  ASSERT_NE(diagnostic, nullptr);
  EXPECT_EQ(text_in(diagnostic->summary, Lang::en), "DeepChat session source is missing.");
  EXPECT_EQ(diagnostic->details,
            std::vector<std::string>{"missing path: " + (home / "dc/app_db/agent.db").string()});
  // A searched root is rendered as its label, a colon and the full path, while the detail above
  // carries the same path after "missing path: ".
  EXPECT_EQ(diagnostic->roots, std::vector<std::string>{"DeepChat userData/app_db/agent.db: " +
                                                        (home / "dc/app_db/agent.db").string()});

  // Cherry Studio's diagnostic carries no searched roots.
  ScopedEnv cherry("CHERRY_STUDIO_USER_DATA_DIR", (home / "cs").string());
  fs::create_directories(home / "cs/Data/cherrystudio.sqlite");
  auto failed = open("cherry")->find("topic-1", kNoWarnings);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(dynamic_cast<const ProviderError&>(*failed.error()).as_diagnostic()->roots.empty());
}

// The session names elsewhere.db, but the diagnostic must report the global database under HOME,
// both as the missing path and as the searched root.
TEST(CursorSource, MissingDatabaseOnRead) {
  Home home;
  Session session;
  session.path = home / "elsewhere.db";
  auto read = open("cursor")->read(session, Lang::en, kNoWarnings);
  ASSERT_FALSE(read);
  const auto* diagnostic = dynamic_cast<const ProviderError&>(*read.error()).as_diagnostic();
  ASSERT_NE(diagnostic, nullptr);
  const auto located = home / "Library/Application Support/Cursor/User/globalStorage/state.vscdb";
  EXPECT_EQ(text_in(diagnostic->summary, Lang::en), "Cursor global database is missing");
  EXPECT_EQ(diagnostic->details, std::vector<std::string>{"missing path: " + located.string()});
  EXPECT_EQ(diagnostic->roots,
            std::vector<std::string>{"Cursor global state.vscdb: " + located.string()});
  EXPECT_EQ(diagnostic->next_steps.size(), 2u);
}

TEST(DesktopPayload, DropsKeysByMovingTheLastIntoPlace) {
  SessionData data;
  data.id = "s";
  data.title = "t";
  data.metadata = JsonValue(JsonObject{{"k", 1}});
  // Three default messages are enough: stats are not filled in here, yet the minimax payload must
  // report a message_count of 3 as its sole stats member.
  data.messages.resize(3);
  // Collects the keys in stored order, so the comparisons below fail on a changed order even when
  // the same members are present.
  auto keys = [](const JsonValue& value) {
    std::vector<std::string> out;
    for (const auto& [key, member] : *value.as_object()) out.push_back(key);
    return out;
  };
  const auto deepchat = quarlo::testing::json_payload(*open("deepchat"), data);
  EXPECT_EQ(keys(deepchat),
            (std::vector<std::string>{"id", "title", "messages", "directory", "stats",
                                      "time_created", "time_updated", "metadata"}));
  const auto minimax = quarlo::testing::json_payload(*open("minimax"), data);
  EXPECT_EQ(keys(minimax), keys(deepchat));
  const JsonValue* stats = minimax.get("stats");
  ASSERT_NE(stats, nullptr);
  ASSERT_EQ(stats->as_object()->size(), 1u);
  EXPECT_EQ(stats->get("message_count")->as_number()->text(), "3");

  // Without metadata the key must be missing from the payload, not present with a null value.
  data.metadata.reset();
  EXPECT_EQ(keys(quarlo::testing::json_payload(*open("cherry"), data)),
            (std::vector<std::string>{"id", "title", "messages", "directory", "stats",
                                      "time_created", "time_updated"}));
}

TEST(CherryCandidates, BootFileFolders) {
  Home home;
  const auto fallback = home / "Library/Application Support/CherryStudio/Data/cherrystudio.sqlite";
  // A lambda that returns a value cannot use the ASSERT macros, so a failed lookup is recorded
  // with EXPECT and then ends in an early return before roots is dereferenced.
  auto paths = [] {
    std::vector<fs::path> out;
    auto roots = desktop::cherry::source_candidates();
    EXPECT_TRUE(roots) << roots.error()->text();
    if (!roots) return out;
    for (const auto& root : *roots) {
      EXPECT_EQ(root.label, "Cherry Studio userData");
      out.push_back(root.path);
    }
    return out;
  };
  EXPECT_EQ(paths(), std::vector<fs::path>{fallback});

  const auto boot = home / ".cherrystudio/boot-config.json";
  const std::string support = (home / "Library/Application Support/CherryStudio").string();
  // Of the five values, "rel" is relative and 3 is no string, so both are skipped, and "/one//"
  // repeats "/one". The last spells the default folder with an extra "/./"; it comes back once, in
  // that spelling. Five values thus give two paths.
  write_file(boot, R"({"app.user_data_path": {"a": "/one", "b": "rel", "c": 3, "d": "/one//",
                       "e": ")" +
                       support + R"(/./"}})");
  EXPECT_EQ(paths(), (std::vector<fs::path>{"/one/Data/cherrystudio.sqlite",
                                            support + "/./Data/cherrystudio.sqlite"}));

  struct Broken {
    std::string text;
    std::string error;
  };
  // Valid JSON of the wrong shape fails with an AttributeError, unlike a bad entry inside the
  // folder object, which is passed over. Text that does not parse, tried after the loop, gives a
  // JSONDecodeError instead.
  const Broken broken[] = {
      {"[1]", "'list' object has no attribute 'get'"},
      {R"({"app.user_data_path": null})", "'NoneType' object has no attribute 'values'"},
      {R"({"app.user_data_path": 1.5})", "'float' object has no attribute 'values'"},
  };
  for (const auto& b : broken) {
    write_file(boot, b.text);
    auto roots = desktop::cherry::source_candidates();
    ASSERT_FALSE(roots) << b.text;
    EXPECT_EQ(roots.error()->kind(), "AttributeError");
    EXPECT_EQ(roots.error()->text(), b.error);
  }
  write_file(boot, "{");
  auto roots = desktop::cherry::source_candidates();
  ASSERT_FALSE(roots);
  EXPECT_EQ(roots.error()->kind(), "JSONDecodeError");

  // The boot file still holds the broken "{" here, so this also shows that a set variable wins
  // without the file's error getting in the way.
  ScopedEnv variable("CHERRY_STUDIO_USER_DATA_DIR", " spaced ");  // taken unchanged
  EXPECT_EQ(paths(), std::vector<fs::path>{" spaced /Data/cherrystudio.sqlite"});
}

TEST(MiniMaxCandidates, DataFolderVariables) {
  Home home;
  struct Case {
    std::optional<std::string> minimax;
    std::optional<std::string> mavis;
    std::string label;
    fs::path folder;
  };
  // Values are trimmed and a leading tilde is expanded, so "  ~/mm  " becomes mm under HOME. A
  // blank first variable counts as unset and lets the second one through; with both set the first
  // wins, and with neither the folder is .minimax under HOME.
  const Case cases[] = {
      {"  ~/mm  ", std::nullopt, "MINIMAX_DATA_DIR/v2/sqlite/runtime-state.sqlite", home / "mm"},
      {"~", std::nullopt, "MINIMAX_DATA_DIR/v2/sqlite/runtime-state.sqlite", home.tmp.path()},
      {"   ", "/mv", "MAVIS_DATA_DIR/v2/sqlite/runtime-state.sqlite", "/mv"},
      {"/a", "/mv", "MINIMAX_DATA_DIR/v2/sqlite/runtime-state.sqlite", "/a"},
      {std::nullopt, std::nullopt, "MiniMax Code ~/.minimax/v2/sqlite/runtime-state.sqlite",
       home / ".minimax"},
  };
  for (const auto& c : cases) {
    // Both overrides live for one pass of the loop, so a case cannot inherit a value from the one
    // before it.
    ScopedEnv minimax("MINIMAX_DATA_DIR", c.minimax);
    ScopedEnv mavis("MAVIS_DATA_DIR", c.mavis);
    auto roots = desktop::minimax::source_candidates();
    ASSERT_TRUE(roots);
    ASSERT_EQ(roots->size(), 1u);
    EXPECT_EQ((*roots)[0].label, c.label);
    EXPECT_EQ((*roots)[0].path, c.folder / "v2/sqlite/runtime-state.sqlite");
  }
}

}  // namespace
}  // namespace quarlo::providers
