#include "core/concurrency/thread_slot.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>
#include <thread>
#include <vector>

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
