/*
 * Tests the SQLite reader against real database files built in temporary folders, covering how
 * cells convert, which errors come back, what opening accepts and how reads behave beside a
 * writer. Most tests build a file, open it through open_ok, run a query and compare compact JSON
 * or the error's kind and text. Several also compare folder listings or file bytes from before and
 * after, since reading another application's database must not alter it.
 */
#include "core/providers/sqlite/connection.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <set>

#include "core/json/writer.hpp"
#include "core/providers/error.hpp"
#include "core/sql/error.hpp"
#include "tests/support/busy_timeout.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/sqlite_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::providers::sqlite::connection {
namespace {

namespace fs = std::filesystem;
using quarlo::testing::build_database;
using quarlo::testing::read_file;
using quarlo::testing::ScopedCwd;
using quarlo::testing::SqliteWriter;
using quarlo::testing::TempDir;
using quarlo::testing::write_file;

std::string kind_of(const ErrorPtr& error) {
  return std::string(providers::error::kind(error).value_or("<none>"));
}

// Uses EXPECT_TRUE because the ASSERT macros work only in functions that return void.
Connection open_ok(const fs::path& path) {
  auto connection = open_read_only(path);
  EXPECT_TRUE(connection.has_value()) << (connection ? "" : connection.error()->text());
  return std::move(*connection);
}

// Comparing the compact text also pins the order of the columns, not just their values.
std::string row_json(const Row& row) { return testing::compact(row.to_object()); }

// The names in `folder`, sorted.
std::set<std::string> listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

TEST(SqliteConnection, CellsConvertByStorageClass) {
  TempDir tmp;
  // The columns have no declared type, so SQLite stores each value in the storage class it was
  // written with. 1e999 is too large for a double and becomes infinity.
  const fs::path db = build_database(tmp / "cells.db", R"sql(
    CREATE TABLE t (n, i, r, inf, ninf, s, b, e);
    INSERT INTO t VALUES (NULL, -9223372036854775808, 2.0, 1e999, -1e999, 'héllo',
                          x'00ff7b', x'');
  )sql");
  auto connection = open_ok(db);
  auto rows = query_rows(connection, "SELECT * FROM t");
  ASSERT_TRUE(rows) << rows.error()->text();
  ASSERT_EQ(rows->size(), 1u);
  // The smallest 64-bit integer has to come through exactly, and 2.0 must keep its fraction so
  // that it stays apart from an integer.
  EXPECT_EQ(row_json(rows->front()),
            R"({"n":null,"i":-9223372036854775808,"r":2.0,"inf":Infinity,"ninf":-Infinity,)"
            R"("s":"héllo","b":[0,255,123],"e":[]})");
  // The number's own text differs from what the writer prints: 1e+999 is kept here, while the row
  // above shows Infinity.
  EXPECT_EQ(rows->front().json("inf")->as_number()->text(), "1e+999");
  EXPECT_EQ(rows->front().json("ninf")->as_number()->text(), "-1e+999");
  // BLOBs are held as their bytes, not as arrays of numbers.
  ASSERT_NE(rows->front().find("b")->blob(), nullptr);
  // The length is given because the literal starts with a NUL byte, at which a plain C string
  // would end.
  EXPECT_EQ(*rows->front().find("b")->blob(), std::string("\0\xff{", 3));
  EXPECT_EQ(rows->front().json("b"), nullptr);
  EXPECT_EQ(rows->front().value("missing"), JsonValue());
}

TEST(SqliteConnection, RowsKeepOrderAndRepeatedNamesTakeTheLaterValue) {
  TempDir tmp;
  const fs::path db = build_database(tmp / "t.db", R"sql(
    CREATE TABLE t (id INTEGER, name TEXT);
    INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c');
  )sql");
  auto connection = open_ok(db);
  // The third column shares the name id, so its 'x' lands in the first slot: id stays in front but
  // shows "x" instead of the number.
  auto rows = query_rows(connection, "SELECT id, name, 'x' AS id FROM t WHERE id >= ? ORDER BY id",
                         {std::int64_t{2}});
  ASSERT_TRUE(rows) << rows.error()->text();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(row_json((*rows)[0]), R"({"id":"x","name":"b"})");
  EXPECT_EQ(row_json((*rows)[1]), R"({"id":"x","name":"c"})");

  auto none = query_rows(connection, "SELECT * FROM t WHERE name = ?", {std::string("zz")});
  // No matching row is a success with an empty vector, not an error.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(SqliteConnection, QueryFailuresKeepSqliteTextAndKind) {
  TempDir tmp;
  // The CAST relabels the bytes as TEXT without checking them, which is how invalid UTF-8 gets
  // into the table. The bad byte 0xff follows one good byte, hence position 1 in the expected
  // message.
  const fs::path db = build_database(tmp / "t.db", R"sql(
    CREATE TABLE t (id INTEGER, s);
    INSERT INTO t VALUES (1, 'ok'), (2, CAST(x'61ff62' AS TEXT));
  )sql");
  auto connection = open_ok(db);
  struct Case {
    const char* sql;
    std::vector<Param> params;
    const char* text;
    const char* kind;
  };
  // The cases fail at different stages: unknown names and bad syntax when the statement is
  // prepared, then the binding count, the text check of a row, and the write when it is stepped.
  // In the UTF-8 case the first row is good, yet the call still returns only the error.
  const Case cases[] = {
      {"SELECT nope FROM t", {}, "no such column: nope", "OperationalError"},
      {"SELECT * FROM missing", {}, "no such table: missing", "OperationalError"},
      {"SELEC 1", {}, "near \"SELEC\": syntax error", "OperationalError"},
      {"SELECT * FROM t WHERE id = ?",
       {},
       "Incorrect number of bindings supplied. The current statement uses 1, and there are 0 "
       "supplied.",
       "<none>"},
      {"SELECT s FROM t ORDER BY id",
       {},
       "'utf-8' codec can't decode byte 0xff in position 1: invalid start byte",
       "UnicodeDecodeError"},
      {"INSERT INTO t VALUES (3, 'w')",
       {},
       "attempt to write a readonly database",
       "OperationalError"},
  };
  for (const Case& c : cases) {
    auto rows = query_rows(connection, c.sql, c.params);
    ASSERT_FALSE(rows) << c.sql;
    EXPECT_EQ(rows.error()->text(), c.text) << c.sql;
    EXPECT_EQ(kind_of(rows.error()), c.kind) << c.sql;
  }
}

TEST(SqliteConnection, ForEachRowLendsRowsInOrderAndStopsAtTheFirstFault) {
  TempDir tmp;
  // Row 2 holds a BLOB of the bytes 0x68 and 0x69, so it should appear as [104,105] and offer no
  // text.
  const fs::path db = build_database(tmp / "t.db", R"sql(
    CREATE TABLE t (id INTEGER, s);
    INSERT INTO t VALUES (1, 'ok'), (2, x'6869'), (3, CAST(x'61ff62' AS TEXT)), (4, 'late');
  )sql");
  auto connection = open_ok(db);
  std::vector<std::string> seen;
  auto visit = [&](const RowView& row) -> Status {
    // A repeated name means its later column; a BLOB has no text view.
    const int id = row.column("id");
    const int s = row.column("s");
    EXPECT_EQ(id, 2);
    EXPECT_EQ(row.column("missing"), -1);
    // The -1 of a missing column may be passed straight on and reads as null, so a visitor needs
    // no test of its own.
    EXPECT_EQ(row.value(-1), JsonValue());
    EXPECT_EQ(row.integer(s), std::nullopt);
    EXPECT_EQ(row.integer(id), row.value(id).as_number()->as_int64());
    seen.push_back(testing::compact(row.value(id)) + " " + testing::compact(row.value(s)) + " " +
                   std::string(row.text(s).value_or("<no text>")));
    return {};
  };
  // Multiplying by 10 tells the two id columns apart: row 1 shows 10 if the later column is used
  // and 1 if the earlier one is.
  const std::string sql = "SELECT id, s, id * 10 AS id FROM t WHERE id <= ? ORDER BY id";
  ASSERT_TRUE(for_each_row(connection, sql, {std::int64_t{2}}, visit));
  EXPECT_EQ(seen, (std::vector<std::string>{"10 \"ok\" ok", "20 [104,105] <no text>"}));

  // The row with invalid UTF-8 fails the call before it is visited.
  seen.clear();
  // The limit of 4 lets in row 3 with its bad byte. Rows 1 and 2 are visited, row 3 fails the call
  // and row 4 is not reached, which leaves two entries.
  auto bad = for_each_row(connection, sql, {std::int64_t{4}}, visit);
  ASSERT_FALSE(bad);
  EXPECT_EQ(kind_of(bad.error()), "UnicodeDecodeError");
  EXPECT_EQ(seen.size(), 2u);

  // An error of the visitor ends the call with it.
  int visits = 0;
  // The table has four rows, so a count of one shows that the loop ended at the visitor's error.
  auto stopped = for_each_row(connection, "SELECT id FROM t", {}, [&](const RowView&) -> Status {
    ++visits;
    return fail("enough");
  });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error()->text(), "enough");
  EXPECT_EQ(visits, 1);
}

