#include "core/query/in_order.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace quarlo::query::in_order {
namespace {

constexpr std::size_t kMaxThreads = 32;

// What the threads share for one call.
struct Shared {
  explicit Shared(std::size_t count) : done(count, 0), thrown(count) {}

  // Claims the next item not yet started; false when none is left or the
  // run has been stopped.
  bool claim(std::size_t& item) {
    if (stopped.load(std::memory_order_relaxed)) return false;
    item = next.fetch_add(1, std::memory_order_relaxed);
    return item < done.size();
  }

  void work_on(std::size_t item, const std::function<void(std::size_t)>& work) {
    std::exception_ptr failure;
    try {
      work(item);
    } catch (...) {
      failure = std::current_exception();
    }
    {
      std::lock_guard lock(mutex);
      thrown[item] = std::move(failure);
      done[item] = 1;
    }
    finished.notify_all();
  }

  // Lends the calling thread to unstarted items until `item` has ended.
  void wait_for(std::size_t item, const std::function<void(std::size_t)>& work) {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (done[item] != 0) return;
      }
      std::size_t other = 0;
      if (!claim(other)) break;
      work_on(other, work);
    }
    std::unique_lock lock(mutex);
    finished.wait(lock, [&] { return done[item] != 0; });
  }

  std::mutex mutex;
  std::condition_variable finished;
  std::vector<char> done;                  // under mutex
  std::vector<std::exception_ptr> thrown;  // under mutex
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
};

// Stops the run when the calling thread leaves, before the workers are joined.
struct StopOnExit {
  Shared& shared;
  ~StopOnExit() { shared.stopped.store(true, std::memory_order_relaxed); }
};

}  // namespace

std::size_t thread_count(std::size_t items) {
  std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({hardware, kMaxThreads, items}));
}

void run(std::size_t count, std::size_t threads, const std::function<void(std::size_t)>& work,
         const std::function<bool(std::size_t)>& emit) {
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      work(i);
      if (!emit(i)) return;
    }
    return;
  }
  Shared shared(count);
  std::vector<std::jthread> workers;
  StopOnExit stop{shared};  // destroyed first: the workers stop, then are joined
  threads = std::min({threads, count, kMaxThreads});
  for (std::size_t t = 1; t < threads; ++t) {
    try {
      workers.emplace_back([&shared, &work] {
        for (std::size_t item = 0; shared.claim(item);) shared.work_on(item, work);
      });
    } catch (const std::system_error&) {
      break;  // fewer threads; the calling thread still works through the rest
    }
  }
  for (std::size_t i = 0; i < count; ++i) {
    shared.wait_for(i, work);
    std::exception_ptr failure;
    {
      std::lock_guard lock(shared.mutex);
      failure = std::move(shared.thrown[i]);
    }
    if (failure) std::rethrow_exception(failure);
    if (!emit(i)) return;
  }
}

}  // namespace quarlo::query::in_order
