/*
 * Runs the session listing against small SQLite files built from SQL text in a temporary folder,
 * and checks order, duplicates, field mapping and errors. Each test writes its tables and rows,
 * lists them through list_all, and compares sessions by their position in the result. The checks
 * by index therefore rest on the newest-first order, which the tests compare first or fix through
 * descending times. Both table layouts leave most columns untyped, so the listing meets numbers
 * and text just as they were inserted.
 */
#include "core/providers/sqlite/listing.hpp"

#include <gtest/gtest.h>

#include "tests/support/json_text.hpp"
#include "tests/support/sqlite_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::providers::sqlite {
namespace {

namespace fs = std::filesystem;
using quarlo::testing::build_database;
using quarlo::testing::TempDir;

// A column without a type keeps the inserted value's own type in SQLite. A TEXT title would turn 0
// into '0', which is truthy, and the "Untitled" case for a numeric title would be lost.
constexpr const char* kLegacyTables = R"sql(
  CREATE TABLE session (id TEXT, slug, directory, title, version, summary_files,
                        time_created, time_updated);
  CREATE TABLE message (id TEXT, session_id TEXT, time_created INTEGER, data TEXT);
)sql";
constexpr const char* kV2Tables = R"sql(
  CREATE TABLE session_v2 (id TEXT, project_id, parent_id, slug, directory, title, version,
                           summary_files, model, time_created, time_updated);
  CREATE TABLE session_message (id TEXT, session_id TEXT, type, seq, time_created, data);
)sql";

// "<id>:<schema>" of each listed session, in order.
std::vector<std::string> ids(const std::vector<Session>& sessions) {
  // The "schema" member is dereferenced unchecked, so a session without it as text breaks the
  // precondition of this helper.
  std::vector<std::string> out;
  for (const Session& s : sessions) {
    out.push_back(s.id + ":" + std::string(*s.metadata.get_string("schema")));
  }
  return out;
}

// The second half of the condition lets rows without a time through, since NULL >= 0 is not true
// in SQL. Text times pass the first half, because SQLite orders text above every number.
Result<std::vector<Session>> list_all(const fs::path& db, std::uint8_t flavour = kOpenCode) {
  auto connection = connection::open_read_only(db);
  if (!connection) return fail(connection.error());
  return list_sessions(*connection, flavour, db, "s.time_created >= ? OR s.time_created IS NULL",
                       std::int64_t{0});
}

TEST(SqliteListing, BothSchemasListEachSessionOnceNewestFirst) {
  TempDir tmp;
  // 'v_mid' stands in both tables, and its legacy copy has the latest number, 9000. If the copy
  // were listed as well, or instead, it would come first and change the expected order.
  const fs::path db = build_database(tmp / "o.db", std::string(kLegacyTables) + kV2Tables + R"sql(
    INSERT INTO session_v2 (id, title, time_created) VALUES
      ('v_mid', 'v2 mid', 3000), ('v_none', 'no time', NULL), ('v_tie', 'tie', 2000);
    INSERT INTO session (id, title, time_created) VALUES
      ('l_new', 'legacy new', 4000), ('v_mid', 'legacy copy', 9000), ('l_tie', 'tie', 2000),
      ('l_text', 'text time', '5000');
    INSERT INTO session_message (id, session_id) VALUES ('m1', 'v_mid'), ('m2', 'v_mid');
  )sql");
  auto sessions = list_all(db);
  ASSERT_TRUE(sessions) << sessions.error()->text();
  // Equal times keep v2 before legacy; times that are no number sort last.
  EXPECT_EQ(ids(*sessions),
            (std::vector<std::string>{"l_new:legacy", "v_mid:v2", "v_tie:v2", "l_tie:legacy",
                                      "v_none:v2", "l_text:legacy"}));
  EXPECT_EQ((*sessions)[1].title, "v2 mid");
  // Both session_message rows belong to 'v_mid', hence 2.
  EXPECT_EQ((*sessions)[1].message_count, 2u);
  EXPECT_EQ((*sessions)[4].created, Timestamp());

  // ZCode reads the older tables only.
  auto zcode = list_all(db, kZCode);
  ASSERT_TRUE(zcode);
  // Without the final sort the order is that of the SQL statement: text '5000' ranks above all
  // numbers, then come 9000, 4000 and 2000. In the OpenCode list above the same text counts as no
  // time and goes last.
  EXPECT_EQ(ids(*zcode), (std::vector<std::string>{"l_text:legacy", "v_mid:legacy", "l_new:legacy",
                                                   "l_tie:legacy"}));
}

