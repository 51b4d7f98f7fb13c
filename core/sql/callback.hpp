// Calls from SQLite into this program: SQL functions, FTS5 auxiliary
// functions, tokenizer callbacks, hooks. SQLite is C and its frames hold
// locks and half-done work, so no C++ exception may unwind through them:
// each such function runs its body through one of these wrappers, which
// catch everything and turn it into what SQLite understands.
#pragma once

struct sqlite3_context;

namespace quarlo::sql {

// The text a function's result carries when its body threw something other
// than std::bad_alloc.
inline constexpr const char* kCallbackFailed = "unexpected failure in an application function";

// For use inside a catch handler only: the result code for the exception
// being handled, SQLITE_NOMEM for a std::bad_alloc, SQLITE_ERROR for
// anything else.
int thrown_code() noexcept;

// For use inside a catch handler only: sets the result of the function
// call `context` to the error for the exception being handled, SQLite's
// out-of-memory error for a std::bad_alloc (the statement then fails with
// SQLITE_NOMEM), kCallbackFailed with SQLITE_ERROR for anything else.
void result_thrown(sqlite3_context* context) noexcept;

// Runs `body` (returning an SQLite result code) for a callback that answers
// with a result code, such as the token callback of a tokenizer or a hook;
// what `body` returns, or thrown_code() for what it threw.
template <class Body>
int guarded_code(Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return thrown_code();
  }
}

// Runs `body` (which sets the result of `context` itself) for an SQL or
// FTS5 auxiliary function; when it throws, the result is set by
// result_thrown() instead.
template <class Body>
void guarded_result(sqlite3_context* context, Body&& body) noexcept {
  try {
    body();
  } catch (...) {
    result_thrown(context);
  }
}

}  // namespace quarlo::sql
