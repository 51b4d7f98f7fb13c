/*
 * Checks that a joined group has run its tasks and that beside() hands back a result or an
 * exception.
 */
#include "core/concurrency/threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace quarlo::concurrency {
namespace {

TEST(ThreadGroup, EveryStartedTaskHasEndedOnceTheGroupIsJoined) {
  std::atomic<int> ran{0};
  {
    ThreadGroup group;
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(group.start([&] { ++ran; }));
    EXPECT_EQ(group.size(), 4u);
  }  // the destructor joins
  // Read after the inner scope, whose end waited for all four increments.
  EXPECT_EQ(ran.load(), 4);
}

TEST(Beside, TheResultOrWhatTheWorkThrewComesBackFromGet) {
  auto value = beside([] { return 42; });
  EXPECT_EQ(value.get(), 42);
  auto thrown = beside([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(thrown.get(), std::runtime_error);
}

}  // namespace
}  // namespace quarlo::concurrency
