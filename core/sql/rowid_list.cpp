#include "core/sql/rowid_list.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "core/sql/callback.hpp"
#include "core/sql/error.hpp"

namespace quarlo::sql {
namespace {

// The pointer type of a bound list: SQLite hands the pointer only to a
// function that asks for this type.
constexpr const char* kRowids = "quarlo_rowids";
using Rowids = std::vector<std::int64_t>;

void listed(sqlite3_context* context, int, sqlite3_value** values) {
  guarded_result(context, [&] {
    const auto* rowids = static_cast<const Rowids*>(::sqlite3_value_pointer(values[0], kRowids));
    const bool listed =
        rowids != nullptr && std::ranges::binary_search(*rowids, ::sqlite3_value_int64(values[1]));
    ::sqlite3_result_int(context, listed ? 1 : 0);
  });
}

}  // namespace

Status register_listed(sqlite3* db) {
  const int rc =
      ::sqlite3_create_function_v2(db, "quarlo_listed", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr,
                                   listed, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(Error::reported(db, rc));
  return {};
}

Status bind_rowids(Statement& stmt, int index, const std::vector<std::int64_t>& rowids) {
  return stmt.bind_pointer(index, &rowids, kRowids);
}

}  // namespace quarlo::sql
