/*
 * Drives the provider against database files in a temporary home folder, from the choice of the
 * file through listing and lookup to reading, and checks the errors once rows, tables or the file
 * are gone. Each test begins with a Home, which sets the environment the provider searches, and
 * then places databases where the candidates point. Several tests change the disk between calls on
 * one provider, so the order of their steps matters. The last test runs both flavours over the
 * example stores.
 */
#include "core/providers/sqlite/provider.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "core/providers/error.hpp"
#include "tests/support/session_json.hpp"
#include "tests/support/sqlite_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::providers::sqlite {
namespace {

namespace fs = std::filesystem;
using quarlo::testing::build_fixture_database;
using quarlo::testing::read_file;
using quarlo::testing::ScopedEnv;
using quarlo::testing::SqliteWriter;
using quarlo::testing::TempDir;

// Accepts every warning with a success status, so warnings play no part in the tests that pass it.
const WarningSink kIgnore = [](Warning) -> Status { return {}; };

// `tmp` must be declared first, because HOME is set from its path. Members are destroyed in
// reverse order, so the folder goes only after the three variables' objects.
struct Home {
  TempDir tmp;
  ScopedEnv home{"HOME", tmp.path().string()};
  ScopedEnv data{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv db{"OPENCODE_DB", std::nullopt};
  fs::path opencode_db() const { return tmp / ".local/share/opencode/opencode.db"; }
};

// The default of 36500 days is about a hundred years, wide enough that the fixtures' dates do not
// limit the list.
std::vector<std::string> listed_ids(SqliteProvider& provider, std::int64_t days = 36500) {
  auto discovery = provider.discover(days, kIgnore);
  EXPECT_TRUE(discovery) << discovery.error()->text();
  std::vector<std::string> ids;
  for (const Session& s : discovery->sessions) ids.push_back(s.id);
  return ids;
}

TEST(OpenCodeProvider, DatabaseVariableChoosesTheSource) {
  Home home;
  build_fixture_database(home.opencode_db(), "opencode/legacy.sql");
  build_fixture_database(home.tmp / "elsewhere/v2.db", "opencode/v2.sql");
  {
    // Each block opens a new provider, since one that has found its database keeps it and would
    // not notice the changed variable.
    auto provider = SqliteProvider::open(kOpenCode);
    EXPECT_EQ(listed_ids(provider), (std::vector<std::string>{"ses_recent", "ses_older"}));
    EXPECT_EQ(provider.source_root(), home.opencode_db().parent_path());
  }
  {
    ScopedEnv db("OPENCODE_DB", (home.tmp / "elsewhere/v2.db").string());
    auto provider = SqliteProvider::open(kOpenCode);
    EXPECT_EQ(listed_ids(provider), (std::vector<std::string>{"ses_both", "ses_legacy"}));
  }
  {
    // From ".local/share/opencode" the three ".." steps lead back to the temporary folder. The
    // path only resolves because building the default database above created those folders.
    ScopedEnv db("OPENCODE_DB", "../../../elsewhere/v2.db");  // joined to the data folder
    auto provider = SqliteProvider::open(kOpenCode);
    EXPECT_EQ(listed_ids(provider), (std::vector<std::string>{"ses_both", "ses_legacy"}));
  }
  {
    // The default database exists at this point, so the empty result shows that ":memory:" does
    // not fall back to it.
    ScopedEnv db("OPENCODE_DB", ":memory:");
    auto provider = SqliteProvider::open(kOpenCode);
    auto discovery = provider.discover(36500, kIgnore);
    ASSERT_TRUE(discovery);
    EXPECT_FALSE(discovery->found);
    auto lookup = provider.find("ses_recent", kIgnore);
    ASSERT_TRUE(lookup);
    EXPECT_FALSE(lookup->session);
  }
}

TEST(OpenCodeProvider, LookBackAndLookup) {
  Home home;
  // The same provider serves before and after the file is built; having found nothing the first
  // time, it searches again.
  auto provider = SqliteProvider::open(kOpenCode);
  // Without a database even an impossible look-back lists nothing.
  auto empty = provider.discover(std::numeric_limits<std::int64_t>::max(), kIgnore);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->found);

