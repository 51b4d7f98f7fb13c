// Cursor's global state database, built from SQL text under a temporary
// home, listed, shown and exported by the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "tests/e2e/harness.hpp"
#include "tests/support/sqlite_fixture.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary folder and runs the program with HOME pointing inside it, so
// the program's lookup lands on the path that database() gives. The database is made only when a
// test calls build(), which leaves other tests free to have none or to put garbage in its place.
// The same folder is the working directory, so a relative output path ends up beside the home
// folder. Comparing store() before and after the runs shows whether the database folder changed.
class CursorE2e : public ::testing::Test {
 protected:
  fs::path database() const {
    return tmp_ / "home/Library/Application Support/Cursor/User/globalStorage/state.vscdb";
  }
  void build() { testing::build_fixture_database(database(), "cursor/state.sql"); }
  Outcome quarlo(std::vector<std::string> args) {
    return run(
        {.args = std::move(args), .env = {{"HOME", (tmp_ / "home").string()}}, .cwd = tmp_.path()});
  }
  // Every file under the database folder with its bytes.
  std::map<std::string, std::string> store() const {
    std::map<std::string, std::string> files;
    // The iterator throws if the folder is missing, so build() has to come first. A side file left
    // by SQLite, such as a -wal or -journal, would be picked up as well.
    for (const auto& entry : fs::directory_iterator(database().parent_path())) {
      files[entry.path().filename().string()] = read_file(entry.path());
    }
    return files;
  }

  TempDir tmp_;
};

TEST_F(CursorE2e, ExportsTheConversationWithItsSubagent) {
  build();
  const auto before = store();
  Outcome r = quarlo({"cursor://req-1", "--format", "json", "--output", "out"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "✅ Exported session [json] to: out/cursor/req-1.json\n");
  EXPECT_EQ(read_file(tmp_ / "out/cursor/req-1.json"),
            read_file(fs::path(QUARLO_FIXTURES) / "cursor/req-1.expected.json"));

  Outcome empty = quarlo({"cursor://c-empty", "--format", "json", "--output", "out"});
  ASSERT_EQ(empty.status, 0) << empty.out;
  EXPECT_NE(read_file(tmp_ / "out/cursor/c-empty.json").find("\"messages\": []"),
            std::string::npos);

  // 36500 days is about a hundred years, which keeps old sessions in range.
  Outcome listed = quarlo({"--list", "--days", "36500", "-q", "provider:cursor"});
  ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
  EXPECT_NE(listed.out.find("📁 Cursor (4 sessions)"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("uri=cursor://req-1"), std::string::npos);
  EXPECT_EQ(listed.out.find("uri=cursor://c-root"), std::string::npos);

  Outcome found = quarlo({"--search", "expiry", "-q", "provider:cursor", "--days", "36500"});
  EXPECT_EQ(found.status, 0) << found.out << found.err;
  EXPECT_NE(found.out.find("URI: cursor://req-1"), std::string::npos) << found.out;

  EXPECT_EQ(store(), before);  // the store is only ever read
}

TEST_F(CursorE2e, ComposerIdOfARequestIsNoSessionAndFormatsAreCheckedFirst) {
  build();
  Outcome r = quarlo({"cursor://c-root"});
  EXPECT_EQ(r.status, 1);
  // A search with rfind from position 0 can match only at the very start, so 0 means the output
  // begins with this text.
  EXPECT_EQ(r.out.rfind("Diagnostic\nSummary: No matching session found.\n", 0), 0u) << r.out;

  Outcome md = quarlo({"cursor://req-1", "--format", "markdown"});
  EXPECT_EQ(md.status, 1);
  EXPECT_NE(md.out.find("Capability gap: Cursor supports only json, print; requested markdown"),
            std::string::npos)
      << md.out;

  Outcome shown = quarlo({"cursor://c-plain"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out.rfind("# Session Dump\n\n- URI: `cursor://c-plain`\n", 0), 0u) << shown.out;
}

TEST_F(CursorE2e, NoDatabaseIsAnEmptyProviderScope) {
  // Without build() there is no database under HOME, and that must not count as a failure.
  Outcome r = quarlo({"--list", "-q", "provider:cursor"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Summary: No usable provider within the query scope."), std::string::npos)
      << r.out;
}

TEST_F(CursorE2e, UnreadableDatabaseFailsWithSqliteText) {
  // These bytes lack the header that a SQLite file starts with.
  write_file(database(), std::string(4096, 'x'));
  Outcome r = quarlo({"cursor://req-1"});
  EXPECT_EQ(r.status, 1);
  // Both streams are joined, so the text may arrive on either.
  EXPECT_NE((r.out + r.err).find("file is not a database"), std::string::npos) << r.out << r.err;
}

}  // namespace
}  // namespace quarlo::e2e