TEST(SqliteListing, MissingTablesFollowTheSchema) {
  TempDir tmp;
  // v2 alone: no legacy part; without session_message no count.
  const fs::path v2_only = build_database(tmp / "v2.db", R"sql(
    CREATE TABLE session_v2 (id, project_id, parent_id, slug, directory, title, version,
                             summary_files, model, time_created, time_updated);
    INSERT INTO session_v2 (id, time_created) VALUES ('a', 1);
  )sql");
  auto sessions = list_all(v2_only);
  ASSERT_TRUE(sessions) << sessions.error()->text();
  EXPECT_EQ(ids(*sessions), std::vector<std::string>{"a:v2"});
  // The count is absent here, not zero. A message table that exists but has no row for the session
  // gives 0 instead, as the later tests expect.
  EXPECT_FALSE(sessions->front().message_count);

  // Legacy without a message table: no count, no model.
  const fs::path bare = build_database(tmp / "bare.db", R"sql(
    CREATE TABLE session (id, slug, directory, title, version, summary_files, time_created,
                          time_updated);
    INSERT INTO session (id, time_created) VALUES ('b', 1);
  )sql");
  sessions = list_all(bare);
  ASSERT_TRUE(sessions) << sessions.error()->text();
  EXPECT_FALSE(sessions->front().message_count);
  EXPECT_EQ(sessions->front().model, "");

  // Neither session table: SQLite's own error.
  const fs::path none = build_database(tmp / "none.db", "CREATE TABLE other (x);");
  // With no session_v2 the listing still queries "session", so the missing table surfaces as an
  // error and not as an empty list.
  sessions = list_all(none);
  ASSERT_FALSE(sessions);
  EXPECT_EQ(sessions.error()->text(), "no such table: session");
  EXPECT_EQ(sessions.error()->kind(), "OperationalError");

  // A selected column the table lacks.
  const fs::path narrow = build_database(tmp / "narrow.db", R"sql(
    CREATE TABLE session (id, slug, directory, title, version, time_created, time_updated);
  )sql");
  // The table has no rows, yet the listing fails: SQLite resolves column names when it prepares
  // the statement.
  sessions = list_all(narrow);
  ASSERT_FALSE(sessions);
  EXPECT_EQ(sessions.error()->text(), "no such column: s.summary_files");
}

