// Work spread over threads. Every parallel loop of the program runs on one
// process-wide pool of at most 31 helper threads (fewer on smaller machines),
// so nested loops (a listing inside a scan) share the machine rather than
// multiply their threads. The calling thread always works on its own items,
// so a call finishes even when no helper is free (or none could start).
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace quarlo::concurrency {

// The most threads one call ever uses, the calling thread included.
inline constexpr std::size_t kMaxThreads = 32;

// Threads worth using for `items` items: the hardware's thread count (1 when
// unknown), capped at 32, at `cap` and at `items`, and at least 1.
std::size_t thread_count(std::size_t items, std::size_t cap = kMaxThreads);

// One task per index: work(i) for i in [0, count).
using Task = std::function<void(std::size_t)>;

// Runs work(i) for every i in [0, count) with at most thread_count(count, cap)
// threads at once, the calling thread among them, and returns when every call
// has ended. `work` must be safe to run concurrently. What work(i) throws
// stays in the pool and comes back at index i of the result (null where the
// task returned normally); nothing a task throws escapes here or a thread.
// Memory that runs out while the call is set up throws std::bad_alloc before
// any item has started.
std::vector<std::exception_ptr> for_each(std::size_t count, const Task& work,
                                         std::size_t cap = kMaxThreads);

// Throws the exception of the lowest index again, if any.
void rethrow_first(const std::vector<std::exception_ptr>& thrown);

// Runs work(i) as for_each does and calls emit(i) on the calling thread for
// i = 0, 1, ... in turn, each once work(i) has ended, so what emit prints comes
// out as a plain loop would print it. When emit returns false no further work
// starts, the call returns once the running work has ended, and later items
// are never emitted. An exception thrown by work(i) is thrown from here where
// emit(i) would have run (after the running work has ended); one thrown by
// emit leaves the same way. With one thread, or at most one item, it is the
// plain loop. Memory that runs out while the call is set up throws
// std::bad_alloc before any item has started.
void in_order(std::size_t count, const Task& work, const std::function<bool(std::size_t)>& emit,
              std::size_t cap = kMaxThreads);

}  // namespace quarlo::concurrency
