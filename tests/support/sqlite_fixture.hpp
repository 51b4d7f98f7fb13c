// Fixture databases for tests and benchmarks, built from SQL text so that no
// binary store is kept in the repository. Failures throw std::runtime_error
// carrying SQLite's message (a test reports it as an uncaught exception).
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.hpp"

namespace quarlo::testing {

// A read-write connection for building and changing fixtures; closed at the
// end of its scope (so it may also hold a lock for a while).
class SqliteWriter {
 public:
  // Opens `database`, creating it and its folders when missing.
  explicit SqliteWriter(const std::filesystem::path& database) {
    if (database.has_parent_path()) std::filesystem::create_directories(database.parent_path());
    const int rc = ::sqlite3_open_v2(database.c_str(), &db_,
                                     SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) fail("open " + database.string());
  }
  ~SqliteWriter() { ::sqlite3_close_v2(db_); }
  SqliteWriter(const SqliteWriter&) = delete;
  SqliteWriter& operator=(const SqliteWriter&) = delete;

  // Runs every statement of `sql`.
  SqliteWriter& exec(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    if (::sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
      const std::string reason = message != nullptr ? message : "unknown error";
      ::sqlite3_free(message);
      throw std::runtime_error("SQLite fixture: " + reason);
    }
    return *this;
  }

  sqlite3* handle() const { return db_; }

 private:
  [[noreturn]] void fail(const std::string& what) {
    const std::string reason = db_ != nullptr ? ::sqlite3_errmsg(db_) : "out of memory";
    throw std::runtime_error("SQLite fixture: " + what + ": " + reason);
  }
  sqlite3* db_ = nullptr;
};

// Builds `database` (folders created) from the statements in `sql`; gives
// `database`.
inline std::filesystem::path build_database(const std::filesystem::path& database,
                                            std::string_view sql) {
  SqliteWriter(database).exec(sql);
  return database;
}

#ifdef QUARLO_FIXTURES
// Builds `database` from the SQL text file `fixture` (a path relative to
// tests/fixtures, e.g. "opencode/legacy.sql"); gives `database`.
inline std::filesystem::path build_fixture_database(const std::filesystem::path& database,
                                                    const std::filesystem::path& fixture) {
  const std::filesystem::path source = std::filesystem::path(QUARLO_FIXTURES) / fixture;
  const std::string sql = read_file(source);
  if (sql.empty()) throw std::runtime_error("SQLite fixture: cannot read " + source.string());
  return build_database(database, sql);
}
#endif

}  // namespace quarlo::testing
