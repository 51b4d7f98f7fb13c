#include "core/concurrency/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/event.hpp"

namespace quarlo::concurrency {
namespace {

// A gate that one item's work waits on until another item's work opens it.
// The wait has a generous bound only so that a one-thread run cannot hang.
struct Gate {
  std::promise<void> opened;
  std::shared_future<void> waited = opened.get_future().share();
  void open() { opened.set_value(); }
  void wait() const { waited.wait_for(std::chrono::seconds(10)); }
};

// Counts the tasks running at once and remembers the most seen.
struct Overlap {
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  void run() {
    int mine = ++now;
    for (int seen = most.load(); mine > seen && !most.compare_exchange_weak(seen, mine);) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    --now;
  }
};

std::vector<std::size_t> indexes(std::size_t count) {
  std::vector<std::size_t> out(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = i;
  return out;
}

TEST(Concurrency, ThreadCountIsBounded) {
  EXPECT_EQ(thread_count(0), 1u);
  EXPECT_EQ(thread_count(1), 1u);
  EXPECT_EQ(thread_count(1000, 1), 1u);
  EXPECT_LE(thread_count(1000, 3), 3u);
  EXPECT_LE(thread_count(1000), kMaxThreads);
  EXPECT_GE(thread_count(1000), 1u);
}

TEST(Concurrency, ForEachRunsEveryIndexOnceAndKeepsEachExceptionAtItsPlace) {
  for (std::size_t cap : {std::size_t{1}, std::size_t{4}, kMaxThreads}) {
    for (std::size_t count : {0u, 1u, 50u, 300u}) {
      std::vector<std::atomic<int>> calls(count);
      auto thrown = for_each(
          count,
          [&](std::size_t i) {
            ++calls[i];
            if (i % 17 == 3) throw std::runtime_error("item " + std::to_string(i));
          },
          cap);
      ASSERT_EQ(thrown.size(), count);
      for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(calls[i].load(), 1) << i;
        if (i % 17 != 3) {
          EXPECT_FALSE(thrown[i]) << i;
          continue;
        }
        try {
          std::rethrow_exception(thrown[i]);
        } catch (const std::runtime_error& e) {
          EXPECT_EQ(std::string(e.what()), "item " + std::to_string(i));
        }
      }
      if (count > 3) {
        EXPECT_THROW(
            try { rethrow_first(thrown); } catch (const std::runtime_error& e) {
              EXPECT_EQ(std::string(e.what()), "item 3");
              throw;
            },
            std::runtime_error);
      }
    }
  }
}

TEST(Concurrency, TheBoundHoldsForOneCallAndForNestedCalls) {
  Overlap capped;
  for_each(
      200, [&](std::size_t) { capped.run(); }, 3);
  EXPECT_LE(capped.most.load(), 3);
  EXPECT_GE(capped.most.load(), 1);

  // Eight loops each nested in a task of an outer loop: together they never
  // run more tasks at once than one loop may use.
  Overlap nested;
  for_each(8, [&](std::size_t) { for_each(40, [&](std::size_t) { nested.run(); }); });
  EXPECT_LE(nested.most.load(), static_cast<int>(thread_count(1000)));
}

TEST(Concurrency, InOrderEmitsInIndexOrderWhateverOrderTheWorkEnds) {
  // Item 0 cannot end before the last item has run.
  constexpr std::size_t kCount = 12;
  Gate gate;
  std::vector<std::atomic<int>> worked(kCount);
  std::vector<std::size_t> emitted;
  in_order(
      kCount,
      [&](std::size_t i) {
        if (i == 0) gate.wait();
        worked[i] = 1;
        if (i == kCount - 1) gate.open();
      },
      [&](std::size_t i) {
        EXPECT_EQ(worked[i].load(), 1);
        emitted.push_back(i);
        return true;
      },
      4);
  EXPECT_EQ(emitted, indexes(kCount));
}

TEST(Concurrency, InOrderStopsWhenEmitSaysSo) {
  for (std::size_t cap : {1u, 4u}) {
    std::vector<std::size_t> emitted;
    in_order(
        100, [](std::size_t) {},
        [&](std::size_t i) {
          emitted.push_back(i);
          return i < 2;
        },
        cap);
    EXPECT_EQ(emitted, (std::vector<std::size_t>{0, 1, 2})) << cap << " threads";
  }
}

TEST(Concurrency, InOrderThrowsWhatWorkThrewInItsTurnOnceTheRunningWorkHasEnded) {
  for (std::size_t cap : {1u, 4u}) {
    std::vector<std::size_t> emitted;
    std::atomic<int> running{0};
    auto work = [&](std::size_t i) {
      ++running;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      --running;
      if (i == 3) throw std::runtime_error("item 3");
    };
    auto emit = [&](std::size_t i) {
      emitted.push_back(i);
      return true;
    };
    try {
      in_order(40, work, emit, cap);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "item 3");
      EXPECT_EQ(running.load(), 0);
    }
    EXPECT_EQ(emitted, (std::vector<std::size_t>{0, 1, 2})) << cap << " threads";
  }
}

TEST(Concurrency, AFailingTaskNeverLeavesAWaiterBlocked) {
  // Each odd item waits for the item before it, which fails on the way; the
  // guard raises its event however the task ends. Were it left unset, the
  // waiters would block for good.
  constexpr std::size_t kCount = 64;
  std::vector<Event> finished(kCount);
  std::vector<int> saw(kCount, 0);
  auto thrown = for_each(kCount, [&](std::size_t i) {
    SetOnExit done(finished[i]);
    if (i % 2 == 1) {
      finished[i - 1].wait();
      saw[i] = 1;
      return;
    }
    throw std::runtime_error("failed");
  });
  for (std::size_t i = 0; i < kCount; ++i) {
    finished[i].wait();  // set on the way out, by return or by exception
    EXPECT_EQ(bool(thrown[i]), i % 2 == 0) << i;
    if (i % 2 == 1) {
      EXPECT_EQ(saw[i], 1) << i;
    }
  }
}

TEST(Concurrency, NestedLoopsEndWhileTheirCallersLendAHand) {
  // Waiting callers run items of the loops nested in theirs; items that wait
  // for an earlier item of their own loop must still never block for good.
  constexpr std::size_t kOuter = 12, kInner = 40;
  for (int round = 0; round < 5; ++round) {
    std::vector<std::atomic<int>> ran(kOuter * kInner);
    std::vector<std::size_t> emitted;
    in_order(
        kOuter,
        [&](std::size_t i) {
          std::vector<Event> finished(kInner);
          rethrow_first(for_each(kInner, [&](std::size_t j) {
            SetOnExit done(finished[j]);
            if (j % 2 == 1) finished[j - 1].wait();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
            ++ran[i * kInner + j];
          }));
        },
        [&](std::size_t i) {
          emitted.push_back(i);
          return true;
        });
    EXPECT_EQ(emitted, indexes(kOuter));
    for (const auto& count : ran) EXPECT_EQ(count.load(), 1);
  }
}

}  // namespace
}  // namespace quarlo::concurrency
