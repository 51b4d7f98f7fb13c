// Work spread over a few threads whose results are handed back one by one in
// index order, so what the caller prints comes out exactly as a loop over the
// items would have printed it.
#pragma once

#include <cstddef>
#include <functional>

namespace quarlo::query::in_order {

// Threads worth using for `items` items: the hardware's thread count (1 when
// unknown), capped at 32 and at the number of items, and at least 1.
std::size_t thread_count(std::size_t items);

// Runs work(i) for every i in [0, count) on up to `threads` threads (the
// calling thread is one of them) and calls emit(i) on the calling thread for
// i = 0, 1, ... in turn, each once work(i) has ended. When emit returns false,
// no further work starts and the call returns once the running work has
// ended; later items are never emitted. An exception thrown by work(i) is
// thrown from here where emit(i) would have run; one thrown by emit leaves the
// same way. With one thread, or at most one item, it is the plain loop.
void run(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work,
         const std::function<bool(std::size_t)>& emit);

}  // namespace quarlo::query::in_order
