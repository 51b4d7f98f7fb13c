#include "core/concurrency/thread_slot.hpp"

#include <atomic>
#include <new>

namespace quarlo::concurrency::detail {
namespace {

// Every key made, newest first. Keys are only ever added.
std::atomic<SlotKey*> keys{nullptr};

}  // namespace

// Destroys the objects of the thread that ends the program: the system runs a
// key's destructor only for a thread that ends on its own.
struct ExitCleanup {
  ExitCleanup() = default;
  ExitCleanup(const ExitCleanup&) = delete;
  ExitCleanup& operator=(const ExitCleanup&) = delete;
  ~ExitCleanup() {
    for (SlotKey* slot = keys.load(std::memory_order_acquire); slot != nullptr;
         slot = slot->next_) {
      void* value = ::pthread_getspecific(slot->key_);
      if (value == nullptr) continue;
      // Clearing first cannot fail: the thread's entry already exists.
      ::pthread_setspecific(slot->key_, nullptr);
      slot->destroy_(value);
    }
  }
};

namespace {

// Made before main() runs, so it is destroyed after every static object a
// slot's user makes later, which may still use its slot while it goes.
ExitCleanup exit_cleanup;

}  // namespace

SlotKey::SlotKey(void (*destroy)(void*) noexcept) : destroy_(destroy) {
  if (::pthread_key_create(&key_, destroy) != 0) throw std::bad_alloc();
  next_ = keys.load(std::memory_order_relaxed);
  while (!keys.compare_exchange_weak(next_, this, std::memory_order_release,
                                     std::memory_order_relaxed)) {
  }
}

void SlotKey::store(void* value) const {
  if (::pthread_setspecific(key_, value) != 0) throw std::bad_alloc();
}

}  // namespace quarlo::concurrency::detail
