// One object of a type per thread, for state a thread keeps between calls
// (a parser, a buffer) that owns memory. A `thread_local` object with a
// destructor is registered for destruction on its thread's first use, and
// the C library ends the process when that registration cannot allocate; a
// slot registers once per program through a thread-specific key and reports a
// failure as std::bad_alloc instead. Keep such state here, never in a
// `thread_local` object with a destructor.
#pragma once

#include <pthread.h>

#include <memory>

namespace quarlo::concurrency {

namespace detail {

// The per-thread key of one slot type, with the function that destroys a
// thread's object. Made once per program and never freed (a thread may still
// use its slot while the program ends); kept in a list the program's exit
// walks to destroy the exiting thread's objects, which no key destructor
// reaches.
class SlotKey {
 public:
  // Makes the key. Throws std::bad_alloc when the system has no key or no
  // memory to give.
  explicit SlotKey(void (*destroy)(void*) noexcept);
  SlotKey(const SlotKey&) = delete;
  SlotKey& operator=(const SlotKey&) = delete;

  // Stores `value` as this thread's object, to be destroyed when the thread
  // ends. Throws std::bad_alloc when the system cannot store it.
  void store(void* value) const;

 private:
  friend struct ExitCleanup;
  pthread_key_t key_{};
  void (*destroy_)(void*) noexcept;
  SlotKey* next_ = nullptr;
};

}  // namespace detail

// The slot of type T: each thread has its own T, made with T() on the
// thread's first get() and destroyed when the thread ends, or, for the thread
// that ends the program, when the program's static objects are destroyed.
// Each type is one slot, so give each use a type of its own.
template <class T>
class ThreadSlot {
 public:
  // This thread's object, made on the first call. What T() throws passes, and
  // std::bad_alloc when the slot cannot be registered; nothing is kept then,
  // so the next call tries again.
  static T& get() {
    T* const mine = cached_;
    return mine != nullptr ? *mine : make();
  }

 private:
  static T& make() {
    const detail::SlotKey& slot = key();
    auto made = std::make_unique<T>();
    slot.store(made.get());
    cached_ = made.release();
    return *cached_;
  }

  static const detail::SlotKey& key() {
    static const detail::SlotKey slot(&destroy);
    return slot;
  }

  // Runs on the thread whose object it is.
  static void destroy(void* value) noexcept {
    cached_ = nullptr;
    delete static_cast<T*>(value);
  }

  // The thread's object, read without a call into the system. A raw pointer,
  // so the thread registers no destructor for it.
  static inline thread_local T* cached_ = nullptr;
};

}  // namespace quarlo::concurrency
