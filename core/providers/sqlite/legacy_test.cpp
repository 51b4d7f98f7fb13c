/*
 * Tests the legacy reader against real SQLite files in temporary directories. Each test fills a
 * database and reads a session through Reader, which lists it first, because read_messages needs
 * the metadata that listing attaches. The cases cover chunked part queries, an empty session,
 * damaged records, a sink that refuses, and invalid UTF-8. Warnings are compared as an ordered
 * list, so the order of processing is tested as well.
 */
#include "core/providers/sqlite/legacy.hpp"

#include <gtest/gtest.h>

#include <variant>

#include "core/json/writer.hpp"
#include "core/providers/sqlite/listing.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/session_json.hpp"
#include "tests/support/sqlite_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::providers::sqlite::legacy {
namespace {

namespace fs = std::filesystem;
using quarlo::testing::build_database;
using quarlo::testing::build_fixture_database;
using quarlo::testing::SqliteWriter;
using quarlo::testing::TempDir;

// The columns without a type have no affinity, so SQLite stores what it is given: directory stays
// the integer 5 and summary_files stays text. No session_v2 table exists, so listing takes the
// legacy path.
constexpr const char* kTables = R"sql(
  CREATE TABLE session (id TEXT, slug, directory, title, version, summary_files,
                        time_created, time_updated);
  CREATE TABLE message (id TEXT, session_id TEXT, time_created INTEGER, data);
  CREATE TABLE part (id TEXT, message_id TEXT, time_created INTEGER, data);
  INSERT INTO session (id, time_created, directory, summary_files)
    VALUES ('s', 1, 5, '["a.ts"]');
)sql";

// Reads session `id` of `db` as the provider does: listed, then read on one
// connection. Warnings are collected as "message=<id>" / "part=<id>".
struct Reader {
  fs::path db;
  // Grows across calls to read, as nothing clears it.
  std::vector<std::string> warnings;
  // Counts from 1; without a value the sink accepts everything.
  std::optional<std::size_t> refuse_at;  // the sink fails on this warning

  Result<SessionData> read(const std::string& id) {
    auto connection = connection::open_read_only(db);
    if (!connection) return fail(connection.error());
    auto listed = list_sessions(*connection, kOpenCode, db, "s.id = ?", id);
    if (!listed) return fail(listed.error());
    // A non-fatal check, since the fatal ASSERT macros of GoogleTest work only in functions that
    // return void.
    EXPECT_EQ(listed->size(), 1u);
    WarningSink sink = [this](Warning warning) -> Status {
      if (const auto* m = std::get_if<Warning::MessageDataParseFailed>(&warning.value)) {
        warnings.push_back("message=" + m->message_id);
      } else if (const auto* p = std::get_if<Warning::PartDataParseFailed>(&warning.value)) {
        warnings.push_back("part=" + p->part_id);
      }
      // Tested after the warning is recorded, so the refused one is in the list too.
      if (refuse_at && warnings.size() == *refuse_at) return fail("sink is closed");
      return {};
    };
    return read_messages(*connection, listed->front(), sink);
  }
};

