/*
 * Sorts the exception being handled into out of memory or any other failure, as a code or as a
 * function's result.
 */
#include "core/sql/callback.hpp"

#include <sqlite3.h>

#include "core/error/thrown.hpp"

namespace quarlo::sql {

int thrown_code() noexcept {
  return quarlo::thrown() == Thrown::out_of_memory ? SQLITE_NOMEM : SQLITE_ERROR;
}

void result_thrown(sqlite3_context* context) noexcept {
  if (thrown_code() == SQLITE_NOMEM) {
    ::sqlite3_result_error_nomem(context);
  } else {
    ::sqlite3_result_error(context, kCallbackFailed, -1);
  }
}

}  // namespace quarlo::sql
