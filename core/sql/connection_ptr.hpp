// An owned raw SQLite connection, for code that opens one outside the
// wrappers of its layer (an in-memory database, a test's second connection):
// closed when dropped.
#pragma once

#include <memory>

struct sqlite3;

namespace quarlo::sql {

// Closes the connection with sqlite3_close_v2: statements not yet finalized
// keep it open until they are. A null connection is left alone.
struct CloseConnection {
  void operator()(sqlite3* db) const noexcept;
};

// The connection and its closing deleter.
using ConnectionPtr = std::unique_ptr<sqlite3, CloseConnection>;

}  // namespace quarlo::sql