  build_fixture_database(home.opencode_db(), "opencode/legacy.sql");
  // The same look-back as above now fails, because with a database present the cutoff is computed
  // and overflows.
  auto overflow = provider.discover(std::numeric_limits<std::int64_t>::max(), kIgnore);
  ASSERT_FALSE(overflow);
  EXPECT_EQ(overflow.error()->text(), "days is out of range");
  // With one day only the recent session is listed and with four days both, so the cutoff falls
  // between them in the first call.
  EXPECT_EQ(listed_ids(provider, 1), std::vector<std::string>{"ses_recent"});
  EXPECT_EQ(listed_ids(provider, 4), (std::vector<std::string>{"ses_recent", "ses_older"}));

  // A lookup by id has no time limit and needs no earlier discover.
  auto found = provider.find("ses_older", kIgnore);
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->session);
  EXPECT_EQ(found->session->title, "Plan the release notes");
  auto missing = provider.find("nope", kIgnore);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->session);
  EXPECT_TRUE(missing->failures.empty());
}

TEST(OpenCodeProvider, ReadFollowsTheSchemaAndReportsWhatVanished) {
  Home home;
  const fs::path db = build_fixture_database(home.opencode_db(), "opencode/v2.sql");
  auto provider = SqliteProvider::open(kOpenCode);
  // Both sessions are fetched before the database is changed. The reads below use these kept
  // copies, whose schema tags still describe the earlier state.
  auto both = provider.find("ses_both", kIgnore);
  auto legacy = provider.find("ses_legacy", kIgnore);
  ASSERT_TRUE(both && both->session && legacy && legacy->session);
  EXPECT_EQ(*both->session->metadata.get_string("schema"), "v2");

  auto read = provider.read(*both->session, Lang::en, kIgnore);
  ASSERT_TRUE(read) << read.error()->text();
  EXPECT_EQ(read->title, "Add rate limiting");
  EXPECT_EQ(read->messages.size(), 5u);
  auto legacy_read = provider.read(*legacy->session, Lang::en, kIgnore);
  ASSERT_TRUE(legacy_read) << legacy_read.error()->text();
  EXPECT_EQ(legacy_read->messages.size(), 1u);

  // A session listed from session_v2 whose row has gone.
  SqliteWriter(db).exec("DELETE FROM session_v2");
  // The table is empty but still there, so the v2 tag decides: the read fails and does not try the
  // older tables.
  read = provider.read(*both->session, Lang::en, kIgnore);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error()->text(), "OpenCode session is missing: ses_both");
  // This error is plain text without a kind, unlike the diagnostic for a missing file further
  // down.
  EXPECT_FALSE(read.error()->kind());
  // The legacy session is still read while session_v2 exists.
  ASSERT_TRUE(provider.read(*legacy->session, Lang::en, kIgnore));

  // Without session_v2 a v2-tagged session has no source.
  SqliteWriter(db).exec("DROP TABLE session_v2");
  // With the table gone the read skips the v2 lookup and reaches the last tag check, hence the
  // different message.
  read = provider.read(*both->session, Lang::en, kIgnore);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error()->text(), "OpenCode V2 session source is missing: ses_both");

  // The database itself has gone: the missing-database diagnostic.
  fs::remove(db);
  // The file is tested before a connection is opened, so the result is the diagnostic and not an
  // SQLite error. The requested language has no influence: the summary carries its texts along,
  // and text_in picks one.
  read = provider.read(*legacy->session, Lang::zh, kIgnore);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error()->kind(), "DiagnosticFileNotFoundError");
  // The cast to a reference throws when the error has another type, which also fails the test.
  const auto* diagnostic = dynamic_cast<const ProviderError&>(*read.error()).as_diagnostic();
  ASSERT_NE(diagnostic, nullptr);
  EXPECT_EQ(text_in(diagnostic->summary, Lang::en), "OpenCode database is missing");
  EXPECT_EQ(diagnostic->details, std::vector<std::string>{"missing path: " + db.string()});
  // The roots are the labels and paths of source_candidates in search order, including the
  // relative one.
  EXPECT_EQ(diagnostic->roots,
            (std::vector<std::string>{"XDG/default opencode.db: " + db.string(),
                                      "local development fallback: data/opencode/opencode.db"}));
  EXPECT_EQ(diagnostic->next_steps.size(), 2u);
}

