// The search index's own SQLite connection: opening the file read-write,
// prepared statements with bound values, and typed column reads. Every
// failure becomes a sqlite::Error; nothing here prints.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quarlo::query::index {

class Statement;

// One open read-write connection; closed when dropped. Used by one thread at
// a time (no SQLite-internal mutex).
class Database {
 public:
  // Opens (creating it when missing) the database file at `path` with a busy
  // time-out of `busy_ms`. The path is passed as a percent-encoded file URI,
  // so no character of it is read as a URI parameter. Fails with the SQLite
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
  // Compiles one statement; it must not outlive the connection.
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
  // for this one asks it, from any thread, to stop as well.
  bool interrupted() const { return interrupted_->load(); }
  // A number that changes whenever another connection has committed to the
  // database since the last call.
  Result<std::int64_t> data_version();

  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
  std::unique_ptr<std::atomic<bool>> interrupted_ = std::make_unique<std::atomic<bool>>(false);
};

// A compiled statement. Text is bound without a copy: a bound text must stay
// alive until the statement is reset or the next bind of that parameter.
class Statement {
 public:
  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1.
  Status bind(int index, std::string_view text);
  Status bind(int index, double value);
  Status bind(int index, std::int64_t value);
  // Binds `pointer` for an application function that asks for `type` (a
  // static text); SQL sees NULL. The pointer must outlive the statement's run.
  Status bind_pointer(int index, const void* pointer, const char* type);

  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps a statement that returns no rows to its end, then resets it.
  Status run();
  // Resets the statement for another run; bindings are kept.
  void reset();

  // Column reads of the current row (from 0). A value of another storage
  // class than the one asked for is an error (integers are accepted as real).
  Result<std::string> text(int column) const;
  Result<std::string_view> text_view(int column) const;  // valid until the next step
  Result<std::int64_t> integer(int column) const;
  Result<double> real(int column) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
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
