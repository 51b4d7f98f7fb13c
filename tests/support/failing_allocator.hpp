// The allocator of a test program that makes one allocation fail on
// request: operator new is malloc, except that the allocation
// failing_allocation() names fails (std::bad_alloc, or null for the nothrow
// forms). It defines the program's
// operator new and delete, so only one source of a test program includes it.
// Allocations made with malloc (SQLite's, say) are never failed.
#pragma once

#include <cstdint>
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

namespace quarlo::testing::detail {

// One allocation of `size` bytes aligned to `alignment` (0: malloc's own),
// counted against allocations_left. Null when that allocation is the one to
// fail or malloc has no memory.
inline void* counted_allocation(std::size_t size, std::size_t alignment) noexcept {
  long& left = allocations_left;
  if (left == 0) {
    left = -1;
    return nullptr;
  }
  if (left > 0) --left;
  if (size == 0) size = 1;
  if (alignment == 0) return std::malloc(size);
  // aligned_alloc wants a size that is a multiple of the alignment.
  if (size > SIZE_MAX - alignment) return nullptr;
  return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

inline void* counted_or_throw(std::size_t size, std::size_t alignment) {
  if (void* p = counted_allocation(size, alignment)) return p;
  throw std::bad_alloc();
}

}  // namespace quarlo::testing::detail

// Every form of operator new and delete is replaced, so no memory is taken
// by the library's allocator and given back to this one's (or the other
// way), which a sanitizer reports as a mismatch. The throwing forms throw
// std::bad_alloc for the failed allocation, the nothrow forms return null.
// Not inlined, so the compiler does not take free() for the release of what
// new gave.
[[gnu::noinline]] void* operator new(std::size_t size) {
  return quarlo::testing::detail::counted_or_throw(size, 0);
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
  return quarlo::testing::detail::counted_or_throw(size, 0);
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment) {
  return quarlo::testing::detail::counted_or_throw(size, static_cast<std::size_t>(alignment));
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t alignment) {
  return quarlo::testing::detail::counted_or_throw(size, static_cast<std::size_t>(alignment));
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return quarlo::testing::detail::counted_allocation(size, 0);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return quarlo::testing::detail::counted_allocation(size, 0);
}
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t alignment,
                                     const std::nothrow_t&) noexcept {
  return quarlo::testing::detail::counted_allocation(size, static_cast<std::size_t>(alignment));
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t alignment,
                                       const std::nothrow_t&) noexcept {
  return quarlo::testing::detail::counted_allocation(size, static_cast<std::size_t>(alignment));
}

[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t,
                                         const std::nothrow_t&) noexcept {
  std::free(p);
}
