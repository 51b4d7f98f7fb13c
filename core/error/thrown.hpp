// What a caught exception means for the operation it ended. Code that must
// not let an exception pass (a C library's callback, a session read, the
// program's edge) sorts it here, so every such place tells a failed
// allocation from anything else in the same way.
#pragma once

#include <exception>
#include <string_view>

#include "core/error/error.hpp"

namespace quarlo {

// The sorts of exceptions that callers tell apart.
enum class Thrown {
  out_of_memory,  // std::bad_alloc, or a type derived from it
  other,          // anything else
};

// For use inside a catch handler only: the sort of the exception being
// handled.
Thrown thrown() noexcept;

// The sort of the exception `caught` holds; `other` for a null pointer.
Thrown thrown(const std::exception_ptr& caught) noexcept;

// The failure an allocation failure is reported as: kind "MemoryError", text
// "out of memory". One static object, so making it allocates nothing; never
// null.
ErrorPtr out_of_memory() noexcept;

// The one question "did this fail for want of memory": true when `error`, or
// an error it wraps, ran out of memory (Error::memory_ran_out): the failure
// above, or a library's own report of it (SQLite's SQLITE_NOMEM). False for
// null.
bool is_out_of_memory(const Error* error) noexcept;

// The error for the exception `caught` (not null): out_of_memory() for a
// failed allocation, else a plain error without a kind whose text is `prefix`
// and the message of a std::exception, or `otherwise` for anything else.
// Memory that runs out while that text is made gives out_of_memory().
ErrorPtr error_of(const std::exception_ptr& caught, std::string_view prefix,
                  std::string_view otherwise) noexcept;

}  // namespace quarlo
