/*
 * Closes an owned connection through sqlite3_close_v2 when its pointer drops it.
 */
#include "core/sql/connection_ptr.hpp"

#include <sqlite3.h>

namespace quarlo::sql {

void CloseConnection::operator()(sqlite3* db) const noexcept { ::sqlite3_close_v2(db); }

}  // namespace quarlo::sql
