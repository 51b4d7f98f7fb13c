#include "core/concurrency/pool.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/concurrency/event.hpp"
#include "tests/support/failing_allocator.hpp"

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

// One call of two items that ends only once a helper has joined it: item 0
// waits for item 1, and the thread running one cannot run the other. False
// when no helper came within ten seconds.
bool call_with_a_helper() {
  Gate gate;
  std::atomic<bool> came{false};
  rethrow_first(for_each(
      2,
      [&](std::size_t i) {
        if (i == 1) {
          gate.open();
          return;
        }
        came = gate.waited.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      },
      2));
  return came;
}

// Runs for_each(count, work, cap) with this thread's allocation `n` failing,
// 64 KiB further down the stack than its caller: whatever the caller does
// once the call has thrown stays above that gap, so the call's own record,
// gone with the call, is never written over. A helper that still took the
// call up would find it as it was and run its items.
[[gnu::noinline]] void call_below_a_gap(long n, std::size_t count, const Task& work,
                                        std::size_t cap) {
  std::array<volatile char, 64 * 1024> gap;
  gap[0] = 1;
  (void)quarlo::testing::failing_allocation(n, [&] { (void)for_each(count, work, cap); });
  gap[gap.size() - 1] = gap[0];  // the gap stays, and the call is no tail call
}

// In a process whose pool has no helper yet, runs a call over items with
// allocation `n` of the calling thread failing, and exits with 0 when the
// call either ran every item once or threw std::bad_alloc before any item
// ran, and no item of it runs later. The call may start one helper at most,
// and two calls that each need that helper follow: had the failed call been
// left on the pool, the helper would take it up on the way to the first or
// the second and run all its items before it could join the next one.
[[noreturn]] void fail_allocation_of_a_first_call(long n) {
  constexpr std::size_t kCount = 200;
  std::vector<std::atomic<int>> ran(kCount);
  std::atomic<std::size_t> total{0};
  const Task work = [&](std::size_t i) {
    ++ran[i];
    ++total;
  };
  bool threw = false;
  std::size_t at_return = 0;
  Event returned;
  Event never;
  // The calling thread keeps its stack as the call left it until the end.
  std::thread([&] {
    try {
      call_below_a_gap(n, kCount, work, 3);
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    at_return = total.load();
    returned.set();
    never.wait();
  }).detach();
  returned.wait();
  if (threw && at_return != 0) std::_Exit(2);
  if (!threw) {
    for (const auto& count : ran) {
      if (count.load() != 1) std::_Exit(3);
    }
  }
  if (!call_with_a_helper() || !call_with_a_helper()) std::_Exit(4);
  if (total.load() != at_return) std::_Exit(1);
  // The pool serves the next call whole.
  for (auto& count : ran) count = 0;
  rethrow_first(for_each(kCount, work, 3));
  for (const auto& count : ran) {
    if (count.load() != 1) std::_Exit(5);
  }
  std::_Exit(0);
}

// Each allocation of a first call (its record, the pool, the list of calls,
// each helper thread) fails in a fresh process: a helper started before the
// failing one must never take up the abandoned call.
TEST(Concurrency, ACallWhoseSetUpRunsOutOfMemoryFailsWithNothingLeftRunning) {
  if (thread_count(1000, 3) < 3) GTEST_SKIP() << "needs two helper threads";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (long n = 0; n < 8; ++n) {
    EXPECT_EXIT(fail_allocation_of_a_first_call(n), ::testing::ExitedWithCode(0), "")
        << "allocation " << n;
  }
}

}  // namespace
}  // namespace quarlo::concurrency
