// The search index's own SQLite connection: opening the file read-write,
// statements (the shared wrapper) and transactions. Every
// failure becomes a sql::Error; nothing here prints.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/error.hpp"
#include "core/sql/statement.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quarlo::query::index {

// The statements of the index: the shared wrapper.
using Statement = sql::Statement;

// One open read-write connection; closed when dropped. Used by one thread at
// a time (no SQLite-internal mutex).
class Database {
 public:
  // Opens (creating it when missing) the database file at `path` with a busy
  // time-out of `busy_ms`. The path is passed as a percent-encoded file URI,
  // so no character of it is read as a URI parameter. Closing (or detaching
  // a database attached to it) never folds the write-ahead log, and so never
  // removes a file: SQLite's fold on closing is off. Fails with the SQLite
  // error of opening.
  static Result<Database> open(const std::filesystem::path& path, int busy_ms);

  Database(Database&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), interrupted_(std::move(other.interrupted_)) {}
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Runs a script of one or more statements without parameters.
  Status exec(const char* script);
  // Compiles one statement; it must not outlive the connection. A text
  // without a statement is the error "empty statement".
  Result<Statement> prepare(std::string_view sql);
  // Whether a transaction is open.
  bool in_transaction() const;
  // Rolls an open transaction back, ignoring any failure.
  void rollback();
  // The rowid of the last successful INSERT on this connection.
  std::int64_t last_insert_rowid() const;
  // Makes the statements running on this connection fail soon; callable from
  // any thread while the connection is open.
  void interrupt();
  // Whether interrupt() was ever called: work that runs on other connections
  // for this one asks it, from any thread, to stop as well. A connection
  // moved from is closed and was never interrupted.
  bool interrupted() const { return interrupted_ != nullptr && interrupted_->load(); }
  // The first column of the first row of `sql` (one statement without
  // parameters) as an integer; nothing when it gives no row. Fails with the
  // SQLite error of compiling, stepping or reading the column.
  Result<std::optional<std::int64_t>> number(std::string_view sql);
  // A number that changes whenever another connection has committed to the
  // database since the last call.
  Result<std::int64_t> data_version();

  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  std::unique_ptr<std::atomic<bool>> interrupted_ = std::make_unique<std::atomic<bool>>(false);
};

// Runs "BEGIN IMMEDIATE" (or "BEGIN") and rolls the transaction back when
// dropped before commit() succeeded.
class Transaction {
 public:
  static Result<Transaction> begin(Database& db, bool immediate);
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  // Commits; after a failure the transaction is rolled back when still open.
  Status commit();

 private:
  explicit Transaction(Database* db) : db_(db) {}
  Database* db_;
};

// The file URI of `path` made absolute: "file://" and the path with every
// byte outside letters, digits, "/", "-", ".", "_" and "~" percent-encoded.
std::string file_uri(const std::filesystem::path& path);

}  // namespace quarlo::query::index