TEST(SqliteConnection, TableExistsCountsOnlyTablesByExactName) {
  TempDir tmp;
  const fs::path db = build_database(tmp / "t.db", R"sql(
    CREATE TABLE session (id);
    CREATE VIEW message AS SELECT * FROM session;
    CREATE INDEX part ON session (id);
  )sql");
  auto connection = open_ok(db);
  // "Session" is refused although SQLite itself ignores case in table names, because the lookup
  // compares the stored name as a plain string. The view and the index have entries in the same
  // schema table and are kept out by their type.
  const std::pair<const char*, bool> cases[] = {
      {"session", true}, {"Session", false}, {"message", false}, {"part", false}, {"x", false}};
  for (const auto& [name, expected] : cases) {
    auto exists = table_exists(connection, name);
    ASSERT_TRUE(exists) << name;
    EXPECT_EQ(*exists, expected) << name;
  }
}

TEST(SqliteConnection, JsonLoadsDecodesTextAndBlobsAndRefusesOtherCells) {
  TempDir tmp;
  const fs::path db = build_database(tmp / "t.db", R"sql(
    CREATE TABLE t (k TEXT, v);
    INSERT INTO t VALUES
      ('text', '{"a": [1, 2.5]}'),
      ('blob', x'efbbbf7b2262223a747275657d'),
      ('utf16', x'fffe5b0031005d00'),
      ('bom text', CAST(x'efbbbf7b7d' AS TEXT)),
      ('empty blob', x''),
      ('bad', '{"a":'),
      ('null', NULL),
      ('int', 3),
      ('float', 3.5),
      ('inf', 1e999);
  )sql");
  auto connection = open_ok(db);
  // Rows are paired with the expected values by position, so a new row needs its entry at the same
  // place in both lists.
  auto rows = query_rows(connection, "SELECT k, v FROM t");
  ASSERT_TRUE(rows) << rows.error()->text();
  struct Expect {
    const char* value;  // compact JSON, or the error's "kind: text"
    bool ok;
  };
  // The same byte order mark is accepted at the start of a BLOB but refused in TEXT, because the
  // two take different decoders. An empty BLOB is a decode error rather than a type error: it
  // counts as bytes, only with no value in them.
  const Expect expected[] = {
      {R"({"a":[1,2.5]})", true},
      {R"({"b":true})", true},
      {"[1]", true},
      {"JSONDecodeError: Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)",
       false},
      {"JSONDecodeError: Expecting value: line 1 column 1 (char 0)", false},
      {"JSONDecodeError: Expecting value: line 1 column 6 (char 5)", false},
      {"TypeError: the JSON object must be str, bytes or bytearray, not NoneType", false},
      {"TypeError: the JSON object must be str, bytes or bytearray, not int", false},
      {"TypeError: the JSON object must be str, bytes or bytearray, not float", false},
      {"TypeError: the JSON object must be str, bytes or bytearray, not float", false},
  };
  ASSERT_EQ(rows->size(), std::size(expected));
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const Row& row = (*rows)[i];
    const std::string label = *row.json("k")->as_string();
    auto loaded = json_loads(*row.find("v"));
    const std::string got = loaded ? testing::compact(*loaded)
                                   : kind_of(loaded.error()) + ": " + loaded.error()->text();
    EXPECT_EQ(loaded.has_value(), expected[i].ok) << label;
    EXPECT_EQ(got, expected[i].value) << label;
    // The JSON form of a cell decodes the same way.
    auto again = json_loads(row.value("v"));
    EXPECT_EQ(again.has_value(), loaded.has_value()) << label;
  }
  // 256 is the first number that no longer fits a byte. The error names the type of the whole
  // array, list, and not that of the item.
  auto odd = json_loads(JsonValue(JsonArray{JsonValue(1), JsonValue(256)}));
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error()->text(), "the JSON object must be str, bytes or bytearray, not list");
}

