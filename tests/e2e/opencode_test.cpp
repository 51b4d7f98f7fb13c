// OpenCode and ZCode sessions read from their SQLite databases by the built
// program: listing by look-back, exports of both OpenCode schemas, search, and
// the database left exactly as it was.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "tests/e2e/harness.hpp"
#include "tests/support/sqlite_fixture.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;
using testing::build_fixture_database;
using testing::SqliteWriter;

// The stored text of one cell, through the writer's own connection.
std::string cell_text(const fs::path& db, const std::string& sql) {
  SqliteWriter writer(db);
  sqlite3_stmt* stmt = nullptr;
  std::string out;
  // A query that does not prepare or yields no row leaves `out` empty, and only the first column
  // of the first row is read.
  if (::sqlite3_prepare_v2(writer.handle(), sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
      ::sqlite3_step(stmt) == SQLITE_ROW) {
    // SQLite owns these bytes and frees them when the statement is finalized, so they are copied
    // into `out` first.
    out = reinterpret_cast<const char*>(::sqlite3_column_text(stmt, 0));
  }
  ::sqlite3_finalize(stmt);
  return out;
}

// Works on its own copy of `text` and changes only the first match: "a@X@b@X@" with "@X@" replaced
// by "7" gives "a7b@X@". Text without `from` comes back unchanged.
std::string replace_once(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Keeps the home folder, both stores and the exports under one temporary folder per test. No store
// exists until a test builds one: legacy_db() lies under HOME, while v2_db() lies outside it and
// is reached only through OPENCODE_DB.
class OpenCodeTest : public ::testing::Test {
 protected:
  fs::path home() const { return tmp_ / "home"; }
  fs::path legacy_db() const { return home() / ".local/share/opencode/opencode.db"; }
  fs::path v2_db() const { return tmp_ / "stores/v2.db"; }

  // Without `opencode_db` the variable carries no value, and the tests then expect the store under
  // HOME to be read. The working folder is the temporary one, so a relative "--output out" lands
  // in tmp_/out.
  Outcome quarlo(std::vector<std::string> args, std::optional<std::string> opencode_db = {}) {
    return run({.args = std::move(args),
                .env = {{"HOME", home().string()}, {"OPENCODE_DB", opencode_db}},
                .cwd = tmp_.path()});
  }
  // The names and bytes of every file in the folder of `db`.
  std::map<std::string, std::string> snapshot(const fs::path& db) const {
    // Keyed by file name, because directory iteration has no fixed order. A journal or other file
    // left beside the database would be an extra key and make two snapshots differ.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(db.parent_path())) {
      files[entry.path().filename()] = read_file(entry.path());
    }
    return files;
  }

  TempDir tmp_;
};

TEST_F(OpenCodeTest, ListsByLookBackAndLeavesTheDatabaseAsItWas) {
  build_fixture_database(legacy_db(), "opencode/legacy.sql");
  // The baseline is taken after the fixture is built and before the first run, so any difference
  // at the end comes from the runs between.
  const auto before = snapshot(legacy_db());
  Outcome day = quarlo({"--list", "--days", "1", "-q", "provider:opencode"});
  EXPECT_EQ(day.status, 0) << day.err;
  EXPECT_NE(day.out.find("uri=opencode://ses_recent"), std::string::npos) << day.out;
  EXPECT_EQ(day.out.find("ses_older"), std::string::npos) << day.out;
  Outcome week = quarlo({"--list", "--days", "7", "-q", "provider:opencode"});
  EXPECT_NE(week.out.find("uri=opencode://ses_recent"), std::string::npos) << week.out;
  EXPECT_NE(week.out.find("uri=opencode://ses_older"), std::string::npos) << week.out;

  // Both search routes find the words of the session's parts.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--search", "handler"},
        std::vector<std::string>{"--list", "--days", "7", "-q", "handler"}}) {
    Outcome found = quarlo(args);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_NE(found.out.find("opencode://ses_recent"), std::string::npos) << found.out;
    // The seven-day listing above did show ses_older, so in the second route it is the query that
    // keeps it out, not its age.
    EXPECT_EQ(found.out.find("ses_older"), std::string::npos) << found.out;
  }
  // The outcomes of these two runs are not checked. They are here so that printing and exporting a
  // session also come before the final snapshot.
  quarlo({"opencode://ses_recent"});
  quarlo({"opencode://ses_recent", "--format", "json", "--output", "out"});
  EXPECT_EQ(snapshot(legacy_db()), before);
}

TEST_F(OpenCodeTest, ExportsALegacySessionWithItsParseWarningsInOrder) {
  build_fixture_database(legacy_db(), "opencode/legacy.sql");
  Outcome exported = quarlo({"opencode://ses_recent", "--format", "json", "--output", "out"});
  ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
  // Compared whole, so an extra warning or another order fails too. Rows that cannot be parsed
  // cost a warning each, while the export still ends with status 0.
  EXPECT_EQ(exported.err,
            "⚠️  Failed to parse message part data part=prt_6\n"
            "⚠️  Failed to parse message data message=msg_bad_array\n"
            "⚠️  Failed to parse message data message=msg_bad_blob\n"
            "⚠️  Failed to parse message data message=msg_bad_null\n");
  // The expected file holds placeholders for the two session times. They are filled from the same
  // database the program read, so the comparison does not depend on when the fixture was built.
  std::string expected = read_file(fs::path(QUARLO_FIXTURES) / "opencode/legacy-ses_recent.json");
  expected = replace_once(expected, "@CREATED@",
                          cell_text(legacy_db(),
                                    "SELECT time_created FROM session WHERE id = "
                                    "'ses_recent'"));
  expected = replace_once(expected, "@UPDATED@",
                          cell_text(legacy_db(),
                                    "SELECT time_updated FROM session WHERE id = "
                                    "'ses_recent'"));
  EXPECT_EQ(read_file(tmp_ / "out/opencode/ses_recent.json"), expected);
}