// The count passes two chunk borders and leaves a last chunk of one message, so a slip at either
// border would lose or mix up parts.
TEST(LegacyReader, FetchesThePartsOfOverAThousandMessagesInChunks) {
  TempDir tmp;
  // 1,001 messages, each with two parts stored newest first.
  const fs::path db = build_database(tmp / "big.db", std::string(kTables) + R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001)
    INSERT INTO message SELECT 'm' || i, 's', i,
      '{"role":"user","tokens":{"input":' || i || ',"output":1},"cost":0.5}' FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001)
    INSERT INTO part SELECT 'p' || i || 'b', 'm' || i, 2, '{"type":"text","text":"second"}'
      FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1001)
    INSERT INTO part SELECT 'p' || i || 'a', 'm' || i, 1, '{"type":"reasoning","text":"first"}'
      FROM n;
  )sql");
  Reader reader{db};
  auto data = reader.read("s");
  ASSERT_TRUE(data) << data.error()->text();
  ASSERT_EQ(data->messages.size(), 1001u);
  // Ids run from m1 in time order, so index 0 must hold m1 and index 1000 must hold m1001. Part 0
  // must be the reasoning part, although it was inserted after the text part.
  for (std::size_t i = 0; i < data->messages.size(); ++i) {
    const Message& message = data->messages[i];
    ASSERT_EQ(message.id, "m" + std::to_string(i + 1));
    ASSERT_EQ(message.parts.size(), 2u) << message.id;
    EXPECT_EQ(message.parts[0].kind(), Part::Kind::Reasoning) << message.id;
    EXPECT_EQ(message.parts[1].as_text()->text, "second") << message.id;
  }
  // Cost is 1001 × 0.5 = 500.5, input is 1 + 2 + … + 1001 = 1001 × 1002 / 2 = 501501, and output
  // is 1001 × 1.
  EXPECT_EQ(testing::compact(*testing::session_document(*data).get("stats")),
            R"({"total_cost":500.5,"total_input_tokens":501501,"total_output_tokens":1001,)"
            R"("message_count":1001})");
  EXPECT_TRUE(reader.warnings.empty());
}

// With no message rows the part query is never built, yet the totals must still have their zero
// forms: 0.0 for cost, plain 0 for tokens.
TEST(LegacyReader, EmptySessionKeepsTheListingRowsFields) {
  TempDir tmp;
  const fs::path db = build_database(tmp / "o.db", kTables);
  Reader reader{db};
  auto data = reader.read("s");
  ASSERT_TRUE(data) << data.error()->text();
  EXPECT_EQ(testing::compact(*testing::session_document(*data).get("stats")),
            R"({"total_cost":0.0,"total_input_tokens":0,"total_output_tokens":0,)"
            R"("message_count":0})");
  // Copied from the stored row as they are, whatever their JSON type.
  EXPECT_EQ(data->directory, JsonValue(5));
  EXPECT_EQ(data->summary_files, JsonValue(R"(["a.ts"])"));
  // The insert names no slug, so the cell is NULL and comes back as JSON null.
  EXPECT_EQ(data->slug, JsonValue());
}

TEST(LegacyReader, DamagedRecordsAreWarnedInOrderAndTheSinkCanStopTheRead) {
  TempDir tmp;
  const fs::path db = build_fixture_database(tmp / "o.db", "opencode/legacy.sql");
  Reader reader{db};
  auto data = reader.read("ses_recent");
  ASSERT_TRUE(data) << data.error()->text();
  // The part comes first because parts are checked while their message is built, before the later
  // messages are reached.
  EXPECT_EQ(reader.warnings,
            (std::vector<std::string>{"part=prt_6", "message=msg_bad_array", "message=msg_bad_blob",
                                      "message=msg_bad_null"}));
  EXPECT_EQ(data->stats.message_count, 3u);

  // Refuses the second warning, which here is the first about a message; the part warning before
  // it is accepted.
  Reader refusing{db, {}, 2};
  auto stopped = refusing.read("ses_recent");
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error()->text(), "sink is closed");
  // No third warning may follow, which shows that the read ended at once.
  EXPECT_EQ(refusing.warnings.size(), 2u);
}