TEST(SqliteConnection, OpenRefusesMissingFilesAndCreatesNothing) {
  TempDir tmp;
  // The path is resolved before SQLite sees it, so the failure is a file error and not one of
  // SQLite's.
  auto missing = open_read_only(tmp / "absent.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(kind_of(missing.error()), "FileNotFoundError");
  EXPECT_FALSE(fs::exists(tmp / "absent.db"));

  // A folder named like a database opens nothing.
  fs::create_directory(tmp / "folder.db");
  auto folder = open_read_only(tmp / "folder.db");
  // Both outcomes are accepted: the folder may be refused when it is opened or at the first read,
  // as long as the kind is the same.
  if (folder) {
    auto rows = query_rows(*folder, "SELECT * FROM sqlite_master");
    ASSERT_FALSE(rows);
    EXPECT_EQ(kind_of(rows.error()), "OperationalError");
  } else {
    EXPECT_EQ(kind_of(folder.error()), "OperationalError");
  }

  // A named pipe is refused at once rather than waited on for a writer.
  ASSERT_EQ(::mkfifo((tmp / "pipe.db").c_str(), 0600), 0);
  // Nothing opens the other end of the pipe, so a blocking open would hang the test here instead
  // of failing it.
  auto pipe = open_read_only(tmp / "pipe.db");
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error()->text(),
            "[Errno 22] Invalid argument: '" + (tmp / "pipe.db").string() + "'");

  // Random bytes and an empty file: opening succeeds, the first read tells.
  write_file(tmp / "noise.db", std::string(4096, '\x5a'));
  // Opening does not read the file's header, so the bad content shows only once a statement needs
  // the schema.
  auto noise = open_ok(tmp / "noise.db");
  auto rows = query_rows(noise, "SELECT * FROM sqlite_master");
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error()->text(), "file is not a database");
  EXPECT_EQ(kind_of(rows.error()), "DatabaseError");

  write_file(tmp / "empty.db", "");
  // SQLite takes a file of zero length for a database without tables, so the lookup answers false
  // instead of failing.
  auto empty = open_ok(tmp / "empty.db");
  auto exists = table_exists(empty, "session");
  ASSERT_TRUE(exists);
  EXPECT_FALSE(*exists);
  // Still empty, so no database header was written. The listing below also rules out log files and
  // a created absent.db.
  EXPECT_EQ(read_file(tmp / "empty.db"), "");
  EXPECT_EQ(listing(tmp.path()),
            (std::set<std::string>{"empty.db", "folder.db", "noise.db", "pipe.db"}));
}