TEST_F(OpenCodeTest, ReadsASessionOfBothSchemasFromV2AndFailsOnABadRow) {
  build_fixture_database(v2_db(), "opencode/v2.sql");
  // 36500 days is about a hundred years, so the look-back does not decide which sessions are
  // listed.
  Outcome listed = quarlo({"--list", "--days", "36500", "-q", "provider:opencode"}, v2_db());
  EXPECT_EQ(listed.status, 0) << listed.err;
  const auto first = listed.out.find("opencode://ses_both");
  ASSERT_NE(first, std::string::npos) << listed.out;
  // Searching again from one past the first match proves the session is listed once, though both
  // schemas hold it.
  EXPECT_EQ(listed.out.find("opencode://ses_both", first + 1), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("opencode://ses_legacy"), std::string::npos) << listed.out;

  Outcome exported =
      quarlo({"opencode://ses_both", "--format", "json", "--output", "out"}, v2_db());
  ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
  EXPECT_EQ(read_file(tmp_ / "out/opencode/ses_both.json"),
            read_file(fs::path(QUARLO_FIXTURES) / "opencode/v2-ses_both.json"));

  // The new data is still valid JSON, but its text is a number, so the type check is what must
  // fail. The writer is a temporary, gone before the next run starts.
  SqliteWriter(v2_db()).exec("UPDATE session_message SET data = '{\"text\": 5}' WHERE id = 'm1'");
  Outcome failed = quarlo({"opencode://ses_both", "--format", "json", "--output", "out2"}, v2_db());
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE((failed.out + failed.err).find("Invalid OpenCode V2 message m1: text must be a string"),
            std::string::npos)
      << failed.out << failed.err;
  // The failed export has a folder of its own, since "out" already holds the good one. Its absence
  // shows that nothing was written, not even the folder.
  EXPECT_FALSE(fs::exists(tmp_ / "out2"));
}

TEST_F(OpenCodeTest, DatabaseVariableAndZCode) {
  build_fixture_database(legacy_db(), "opencode/legacy.sql");
  // Both stores exist at once, so the ids in a listing tell which one was read.
  build_fixture_database(v2_db(), "opencode/v2.sql");
  // An absolute OPENCODE_DB is the only source, though the default exists.
  Outcome listed = quarlo({"--list", "--days", "36500", "-q", "provider:opencode"}, v2_db());
  EXPECT_NE(listed.out.find("opencode://ses_both"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("ses_recent"), std::string::npos) << listed.out;
  // ":memory:" means no database at all.
  Outcome memory = quarlo({"opencode://ses_recent"}, ":memory:");
  // The store under HOME does hold ses_recent, so finding nothing shows that the program did not
  // fall back to it.
  EXPECT_EQ(memory.status, 1);
  EXPECT_NE(memory.out.find("No matching session found."), std::string::npos) << memory.out;

  const fs::path zcode_db = home() / ".zcode/cli/db/db.sqlite";
  build_fixture_database(zcode_db, "zcode/db.sql");
  const auto before = snapshot(zcode_db);
  Outcome zlisted = quarlo({"--list", "--days", "36500", "-q", "provider:zcode"});
  EXPECT_NE(zlisted.out.find("zcode://zc_1"), std::string::npos) << zlisted.out;
  EXPECT_EQ(zlisted.out.find("zc_v2"), std::string::npos) << zlisted.out;
  Outcome exported = quarlo({"zcode://zc_1", "--format", "json", "--output", "out"});
  ASSERT_EQ(exported.status, 0) << exported.out << exported.err;
  const std::string json = read_file(tmp_ / "out/zcode/zc_1.json");
  EXPECT_NE(
      json.find("\"text\": \"Line items are rounded before summing; round the sum instead.\""),
      std::string::npos)
      << json;
  EXPECT_EQ(snapshot(zcode_db), before);
}

TEST_F(OpenCodeTest, UnreadableStoresAreReportedWithSqlitesText) {
  // Each case makes a store that fails differently: 4096 bytes without an SQLite header, an empty
  // file, which SQLite opens as a database without tables, and a folder in the file's place.
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { write_file(legacy_db(), std::string(4096, '\x5a')); },
       "OpenCode provider operation failed: DatabaseError: file is not a database"},
      {[&] { write_file(legacy_db(), ""); },
       "OpenCode provider operation failed: OperationalError: no such table: session"},
      {[&] { fs::create_directories(legacy_db()); },
       "OpenCode provider operation failed: OperationalError: disk I/O error"},
  };
  for (const auto& [make, text] : cases) {
    // Clears what the previous case left, since a folder cannot be created where a file stands. In
    // the first round there is nothing to remove, which is no error.
    fs::remove_all(legacy_db());
    make();
    Outcome listed = quarlo({"--list", "-q", "provider:opencode"});
    // A store that cannot be read is reported on standard error, but the listing itself still
    // succeeds.
    EXPECT_EQ(listed.status, 0) << text;
    EXPECT_NE(listed.err.find(text), std::string::npos) << listed.err;
    // Nothing was created beside the store.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(legacy_db().parent_path()), fs::directory_iterator()),
        1);
  }
}

}  // namespace
}  // namespace quarlo::e2e
