// A one-shot signal between threads, and the guard that always raises it.
#pragma once

#include <atomic>

namespace quarlo::concurrency {

// Starts unset; set() makes it set for good and wakes every waiter.
class Event {
 public:
  void set() noexcept {
    flag_.store(true, std::memory_order_release);
    flag_.notify_all();
  }
  // Returns once set() has been called; what the setter wrote before is seen.
  void wait() const noexcept { flag_.wait(false, std::memory_order_acquire); }

 private:
  std::atomic<bool> flag_{false};
};

// Sets `event` when the guard's scope ends, by return or by exception, so a
// task that fails can never leave a waiter blocked. `event` must outlive it.
class SetOnExit {
 public:
  explicit SetOnExit(Event& event) noexcept : event_(event) {}
  SetOnExit(const SetOnExit&) = delete;
  SetOnExit& operator=(const SetOnExit&) = delete;
  ~SetOnExit() { event_.set(); }

 private:
  Event& event_;
};

}  // namespace quarlo::concurrency