TEST(SqliteConnection, NamesThatLookLikeUrisAreFiles) {
  TempDir tmp;
  // Opened through a relative name, "file:x.db?mode=rwc" would be a URI that
  // creates x.db; the canonical path names the file itself.
  build_database(tmp / "file:x.db?mode=rwc", "CREATE TABLE t (v); INSERT INTO t VALUES (7);");
  // The name has to be relative to begin with "file:", so the working directory moves into the
  // folder.
  ScopedCwd cwd(tmp.path());
  auto connection = open_ok("file:x.db?mode=rwc");
  auto rows = query_rows(connection, "SELECT v FROM t");
  ASSERT_TRUE(rows) << rows.error()->text();
  // The 7 shows that the existing file was opened, and the check below that no x.db appeared
  // beside it.
  EXPECT_EQ(row_json(rows->front()), R"({"v":7})");
  EXPECT_FALSE(fs::exists(tmp / "x.db"));
}

TEST(SqliteConnection, ReadsOneSnapshotOfALiveWalDatabaseAndChangesNothing) {
  TempDir tmp;
  const fs::path db = tmp / "live.db";
  // The owning application keeps the database open and writes while we read.
  SqliteWriter app(db);
  // In WAL mode the application can commit while a reader holds its transaction open. The listing
  // is taken afterwards, so it already includes the log files that the application's connection
  // made.
  app.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (v); INSERT INTO t VALUES (1);");
  const auto names = listing(tmp.path());
  const std::string before = read_file(db);
  {
    auto connection = open_ok(db);
    // This first read fixes the snapshot, since the transaction is deferred. Without it the insert
    // below would come first and the count would be 2.
    ASSERT_TRUE(query_rows(connection, "SELECT * FROM t"));
    app.exec("INSERT INTO t VALUES (2)");
    auto rows = query_rows(connection, "SELECT count(*) AS n FROM t");
    ASSERT_TRUE(rows);
    EXPECT_EQ(row_json(rows->front()), R"({"n":1})");
  }
  {
    // The first connection was closed at the end of its block, so this one starts a new
    // transaction and sees both rows.
    auto connection = open_ok(db);
    auto rows = query_rows(connection, "SELECT count(*) AS n FROM t");
    ASSERT_TRUE(rows);
    EXPECT_EQ(row_json(rows->front()), R"({"n":2})");
  }
  // The inserted row sits in the log until a checkpoint copies it over. The application still
  // holds the database open, so closing our connections is not the last close, which would run
  // one.
  EXPECT_EQ(read_file(db), before);
  EXPECT_EQ(listing(tmp.path()), names);
}

