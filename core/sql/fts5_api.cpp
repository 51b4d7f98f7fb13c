/*
 * Runs a one-row SELECT in which FTS5 writes its API pointer through the bound address into a
 * local variable; the row itself is not read.
 */
#include "core/sql/fts5_api.hpp"

#include <sqlite3.h>

#include <utility>

#include "core/sql/error.hpp"

namespace quarlo::sql {

Result<fts5_api*> fts5_api_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  if (int rc = ::sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr); rc != SQLITE_OK) {
    return fail(Error::reported(db, rc));
  }
  ::sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  const int rc = ::sqlite3_step(stmt);
  // Built before the finalize, because the message is read from the connection's current error.
  ErrorPtr failed = api == nullptr && rc == SQLITE_NOMEM ? Error::reported(db, rc) : nullptr;
  ::sqlite3_finalize(stmt);
  if (failed) return fail(std::move(failed));
  if (api == nullptr) return fail(Error::layer("FTS5 is not available"));
  return api;
}

}  // namespace quarlo::sql