TEST(LegacyReader, HostileDataCellsAreSkippedWithAWarning) {
  TempDir tmp;
  const fs::path db = build_database(tmp / "o.db", kTables);
  // Six hundred nested arrays. Even a parser that accepts this depth yields an array, not an
  // object, so the message must be skipped.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  SqliteWriter writer(db);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(::sqlite3_prepare_v2(writer.handle(), "INSERT INTO message VALUES (?, 's', ?, ?)", -1,
                                 &stmt, nullptr),
            SQLITE_OK);
  // Over ten million characters with neither the closing quote nor the brace, so the text is not
  // valid JSON.
  const std::string huge = "{\"role\":\"user\",\"text\":\"" + std::string(10 << 20, 'x');  // cut
  // The rows point at the strings above, and SQLITE_STATIC makes SQLite use their memory without
  // copying, so they must live until the statement is finalized. A null pointer selects a small
  // valid record.
  const std::pair<const char*, const std::string*> rows[] = {
      {"huge", &huge}, {"deep", &deep}, {"utf8", nullptr}};
  std::int64_t time = 1;
  for (const auto& [id, data] : rows) {
    ::sqlite3_bind_text(stmt, 1, id, -1, SQLITE_STATIC);
    ::sqlite3_bind_int64(stmt, 2, time++);
    if (data != nullptr) {
      ::sqlite3_bind_text(stmt, 3, data->data(), static_cast<int>(data->size()), SQLITE_STATIC);
    } else {
      ::sqlite3_bind_text(stmt, 3, "{\"role\":\"user\"}", -1, SQLITE_STATIC);
    }
    ASSERT_EQ(::sqlite3_step(stmt), SQLITE_DONE);
    ::sqlite3_reset(stmt);
  }
  ::sqlite3_finalize(stmt);
  // The cast makes the bytes a TEXT value. As a blob the cell would be turned into NULL by the
  // query and only cause a warning.
  writer.exec("INSERT INTO part VALUES ('p', 'utf8', 1, CAST(x'7b22ff227d' AS TEXT))");
  Reader reader{db};
  auto data = reader.read("s");
  // Invalid UTF-8 in a selected TEXT cell fails the query itself.
  ASSERT_FALSE(data);
  EXPECT_EQ(data.error()->kind(), "UnicodeDecodeError");
  // With the bad part gone, the same database reads through, and only the two damaged messages are
  // reported.
  writer.exec("DELETE FROM part");
  data = reader.read("s");
  ASSERT_TRUE(data) << data.error()->text();
  // Both come from the second read: the first one failed in the part query, before its warnings
  // were due.
  EXPECT_EQ(reader.warnings, (std::vector<std::string>{"message=huge", "message=deep"}));
  ASSERT_EQ(data->messages.size(), 1u);
  EXPECT_EQ(data->messages[0].id, "utf8");
}

TEST(LegacyReader, InvalidUtf8FailsTheReadNamingTheFirstBadCell) {
  // The data cells are read as JSON straight from SQLite; a bad byte there
  // must still fail the read like one in any other column, and a bad id
  // before it is named first.
  struct Case {
    const char* rows;
    const char* error;
  };
  // Positions count bytes from 0 within the cell, so 7b2020ff7d fails at 3 and 6dff at 1. The last
  // case pairs a damaged message with a bad part cell: the part query fails first, so the message
  // is not reported.
  const Case cases[] = {
      {"INSERT INTO message VALUES ('m', 's', 1, CAST(x'7b2020ff7d' AS TEXT));",
       "'utf-8' codec can't decode byte 0xff in position 3: invalid start byte"},
      {"INSERT INTO message VALUES (CAST(x'6dff' AS TEXT), 's', 1, CAST(x'7b2020ff7d' AS TEXT));",
       "'utf-8' codec can't decode byte 0xff in position 1: invalid start byte"},
      {"INSERT INTO message VALUES ('m', 's', 1, 'not json');"
       "INSERT INTO part VALUES ('p', 'm', 1, CAST(x'7bff' AS TEXT));",
       "'utf-8' codec can't decode byte 0xff in position 1: invalid start byte"},
  };
  for (const Case& c : cases) {
    // A new directory for each case lets them share one file name without seeing each other's
    // rows.
    TempDir tmp;
    const fs::path db = build_database(tmp / "o.db", std::string(kTables) + c.rows);
    Reader reader{db};
    auto data = reader.read("s");
    ASSERT_FALSE(data) << c.rows;
    EXPECT_EQ(data.error()->kind(), "UnicodeDecodeError") << c.rows;
    EXPECT_EQ(data.error()->text(), c.error) << c.rows;
    EXPECT_TRUE(reader.warnings.empty()) << c.rows;
  }
}

}  // namespace
}  // namespace quarlo::providers::sqlite::legacy
