/*
 * Checks that work shared among threads still looks like a plain loop to its caller. Each test
 * hands run() small lambdas that record which items were worked on or emitted, then compares the
 * record with index order. Emit runs on the calling thread, so its vector needs no lock. The stop
 * and exception cases run with one thread and with four, since both must leave the same record.
 */
#include "core/query/in_order.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarlo::query::in_order {
namespace {

// A gate that one item's work waits on until another item's work opens it.
// The wait has a generous bound only so that a one-thread run cannot hang.
struct Gate {
  std::promise<void> opened;
  std::shared_future<void> waited = opened.get_future().share();
  void open() { opened.set_value(); }
  void wait() const { waited.wait_for(std::chrono::seconds(10)); }
};

TEST(InOrder, ThreadCountIsBounded) {
  EXPECT_EQ(thread_count(0), 1u);
  EXPECT_EQ(thread_count(1), 1u);
  EXPECT_LE(thread_count(1000), 32u);
  EXPECT_GE(thread_count(1000), 1u);
}

TEST(InOrder, EmitsInIndexOrderWhateverOrderTheWorkEnds) {
  // Item 0 cannot end before the last item has run.
  constexpr std::size_t kCount = 12;
  Gate gate;
  // One int for each item, so threads write separate objects without a lock; the packed bits of a
  // vector<bool> would share bytes.
  std::vector<int> worked(kCount, 0);
  std::vector<std::size_t> emitted;
  run(
      kCount, 4,
      [&](std::size_t i) {
        if (i == 0) gate.wait();
        worked[i] = 1;
        if (i == kCount - 1) gate.open();
      },
      [&](std::size_t i) {
        EXPECT_EQ(worked[i], 1);
        emitted.push_back(i);
        return true;
      });
  std::vector<std::size_t> expected(kCount);
  for (std::size_t i = 0; i < kCount; ++i) expected[i] = i;
  EXPECT_EQ(emitted, expected);
}

TEST(InOrder, StopsWhenEmitSaysSo) {
  for (std::size_t threads : {1u, 4u}) {
    std::vector<std::size_t> emitted;
    run(
        100, threads, [](std::size_t) {},
        [&](std::size_t i) {
          emitted.push_back(i);
          // Item 2 is recorded before emit returns false, so it belongs to the expected list and
          // item 3 does not.
          return i < 2;
        });
    EXPECT_EQ(emitted, (std::vector<std::size_t>{0, 1, 2})) << threads << " threads";
  }
}

TEST(InOrder, WorkThrowsInItsTurn) {
  for (std::size_t threads : {1u, 4u}) {
    std::vector<std::size_t> emitted;
    auto work = [](std::size_t i) {
      if (i == 3) throw std::runtime_error("item 3");
    };
    auto emit = [&](std::size_t i) {
      emitted.push_back(i);
      return true;
    };
    try {
      run(8, threads, work, emit);
      // Reached when run() returns normally, which would mean the exception of item 3 was lost.
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "item 3");
    }
    EXPECT_EQ(emitted, (std::vector<std::size_t>{0, 1, 2})) << threads << " threads";
  }
}

}  // namespace
}  // namespace quarlo::query::in_order
