/*
 * Provokes real SQLite failures and also builds errors from bare result codes, then checks the
 * kind and the text shown to the user. An error with a kind is shown as "kind: message", a layer
 * error as its message alone.
 */
#include "core/sqlite/error.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/providers/error.hpp"
#include "core/session/shared_read_error.hpp"

namespace quarlo::sqlite {
namespace {

namespace fs = std::filesystem;
using providers::error::kind;
using providers::error::operation_message;

class Database {
 public:
  // SQLite normally gives a handle even when the open fails, so the error can still be read from
  // it and the destructor still has to close it.
  explicit Database(const fs::path& path, int flags = SQLITE_OPEN_READONLY) {
    rc_ = ::sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  }
  ~Database() { ::sqlite3_close(db_); }
  sqlite3* get() const { return db_; }
  int rc() const { return rc_; }
  // The error of preparing `sql`, or null when it prepares.
  ErrorPtr prepare_error(const char* sql) const {
    sqlite3_stmt* stmt = nullptr;
    const int rc = ::sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    ::sqlite3_finalize(stmt);
    // A failed prepare leaves the statement null, so the finalize before this does nothing and the
    // connection still holds the error.
    return rc == SQLITE_OK ? nullptr : Error::reported(db_, rc);
  }

 private:
  sqlite3* db_ = nullptr;
  int rc_;
};

// The process id in the name keeps test runs at the same time apart.
fs::path temp_file(std::string_view name) {
  return fs::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()) + ".db");
}

TEST(SqliteError, CannotOpenHidesSqlitesMessage) {
  const Database db("/nonexistent-folder/secret.db");
  ASSERT_EQ(db.rc(), SQLITE_CANTOPEN);
  const ErrorPtr e = Error::reported(db.get(), db.rc());
  EXPECT_EQ(kind(e), "OperationalError");
  // The wrapper put around the error must not hide its kind or the shorter message.
  EXPECT_EQ(operation_message(SharedReadError::wrap(e), Lang::en),
            "OperationalError: unable to open database file");
}

TEST(SqliteError, NotADatabaseIsADatabaseError) {
  const fs::path path = temp_file("quarlo-notadb");
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // SQLite opens it.
  std::ofstream(path) << std::string(4096, 'x');
  const Database db(path);
  // SQLite reads the file header only when it first needs the schema, so the failure shows up here
  // and not at the open.
  const ErrorPtr e = db.prepare_error("SELECT * FROM sqlite_master");
  // Removed before the checks, so that a failed one leaves no file behind.
  fs::remove(path);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(operation_message(e, Lang::en), "DatabaseError: file is not a database");
}

TEST(SqliteError, SyntaxErrorKeepsSqlitesMessage) {
  const Database db(":memory:", SQLITE_OPEN_READWRITE);
  const ErrorPtr e = db.prepare_error("SELEC 1");
  ASSERT_NE(e, nullptr);
  // SQLite's message stays in English even when another language is asked for.
  EXPECT_EQ(operation_message(e, Lang::zh), "OperationalError: near \"SELEC\": syntax error");
}

TEST(SqliteError, PrimaryCodeDecidesTheKind) {
  // This extended code is 267, and 267 & 0xff is 11, the corrupt-file code.
  EXPECT_EQ(kind(Error::reported(SQLITE_CORRUPT_VTAB, "vtable corrupt")), "DatabaseError");
  EXPECT_EQ(kind(Error::reported(SQLITE_NOTADB, std::nullopt)), "DatabaseError");
  EXPECT_EQ(kind(Error::reported(SQLITE_BUSY, "database is locked")), "OperationalError");
  // A cannot-open code with an extended part is still "cannot open".
  EXPECT_EQ(
      providers::error::message(*Error::reported(SQLITE_CANTOPEN_ISDIR, "/x is a dir"), Lang::en),
      "unable to open database file");
  // Without a captured message, SQLite's standard text for the code.
  EXPECT_EQ(Error::reported(SQLITE_BUSY, std::nullopt)->text(), "database is locked");
  // A connection whose current error is another code gives the standard text.
  const Database db(":memory:", SQLITE_OPEN_READWRITE);
  // The connection has just been opened and holds no error, so its own message would not describe
  // this code.
  EXPECT_EQ(Error::reported(db.get(), SQLITE_READONLY)->text(),
            "attempt to write a readonly database");
}

TEST(SqliteError, LayerErrorsHaveNoKind) {
  const ErrorPtr e = Error::layer("Query returned no rows");
  EXPECT_FALSE(kind(e));
  EXPECT_EQ(operation_message(e, Lang::en), "Query returned no rows");
}

}  // namespace
}  // namespace quarlo::sqlite
