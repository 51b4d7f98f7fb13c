// The FTS5 extension's API of a connection, through which tokenizers are
// found and auxiliary functions added.
#pragma once

#include "core/error/error.hpp"

struct sqlite3;
struct fts5_api;

namespace quarlo::sql {

// The FTS5 API of the open connection `db` (SQLite's `SELECT fts5(?1)` with
// the pointer bound as "fts5_api_ptr"): owned by SQLite, valid while `db`
// is open. Fails with SQLite's error when the statement cannot be made or
// runs out of memory, and with the layer error "FTS5 is not available" when
// the SQLite in use has no FTS5.
Result<fts5_api*> fts5_api_of(sqlite3* db);

}  // namespace quarlo::sql
