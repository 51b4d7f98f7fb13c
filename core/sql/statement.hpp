// A prepared SQLite statement: values bound by position, one step at a
// time, and typed reads of the current row. Shared by the index and the
// readers of source databases; every failure is a sql::Error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quarlo::sql {

// The name of an SQLite storage class (SQLITE_INTEGER ...): "INTEGER",
// "REAL", "TEXT", "BLOB" or "NULL".
std::string_view storage_class_name(int type);

// A compiled statement, finalized when dropped. It must not outlive its
// connection and is used by one thread at a time. Text is bound without a
// copy: a bound text must stay alive until the statement is reset or the
// next bind of that parameter. Move-only.
class Statement {
 public:
  // Compiles the first statement of `sql` on `db`. A text of only white
  // space or comments gives an empty statement (see empty()). Fails with
  // SQLite's error.
  static Result<Statement> prepare(sqlite3* db, std::string_view sql);

  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  ~Statement();

  // Whether the text held no statement; stepping it fails.
  bool empty() const { return stmt_ == nullptr; }
  // The number of placeholders.
  int parameter_count() const;

  // Parameters count from 1.
  Status bind(int index, std::string_view text);
  Status bind(int index, double value);
  Status bind(int index, std::int64_t value);
  // Binds `pointer` for an application function that asks for `type` (a
  // static text); SQL sees NULL. The pointer must outlive the statement's run.
  Status bind_pointer(int index, const void* pointer, const char* type);

  // One step: true when a row is ready, false when the statement is done. A
  // failure resets the statement.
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

  // The SQLite handle, for reads this class does not offer; owned here.
  sqlite3_stmt* handle() const { return stmt_; }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_;
  sqlite3_stmt* stmt_;
};

}  // namespace quarlo::sql