TEST(SqliteListing, LegacyRowsMapTitlesModelsAndSubtargets) {
  TempDir tmp;
  // The times fall from 6000 to 2000, so result i is session s(i+1). For 's1' the latest message,
  // m3, has no modelID, so the model comes from m2 at time 30 and not from m1 at time 10.
  const fs::path db = build_database(tmp / "o.db", std::string(kLegacyTables) + R"sql(
    INSERT INTO session (id, title, summary_files, time_created, directory, version) VALUES
      ('s1', 0, '["a.ts", "  ", 3]', 6000, '/w/app', '1.0'),
      ('s2', '', 'notes.md ', 5000, 7, 2),
      ('s3', '  ', '   ', 4000, NULL, NULL),
      ('s4', 'Real', NULL, 3000, NULL, NULL),
      ('s5', 1, '{"k": 1}', 2000, NULL, NULL);
    INSERT INTO message VALUES
      ('m1', 's1', 10, '{"modelID": " old "}'),
      ('m2', 's1', 30, '{"modelID": " newest "}'),
      ('m3', 's1', 40, '{"role": "user"}'),
      ('m4', 's2', 10, '{"modelID": 5}');
  )sql");
  auto sessions = list_all(db);
  ASSERT_TRUE(sessions) << sessions.error()->text();
  ASSERT_EQ(sessions->size(), 5u);
  struct Expect {
    const char* title;
    const char* model;
    std::vector<std::string> subtargets;
    const char* directory;
    std::optional<std::uint64_t> count;
  };
  // A blank array entry is dropped and the number 3 becomes "3"; text that is no JSON array is
  // kept whole and trimmed, and blank text gives nothing. The title of two spaces is truthy and
  // stays. The directory 7 is not text, so it maps to an empty one.
  const Expect expected[] = {
      {"Untitled", "newest", {"a.ts", "3"}, "/w/app", 3},
      {"Untitled", "", {"notes.md"}, "", 1},
      {"  ", "", {}, "", 0},
      {"Real", "", {}, "", 0},
      {"1", "", {R"({"k": 1})"}, "", 0},
  };
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Session& s = (*sessions)[i];
    EXPECT_EQ(s.title, expected[i].title) << s.id;
    EXPECT_EQ(s.model, expected[i].model) << s.id;
    EXPECT_EQ(s.subtargets, expected[i].subtargets) << s.id;
    EXPECT_EQ(s.directory, expected[i].directory) << s.id;
    EXPECT_EQ(s.message_count, expected[i].count) << s.id;
    EXPECT_EQ(s.path, db);
  }
  // 6000 milliseconds are 6,000,000 microseconds.
  EXPECT_EQ((*sessions)[0].created, *Timestamp::from_microsecond(6'000'000));
  EXPECT_EQ((*sessions)[1].version, JsonValue(2));
  // The metadata keeps the whole listing row, in column order.
  EXPECT_EQ(testing::compact((*sessions)[3].metadata),
            R"({"schema":"legacy","row":{"id":"s4","title":"Real","time_created":3000,)"
            R"("time_updated":null,"slug":null,"directory":null,"version":null,)"
            R"("summary_files":null,"message_count":0,"model_message_data":null}})");
}

TEST(SqliteListing, V2RowsMapModelAndProject) {
  TempDir tmp;
  const fs::path db = build_database(tmp / "o.db", std::string(kV2Tables) + R"sql(
    INSERT INTO session_v2 (id, title, model, project_id, time_created, time_updated) VALUES
      ('a', 'A', '{"id": " big ", "providerID": "p"}', '  prj  ', 2000, 2500),
      ('b', 'B', '{"id": 3}', '   ', 1000, 'soon'),
      ('c', 'C', 'not json', 7, 500, 1e300);
  )sql");
  auto sessions = list_all(db);
  ASSERT_TRUE(sessions) << sessions.error()->text();
  ASSERT_EQ(sessions->size(), 3u);
  // The v2 model id keeps its spaces, while the project next to it is trimmed to "prj".
  EXPECT_EQ((*sessions)[0].model, " big ");
  EXPECT_EQ((*sessions)[0].project, "prj");
  EXPECT_EQ((*sessions)[0].updated, *Timestamp::from_microsecond(2'500'000));
  // The id 3 is a number, not text, so no model is taken from it.
  EXPECT_EQ((*sessions)[1].model, "");
  EXPECT_FALSE((*sessions)[1].project);
  EXPECT_EQ((*sessions)[1].updated, Timestamp());
  EXPECT_FALSE((*sessions)[2].project);
  // 1e300 is a number but far outside what a timestamp can hold, so it ends as the default time,
  // just as the text 'soon' does.
  EXPECT_EQ((*sessions)[2].updated, Timestamp());
  EXPECT_EQ((*sessions)[0].message_count, 0u);
}

}  // namespace
}  // namespace quarlo::providers::sqlite