TEST(ZCodeProvider, ReadsTheOlderTablesOnlyAndNeverWritesTheStore) {
  Home home;
  const fs::path db = build_fixture_database(home.tmp / ".zcode/cli/db/db.sqlite", "zcode/db.sql");
  // The bytes and the folder's file names are recorded before the provider touches the database.
  // Comparing both at the end also catches companion files, such as a "-wal" file, left beside it.
  const std::string bytes = read_file(db);
  const auto folder = [&] {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(db.parent_path())) {
      names.insert(entry.path().filename());
    }
    return names;
  };
  const auto names = folder();

  auto provider = SqliteProvider::open(kZCode);
  auto discovery = provider.discover(36500, kIgnore);
  ASSERT_TRUE(discovery) << discovery.error()->text();
  ASSERT_EQ(discovery->sessions.size(), 2u);  // not the session_v2 row
  EXPECT_EQ(discovery->sessions.front().id, "zc_2");
  // Reads run on many threads at once, each on its own connection.
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start and each thread writes only its own
  // element, so no lock is needed.
  std::vector<std::string> texts(16);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // `i` is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      const Session& session = discovery->sessions[i % discovery->sessions.size()];
      auto read = provider.read(session, Lang::en, kIgnore);
      texts[i] =
          read ? quarlo::testing::session_json(*read, false) : "error: " + read.error()->text();
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Sixteen reads cover two sessions, so text 5 is compared with text 1, the first read of the
    // same session.
    EXPECT_EQ(texts[i], texts[i % discovery->sessions.size()]);
    EXPECT_FALSE(texts[i].starts_with("error: ")) << texts[i];
  }
  ASSERT_TRUE(provider.find(discovery->sessions.front().id, kIgnore));

  Session v2_tagged = discovery->sessions.front();
  // The fixture does have a session_v2 row, but ZCode never looks there, so a v2 tag alone makes
  // the read fail.
  v2_tagged.metadata = JsonObject{{"schema", "v2"}, {"row", JsonObject()}};
  auto read = provider.read(v2_tagged, Lang::en, kIgnore);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error()->text(),
            "OpenCode V2 session source is missing: " + discovery->sessions.front().id);

  EXPECT_EQ(read_file(db), bytes);
  EXPECT_EQ(folder(), names);
}

TEST(SqliteProviders, ExampleStoresOfTheDemoReadWhole) {
  Home home;
  const fs::path examples = fs::path(QUARLO_SOURCE_DIR) / "examples/stores";
  // Both stores lie in the same home folder, so each flavour must pick its own file.
  quarlo::testing::build_database(home.opencode_db(), read_file(examples / "opencode.sql"));
  quarlo::testing::build_database(home.tmp / ".zcode/cli/db/db.sqlite",
                                  read_file(examples / "zcode.sql"));
  for (auto [flavour, count] : {std::pair{kOpenCode, 2u}, std::pair{kZCode, 1u}}) {
    auto provider = SqliteProvider::open(flavour);
    auto discovery = provider.discover(36500, kIgnore);
    ASSERT_TRUE(discovery) << discovery.error()->text();
    ASSERT_EQ(discovery->sessions.size(), count);
    for (const Session& session : discovery->sessions) {
      // Answers a warning with a failed status where kIgnore would accept it, so the example
      // stores are read under the stricter rule.
      const WarningSink strict = [](Warning) -> Status { return fail("unexpected warning"); };
      auto read = provider.read(session, Lang::en, strict);
      ASSERT_TRUE(read) << session.id << ": " << read.error()->text();
      EXPECT_FALSE(read->messages.empty()) << session.id;
    }
  }
}

}  // namespace
}  // namespace quarlo::providers::sqlite
