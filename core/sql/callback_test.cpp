/*
 * Runs throwing code through guarded_result, inside a real SQL statement on an in-memory database,
 * and through guarded_code directly. Both must turn exceptions into SQLite's codes.
 */
#include "core/sql/callback.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <new>
#include <stdexcept>

namespace quarlo::sql {
namespace {

// The SQL function thrower(n): 1 for n = 0; throws std::bad_alloc for n = 1
// and std::runtime_error for n = 2, through guarded_result.
void thrower(sqlite3_context* context, int, sqlite3_value** values) {
  // The exception is thrown and caught within this call, so it never crosses SQLite's own frames.
  guarded_result(context, [&] {
    switch (::sqlite3_value_int(values[0])) {
      case 1:
        throw std::bad_alloc();
      case 2:
        throw std::runtime_error("a long and detailed reason that SQLite never sees");
      default:
        ::sqlite3_result_int(context, 1);
    }
  });
}

TEST(Callback, AFunctionThatThrowsFailsItsStatement) {
  sqlite3* db = nullptr;
  ASSERT_EQ(::sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(::sqlite3_create_function_v2(db, "thrower", 1, SQLITE_UTF8, nullptr, thrower, nullptr,
                                         nullptr, nullptr),
            SQLITE_OK);
  struct Case {
    int argument;
    int step;
    const char* message;
  };
  // For argument 2 the message is the fixed text, not the one the exception carried.
  const Case cases[] = {
      {0, SQLITE_ROW, "not an error"},
      {1, SQLITE_NOMEM, "out of memory"},
      {2, SQLITE_ERROR, kCallbackFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(::sqlite3_prepare_v2(db, "SELECT thrower(?)", -1, &stmt, nullptr), SQLITE_OK);
    ::sqlite3_bind_int(stmt, 1, c.argument);
    EXPECT_EQ(::sqlite3_step(stmt), c.step);
    ::sqlite3_finalize(stmt);
    // Read after the finalize, which leaves the statement's outcome on the connection: its error,
    // or "not an error" after a plain row.
    EXPECT_STREQ(::sqlite3_errmsg(db), c.message);
  }
  // The connection is still usable.
  EXPECT_EQ(::sqlite3_exec(db, "SELECT thrower(0)", nullptr, nullptr, nullptr), SQLITE_OK);
  ::sqlite3_close(db);
}

TEST(Callback, ACodeCallbackThatThrowsAnswersWithACode) {
  EXPECT_EQ(guarded_code([] { return SQLITE_DONE; }), SQLITE_DONE);
  // The return type is spelled out because a lambda that just throws would return void.
  EXPECT_EQ(guarded_code([]() -> int { throw std::bad_alloc(); }), SQLITE_NOMEM);
  EXPECT_EQ(guarded_code([]() -> int { throw std::length_error("x"); }), SQLITE_ERROR);
  // An int is no std::exception, so this needs the catch-all handler.
  EXPECT_EQ(guarded_code([]() -> int { throw 7; }), SQLITE_ERROR);
}

}  // namespace
}  // namespace quarlo::sql
