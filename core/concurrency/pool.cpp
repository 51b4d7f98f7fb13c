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

struct Job;

// The job whose item this thread is running now (the innermost), or null.
thread_local Job* t_running = nullptr;

// One call's items, shared by the calling thread and the helpers that join it.
struct Job {
  Job(std::size_t count, const Task& work, std::size_t helpers_allowed, bool track_done)
      : work(work),
        count(count),
        helpers_allowed(helpers_allowed),
        parent(t_running),
        thrown(count),
        done(track_done ? count : 0, 0) {}

  // Whether this job was started, at any depth, inside an item of `outer`.
  // Every job on the way is alive: a nested job ends before the item that
  // started it.
  bool nested_in(const Job* outer) const {
    for (const Job* job = parent; job != nullptr; job = job->parent) {
      if (job == outer) return true;
    }
    return false;
  }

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
    Job* outer = std::exchange(t_running, this);
    try {
      work(item);
    } catch (...) {
      thrown[item] = std::current_exception();
    }
    t_running = outer;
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

  const Task& work;
  const std::size_t count;
  const std::size_t helpers_allowed;
  Job* const parent;  // the job whose item started this one, or null
  // Counts the jobs started inside this one's items; a waiter on `ended`
  // wakes for them too, to lend a hand.
  std::atomic<std::size_t> nested_started{0};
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

  // Offers `job` to the helpers, starting threads up to what it may use,
  // and wakes the threads waiting on the jobs it is nested in. Memory that
  // runs out throws std::bad_alloc with the job not offered: no helper can
  // have seen it, since helpers look for jobs under the same lock.
  void open(Job& job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(&job);
      try {
        start_helpers(job.helpers_allowed);
      } catch (...) {
        jobs_.pop_back();
        throw;
      }
    }
    work_.notify_all();
    left_.notify_all();  // a closing caller may help with it
    for (Job* outer = job.parent; outer != nullptr; outer = outer->parent) {
      outer->nested_started.fetch_add(1, std::memory_order_relaxed);
      std::lock_guard lock(outer->mutex);
      outer->ended.notify_all();
    }
  }

  // Withdraws `job` and returns once no helper is inside it any more; the
  // calling thread meanwhile works on jobs nested in it.
  void close(Job& job) {
    std::unique_lock lock(mutex_);
    std::erase(jobs_, &job);
    while (job.helpers != 0) {
      if (!help_nested(job, lock)) left_.wait(lock);
    }
  }

  // Lends the calling thread to unstarted items until `item` of `job` has
  // ended (or, once the job was stopped, until nothing can start any more):
  // the job's own items first, then those of jobs nested in it.
  void wait_for(Job& job, std::size_t item) {
    for (;;) {
      const std::size_t seen = job.nested_started.load(std::memory_order_relaxed);
      {
        std::lock_guard lock(job.mutex);
        if (job.done[item] != 0) return;
      }
      std::size_t other = 0;
      if (job.claim(other)) {
        job.run(other);
        continue;
      }
      {
        std::unique_lock lock(mutex_);
        if (help_nested(job, lock)) continue;
      }
      std::unique_lock lock(job.mutex);
      job.ended.wait(lock, [&] {
        return job.done[item] != 0 || job.nested_started.load(std::memory_order_relaxed) != seen;
      });
    }
  }

 private:
  // Starts helper threads until there are `wanted` (lock held). A thread the
  // system refuses leaves fewer helpers: the calling thread still works
  // through the rest. A failed allocation throws.
  void start_helpers(std::size_t wanted) {
    while (threads_ < wanted) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::system_error&) {
        return;
      }
      ++threads_;
    }
  }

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
      join(*job, lock);
    }
  }

  // Works on `job`'s unstarted items as one of its helpers (lock held on
  // entry and exit, released meanwhile).
  void join(Job& job, std::unique_lock<std::mutex>& lock) {
    ++job.helpers;
    lock.unlock();
    job.drain();
    lock.lock();
    --job.helpers;
    // Only closing callers wait for helpers to leave: a helper leaves a job
    // once it has nothing left to start, so idle helpers need not wake.
    left_.notify_all();
  }

  // Joins the newest job nested in `outer` that can take a helper; false
  // when there is none. A thread waiting on `outer` only ever runs work
  // started inside it, so it never runs an item that waits for something
  // further down its own stack.
  bool help_nested(Job& outer, std::unique_lock<std::mutex>& lock) {
    for (auto it = jobs_.rbegin(); it != jobs_.rend(); ++it) {
      Job& job = **it;
      if (job.helpers < job.helpers_allowed && job.has_unclaimed() && job.nested_in(&outer)) {
        join(job, lock);
        return true;
      }
    }
    return false;
  }

  std::mutex mutex_;
  std::condition_variable work_;  // a job was offered
  std::condition_variable left_;  // a helper left a job, or a job was offered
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
    pool.wait_for(job, i);
    if (auto failure = std::exchange(job.thrown[i], nullptr)) std::rethrow_exception(failure);
    if (!emit(i)) return;
  }
}

}  // namespace quarlo::concurrency
