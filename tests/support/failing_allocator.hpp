// The allocator of a test program that makes one allocation fail on
// request: operator new is malloc, except that the allocation
// failing_allocation() names throws std::bad_alloc. It defines the program's
// operator new and delete, so only one source of a test program includes it.
// Allocations made with malloc (SQLite's, say) are never failed.
#pragma once

#include <cstdlib>
#include <new>

namespace quarlo::testing {

// While not negative, the number of allocations this thread may still make
// before one fails: that one throws std::bad_alloc, and the count is off
// again.
inline thread_local long allocations_left = -1;

// Runs `body` on this thread with its allocation number `n` (counted from 0)
// failing. True when that allocation was made, so `body` saw it fail; false
// when `body` made fewer allocations.
template <class Body>
bool failing_allocation(long n, Body&& body) {
  allocations_left = n;
  body();
  const bool failed = allocations_left == -1;
  allocations_left = -1;
  return failed;
}

}  // namespace quarlo::testing

// Not inlined, so the compiler does not take free() for the release of what
// new gave.
[[gnu::noinline]] void* operator new(std::size_t size) {
  long& left = quarlo::testing::allocations_left;
  if (left == 0) {
    left = -1;
    throw std::bad_alloc();
  }
  if (left > 0) --left;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
