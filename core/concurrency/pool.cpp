#include "core/concurrency/pool.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace quarlo::concurrency {
namespace {

// One call's items, shared by the calling thread and the helpers that join it.
struct Job {
  Job(std::size_t count, const Task& work, std::size_t helpers_allowed, bool track_done)
      : work(work),
        count(count),
        helpers_allowed(helpers_allowed),
        thrown(count),
        done(track_done ? count : 0, 0) {}

  // Claims the next item not yet started; false when none is left or the
  // call has been stopped.
  bool claim(std::size_t& item) {
    if (stopped.load(std::memory_order_relaxed)) return false;
    item = next.fetch_add(1, std::memory_order_relaxed);
    return item < count;
  }

  bool has_unclaimed() const {
    return !stopped.load(std::memory_order_relaxed) && next.load(std::memory_order_relaxed) < count;
  }

  // Runs one claimed item; what it throws is kept at its index.
  void run(std::size_t item) noexcept {
    try {
      work(item);
    } catch (...) {
      thrown[item] = std::current_exception();
    }
    if (done.empty()) return;
    {
      std::lock_guard lock(mutex);
      done[item] = 1;
    }
    ended.notify_all();
  }

  void drain() noexcept {
    for (std::size_t item = 0; claim(item);) run(item);
  }

  // Lends the calling thread to unstarted items until `item` has ended (or,
  // when the call was stopped, until nothing can start any more).
  void wait_for(std::size_t item) {
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (done[item] != 0) return;
      }
      std::size_t other = 0;
      if (!claim(other)) break;
      run(other);
    }
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return done[item] != 0; });
  }

  const Task& work;
  const std::size_t count;
  const std::size_t helpers_allowed;
  std::vector<std::exception_ptr> thrown;  // slot i written only by item i's runner
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stopped{false};
  std::size_t helpers = 0;  // pool threads inside this job; under the pool's mutex
  // Which items have ended (in-order calls only), under `mutex`.
  std::mutex mutex;
  std::condition_variable ended;
  std::vector<char> done;
};

// The process-wide helper threads. They start on first need, never more than
// the hardware's thread count less one (the calling thread is the other),
// and live until the process ends; the pool is never destroyed, so a thread
// still waiting at exit touches nothing that static destruction frees.
class Pool {
 public:
  static Pool& instance() {
    static Pool* pool = new Pool();
    return *pool;
  }

  // Offers `job` to the helpers, starting threads up to what it may use.
  void open(Job& job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(&job);
    while (threads_ < job.helpers_allowed) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        break;  // fewer helpers; the calling thread still works through the rest
      }
      ++threads_;
    }
    work_.notify_all();
  }

  // Withdraws `job` and returns once no helper is inside it any more.
  void close(Job& job) {
    std::unique_lock lock(mutex_);
    std::erase(jobs_, &job);
    left_.wait(lock, [&] { return job.helpers == 0; });
  }

 private:
  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // The newest job first: it is usually nested in an older one, which
      // cannot end before it does.
      Job* job = nullptr;
      for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it) {
        if ((*it)->helpers < (*it)->helpers_allowed && (*it)->has_unclaimed()) {
          job = *it;
          break;
        }
      }
      if (job == nullptr) {
        work_.wait(lock);
        continue;
      }
      ++job->helpers;
      lock.unlock();
      job->drain();
      lock.lock();
      --job->helpers;
      left_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_;  // a job was offered
  std::condition_variable left_;  // a helper left a job
  std::vector<Job*> jobs_;
  std::size_t threads_ = 0;
};

// Stops a job and withdraws it from the pool when its call ends, however.
struct Withdraw {
  Pool& pool;
  Job& job;
  ~Withdraw() {
    job.stopped.store(true, std::memory_order_relaxed);
    pool.close(job);
  }
};

}  // namespace

std::size_t thread_count(std::size_t items, std::size_t cap) {
  std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min({hardware, kMaxThreads, cap, items}));
}

std::vector<std::exception_ptr> for_each(std::size_t count, const Task& work, std::size_t cap) {
  const std::size_t threads = thread_count(count, cap);
  Job job(count, work, threads - 1, false);
  if (threads <= 1) {
    job.drain();
    return std::move(job.thrown);
  }
  Pool& pool = Pool::instance();
  pool.open(job);
  {
    Withdraw withdraw{pool, job};
    job.drain();
  }
  return std::move(job.thrown);
}

void rethrow_first(const std::vector<std::exception_ptr>& thrown) {
  for (const auto& failure : thrown) {
    if (failure) std::rethrow_exception(failure);
  }
}

void in_order(std::size_t count, const Task& work, const std::function<bool(std::size_t)>& emit,
              std::size_t cap) {
  const std::size_t threads = thread_count(count, cap);
  if (threads <= 1 || count <= 1) {
    for (std::size_t i = 0; i < count; ++i) {
      work(i);
      if (!emit(i)) return;
    }
    return;
  }
  Job job(count, work, threads - 1, true);
  Pool& pool = Pool::instance();
  pool.open(job);
  Withdraw withdraw{pool, job};
  for (std::size_t i = 0; i < count; ++i) {
    job.wait_for(i);
    if (auto failure = std::exchange(job.thrown[i], nullptr)) std::rethrow_exception(failure);
    if (!emit(i)) return;
  }
}

}  // namespace quarlo::concurrency
