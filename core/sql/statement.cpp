/*
 * Turns SQLite's C calls into results that carry either a value or an error. A statement is
 * prepared, bound, stepped and then read, with each call working on the one handle that prepare
 * hands over. SQLite's own failures are taken from the connection's current error, while a column
 * of the wrong storage class is found here, before SQLite could convert the value.
 */
#include "core/sql/statement.hpp"

#include <sqlite3.h>

#include "core/sql/error.hpp"

namespace quarlo::sql {
namespace {

std::unexpected<ErrorPtr> reported(sqlite3* db, int rc) { return fail(Error::reported(db, rc)); }

// For a column 1 that holds 1.5 and is asked for as INTEGER: "Invalid column type REAL at index:
// 1, expected INTEGER".
std::unexpected<ErrorPtr> wrong_type(int column, int type, std::string_view wanted) {
  return fail(Error::layer("Invalid column type " + std::string(storage_class_name(type)) +
                           " at index: " + std::to_string(column) + ", expected " +
                           std::string(wanted)));
}

}  // namespace

std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "INTEGER";
    case SQLITE_FLOAT:
      return "REAL";
    case SQLITE_TEXT:
      return "TEXT";
    case SQLITE_BLOB:
      return "BLOB";
    default:
      return "NULL";
  }
}

// The length is passed along, so `sql` need not end in a null byte. Text after the first statement
// is ignored, as no tail pointer is asked for.
Result<Statement> Statement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = ::sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    ::sqlite3_finalize(stmt);
    return reported(db, rc);
  }
  return Statement(db, stmt);
}

// The handle is null after a move, so only the last holder finalizes it.
Statement::~Statement() {
  if (stmt_ != nullptr) ::sqlite3_finalize(stmt_);
}

int Statement::parameter_count() const { return ::sqlite3_bind_parameter_count(stmt_); }

Status Statement::bind(int index, std::string_view text) {
  // A null pointer would bind NULL; an empty text stays an empty text.
  const char* data = text.data() != nullptr ? text.data() : "";
  const int rc = ::sqlite3_bind_text64(stmt_, index, data, text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) return reported(db_, rc);
  return {};
}

Status Statement::bind(int index, double value) {
  const int rc = ::sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return reported(db_, rc);
  return {};
}

Status Statement::bind(int index, std::int64_t value) {
  const int rc = ::sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return reported(db_, rc);
  return {};
}

Status Statement::bind_pointer(int index, const void* pointer, const char* type) {
  // The cast only fits SQLite's signature. With a null destructor SQLite never frees the pointer,
  // so it stays the caller's.
  const int rc = ::sqlite3_bind_pointer(stmt_, index, const_cast<void*>(pointer), type, nullptr);
  if (rc != SQLITE_OK) return reported(db_, rc);
  return {};
}

Result<bool> Statement::step() {
  const int rc = ::sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Captured before the reset, so that it describes the failed step.
  auto error = Error::reported(db_, rc);
  ::sqlite3_reset(stmt_);
  return fail(std::move(error));
}

// Any rows are stepped over and dropped. After a failure no reset is needed here, since step() has
// done it.
Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return fail(row.error());
    if (!*row) break;
  }
  reset();
  return {};
}

void Statement::reset() { ::sqlite3_reset(stmt_); }

Result<std::string_view> Statement::text_view(int column) const {
  // Asked before the value is read, because a conversion by SQLite would leave the type undefined.
  const int type = ::sqlite3_column_type(stmt_, column);
  if (type != SQLITE_TEXT) return wrong_type(column, type, "TEXT");
  const auto* data = reinterpret_cast<const char*>(::sqlite3_column_text(stmt_, column));
  // Asked after the text, so that it counts the bytes of the UTF-8 form just fetched.
  const auto size = static_cast<std::size_t>(::sqlite3_column_bytes(stmt_, column));
  if (data == nullptr) return std::string_view();
  return std::string_view(data, size);
}

Result<std::string> Statement::text(int column) const {
  auto view = text_view(column);
  if (!view) return fail(view.error());
  // The copy stays valid after the next step, unlike the view.
  return std::string(*view);
}

Result<std::int64_t> Statement::integer(int column) const {
  const int type = ::sqlite3_column_type(stmt_, column);
  if (type != SQLITE_INTEGER) return wrong_type(column, type, "INTEGER");
  return static_cast<std::int64_t>(::sqlite3_column_int64(stmt_, column));
}

Result<double> Statement::real(int column) const {
  const int type = ::sqlite3_column_type(stmt_, column);
  // An integer 7 reads as 7.0; beyond 2^53 the result may be rounded.
  if (type == SQLITE_INTEGER) return static_cast<double>(::sqlite3_column_int64(stmt_, column));
  if (type != SQLITE_FLOAT) return wrong_type(column, type, "REAL");
  return ::sqlite3_column_double(stmt_, column);
}

}  // namespace quarlo::sql
