/*
 * Builds errors from SQLite result codes or from this layer's own text, and derives their kind and
 * wording. The flag reported_ parts the two: a layer error has no kind and never counts as memory
 * running out.
 */
#include "core/sql/error.hpp"

#include <sqlite3.h>

#include <cerrno>

namespace quarlo::sql {

ErrorPtr Error::reported(sqlite3* db, int rc) {
  // A file operation the system refused for want of memory (the mapping of
  // the shared-memory file, say) is memory that ran out, not a disk fault.
  const int primary = rc & 0xff;
  if (db != nullptr && (primary == SQLITE_IOERR || primary == SQLITE_CANTOPEN) &&
      ::sqlite3_system_errno(db) == ENOMEM) {
    return reported(SQLITE_NOMEM, std::string(::sqlite3_errstr(SQLITE_NOMEM)));
  }
  std::optional<std::string> message;
  // The connection's message is used just when its last error is rc, as it would otherwise
  // describe another failure. The code's standard text stands in.
  if (db != nullptr && (::sqlite3_extended_errcode(db) == rc || ::sqlite3_errcode(db) == rc)) {
    if (const char* text = ::sqlite3_errmsg(db)) message = text;
  }
  if (!message) {
    if (const char* text = ::sqlite3_errstr(rc)) message = text;
  }
  return std::make_shared<Error>(true, rc, std::move(message));
}

ErrorPtr Error::reported(int rc, std::optional<std::string> message) {
  return std::make_shared<Error>(true, rc, std::move(message));
}

ErrorPtr Error::layer(std::string text) {
  return std::make_shared<Error>(false, 0, std::move(text));
}

std::string Error::text() const {
  if (message_) return *message_;
  const char* standard = ::sqlite3_errstr(code_);
  return standard != nullptr ? standard : "unknown SQLite error";
}

std::optional<std::string_view> Error::kind() const {
  if (!reported_) return std::nullopt;
  const int primary = primary_code();
  if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) return "DatabaseError";
  return "OperationalError";
}

std::string Error::user_message() const {
  if (reported_ && primary_code() == SQLITE_CANTOPEN) return "unable to open database file";
  return text();
}

bool Error::memory_ran_out() const {
  // SQLITE_IOERR_NOMEM is 3082, whose low byte is 10, SQLITE_IOERR, so the primary code alone
  // would miss it.
  return reported_ && (primary_code() == SQLITE_NOMEM || code_ == SQLITE_IOERR_NOMEM);
}

}  // namespace quarlo::sql