TEST(SqliteConnection, ClosedWalDatabaseGetsItsLogFilesFromSqlite) {
  TempDir tmp;
  const fs::path db = build_database(tmp / "wal.db", R"sql(
    PRAGMA journal_mode = WAL;
    CREATE TABLE t (v); INSERT INTO t VALUES (1);
  )sql");
  // The last connection to close a WAL database folds the log into the main file and removes it,
  // so only one file is left to start from.
  ASSERT_EQ(listing(tmp.path()), std::set<std::string>{"wal.db"});
  const std::string before = read_file(db);
  {
    auto connection = open_ok(db);
    auto rows = query_rows(connection, "SELECT v FROM t");
    ASSERT_TRUE(rows) << rows.error()->text();
    EXPECT_EQ(rows->size(), 1u);
  }
  // SQLite needs the shared-memory index to read a WAL database and creates
  // it (with an empty log) when the owner has closed the database; the
  // database file itself is untouched.
  EXPECT_EQ(read_file(db), before);
  // Both files remain after the reading connection has closed.
  EXPECT_EQ(listing(tmp.path()), (std::set<std::string>{"wal.db", "wal.db-shm", "wal.db-wal"}));
  EXPECT_EQ(fs::file_size(tmp / "wal.db-wal"), 0u);
}

TEST(SqliteConnection, LockedDatabaseFailsAfterTheBusyWait) {
  TempDir tmp;
  const fs::path db = build_database(tmp / "locked.db", "CREATE TABLE t (v);");
  SqliteWriter writer(db);
  // Without WAL mode an exclusive transaction keeps out readers as well as writers.
  writer.exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES (1);");
  // Must come before the open, because open_read_only hands the timeout to SQLite at that point.
  const quarlo::testing::ShortBusyTimeout short_wait(300);
  // Opening succeeds despite the lock, as the deferred BEGIN takes none. The wait and the error
  // belong to the first query, which is why the clock starts after this line.
  auto connection = open_ok(db);
  const auto start = std::chrono::steady_clock::now();
  auto rows = query_rows(connection, "SELECT * FROM t");
  const auto waited = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error()->text(), "database is locked");
  EXPECT_EQ(kind_of(rows.error()), "OperationalError");
  // Only a lower bound is checked, since a busy machine may take longer than the 300 ms.
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  writer.exec("ROLLBACK");
}

TEST(SqliteConnection, ChangeSourcesAreTheDatabaseAndItsLog) {
  // The folder does not exist, which shows that the paths are formed from the name alone, without
  // touching the disk.
  EXPECT_EQ(database_change_sources("/nowhere/x.db"),
            (std::vector<fs::path>{"/nowhere/x.db", "/nowhere/x.db-wal"}));
}

}  // namespace
}  // namespace quarlo::providers::sqlite::connection
