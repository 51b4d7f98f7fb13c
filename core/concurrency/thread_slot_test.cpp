#include "core/concurrency/thread_slot.hpp"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

namespace quarlo::concurrency {
namespace {

// While set, this thread's next store of a key's value fails, and the flag
// is cleared: pthread_setspecific refuses as the C library does when it
// cannot allocate the thread's room for more keys.
thread_local bool refuse_next_store = false;

}  // namespace
}  // namespace quarlo::concurrency

// The test program's pthread_setspecific: the C library's, unless this
// thread refuses. ThreadSanitizer's start of a thread calls it before the
// thread is one it can follow, so it calls nothing ThreadSanitizer watches
// (no guarded static, no std::atomic member) and is not instrumented.
extern "C" [[gnu::no_sanitize("thread")]] int pthread_setspecific(pthread_key_t key,
                                                                  const void* value) noexcept {
  if (quarlo::concurrency::refuse_next_store) {
    quarlo::concurrency::refuse_next_store = false;
    return ENOMEM;
  }
  using Store = int (*)(pthread_key_t, const void*);
  static Store store = nullptr;
  Store next = __atomic_load_n(&store, __ATOMIC_RELAXED);
  if (next == nullptr) {
    next = reinterpret_cast<Store>(::dlsym(RTLD_NEXT, "pthread_setspecific"));
    __atomic_store_n(&store, next, __ATOMIC_RELAXED);
  }
  return next(key, value);
}

namespace quarlo::concurrency {
namespace {

// Counts the objects alive and refuses to be made while `refuse` is set.
struct Counted {
  static inline std::atomic<int> alive{0};
  static inline std::atomic<bool> refuse{false};
  Counted() {
    if (refuse) throw std::bad_alloc();
    ++alive;
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() { --alive; }
  int uses = 0;
};

TEST(ThreadSlot, EachThreadKeepsItsOwnObjectUntilItEnds) {
  constexpr int kThreads = 4;
  const int before = Counted::alive;
  std::atomic<int> distinct_and_kept{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      Counted& first = ThreadSlot<Counted>::get();
      first.uses++;
      Counted& again = ThreadSlot<Counted>::get();
      if (&first == &again && again.uses == 1) ++distinct_and_kept;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(distinct_and_kept, kThreads);
  // Every thread's object went with its thread.
  EXPECT_EQ(Counted::alive, before);
}

TEST(ThreadSlot, AnObjectThatCannotBeMadeIsNotKeptAndTheNextCallMakesIt) {
  std::thread([] {
    Counted::refuse = true;
    EXPECT_THROW(ThreadSlot<Counted>::get(), std::bad_alloc);
    Counted::refuse = false;
    Counted& made = ThreadSlot<Counted>::get();
    EXPECT_EQ(&made, &ThreadSlot<Counted>::get());
  }).join();
}

// What a thread-local object with a destructor cannot do: a first use that
// cannot register its clean-up fails with std::bad_alloc, keeps nothing, and
// the next use tries again.
TEST(ThreadSlot, AThreadWhoseObjectCannotBeRegisteredGetsBadAlloc) {
  const int before = Counted::alive;
  std::thread([before] {
    refuse_next_store = true;
    bool threw = false;
    try {
      ThreadSlot<Counted>::get();
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    refuse_next_store = false;
    EXPECT_TRUE(threw) << "the slot stored nothing on its first use";
    EXPECT_EQ(Counted::alive, before);  // the object made for it went again
    Counted& made = ThreadSlot<Counted>::get();
    EXPECT_EQ(&made, &ThreadSlot<Counted>::get());
  }).join();
  EXPECT_EQ(Counted::alive, before);
}

TEST(ThreadSlot, ASlotThatGetsNoKeyThrowsBadAllocAndGetsOneLater) {
  struct Fresh {
    int uses = 0;
  };
  std::vector<pthread_key_t> taken;
  for (pthread_key_t key{}; ::pthread_key_create(&key, nullptr) == 0;) taken.push_back(key);
  EXPECT_THROW(ThreadSlot<Fresh>::get(), std::bad_alloc);
  for (const pthread_key_t key : taken) ::pthread_key_delete(key);
  Fresh& made = ThreadSlot<Fresh>::get();
  made.uses++;
  EXPECT_EQ(ThreadSlot<Fresh>::get().uses, 1);
}

// Says on standard error that it went.
struct Announced {
  ~Announced() {
    constexpr std::string_view kLine = "destroyed at exit\n";
    [[maybe_unused]] const auto written = ::write(2, kLine.data(), kLine.size());
  }
};

TEST(ThreadSlot, TheObjectOfTheThreadThatEndsTheProgramIsDestroyed) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ThreadSlot<Announced>::get();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "destroyed at exit");
}

}  // namespace
}  // namespace quarlo::concurrency
