// Picking many rows in one statement by a list of their rowids: the list is
// bound as a pointer, and the SQL function quarlo_listed(list, rowid) tells
// whether a row is in it. One statement then does what one statement for
// each row would, and its text does not grow with the list.
#pragma once

#include <cstdint>
#include <vector>

#include "core/error/error.hpp"
#include "core/sql/statement.hpp"

struct sqlite3;

namespace quarlo::sql {

// Adds the SQL function quarlo_listed(list, rowid) to the connection `db`:
// 1 when `rowid` is among the rowids of `list`, a list bound by bind_rowids,
// and 0 otherwise, also when `list` is any other value. Only this program's
// statements may call it, never the schema or a view (SQLITE_DIRECTONLY).
// Adding it again replaces it with itself. Fails with SQLite's error.
Status register_listed(sqlite3* db);

// Binds `rowids` (ascending) as parameter `index` of `stmt`, for
// quarlo_listed. The list is not copied: it must stay alive and unchanged
// until the statement is reset or that parameter is bound again. Fails with
// SQLite's error.
Status bind_rowids(Statement& stmt, int index, const std::vector<std::int64_t>& rowids);

}  // namespace quarlo::sql
