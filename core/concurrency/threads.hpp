// Threads of their own, for work that waits rather than computes: a network
// reply, or reading ahead beside the caller. Work that keeps a core busy goes
// to the pool (pool.hpp); these are the only other threads the program starts.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace quarlo::concurrency {

// Starts work() beside the caller and returns its future. When no thread can
// be started, work() runs in the future's get() or wait() instead, so the
// result always comes. What work throws comes back from get().
template <class Work>
std::future<std::invoke_result_t<std::decay_t<Work>>> beside(Work&& work) {
  return std::async(std::launch::async | std::launch::deferred, std::forward<Work>(work));
}

// Threads that each run one task, joined by join() or when the group goes.
// Not thread-safe itself: one owner starts and joins.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { join(); }

  // Starts task() on a new thread; false (and task dropped, never run) when no
  // thread could be started. `task` must not throw.
  bool start(std::function<void()> task);
  // Waits for every started thread to end.
  void join();
  std::size_t size() const { return threads_.size(); }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace quarlo::concurrency
