/*
 * Checks how a setting's text becomes a busy wait, and how the wait of the whole process is
 * shortened and restored.
 */
#include "core/sql/busy_timeout.hpp"

#include <gtest/gtest.h>

#include "tests/support/busy_timeout.hpp"

namespace quarlo::sql {
namespace {

TEST(BusyTimeout, OnlyAPlainShorterWaitIsTaken) {
  struct Case {
    const char* setting;
    int ms;
  };
  // A null setting means unset. Signs, spaces, trailing letters and numbers above 5000 all fall
  // back to the full wait.
  const Case cases[] = {
      {nullptr, 5000}, {"250", 250}, {"0", 0},      {"5000", 5000},
      {"5001", 5000},  {"", 5000},   {"-1", 5000},  {"+5", 5000},
      {"12ms", 5000},  {" 7", 5000}, {"abc", 5000}, {"99999999999", 5000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing::busy_timeout_setting(c.setting), c.ms)
        << (c.setting ? c.setting : "(unset)");
  }
}

TEST(BusyTimeout, TheProcessWaitIsFullUnlessShortened) {
  EXPECT_EQ(busy_timeout_ms(), 5000);
  {
    // The full wait is back once this object's scope ends, even though the setter changed it in
    // between.
    const testing::ShortBusyTimeout short_wait(200);
    EXPECT_EQ(busy_timeout_ms(), 200);
    set_busy_timeout_ms(6000);
    EXPECT_EQ(busy_timeout_ms(), 5000);
    set_busy_timeout_ms(-1);
    EXPECT_EQ(busy_timeout_ms(), 5000);
    set_busy_timeout_ms(0);
    EXPECT_EQ(busy_timeout_ms(), 0);
  }
  EXPECT_EQ(busy_timeout_ms(), 5000);
}

}  // namespace
}  // namespace quarlo::sql
