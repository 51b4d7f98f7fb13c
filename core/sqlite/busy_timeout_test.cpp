/*
 * Passes settings straight to the parser, so the environment of the test process plays no part.
 */
#include "core/sqlite/busy_timeout.hpp"

#include <gtest/gtest.h>

namespace quarlo::sqlite {
namespace {

TEST(BusyTimeout, OnlyAPlainShorterWaitIsTaken) {
  struct Case {
    const char* setting;
    int ms;
  };
  // 5001 is one past the limit and 99999999999 does not fit in an int; both fall back.
  const Case cases[] = {
      {nullptr, 5000}, {"250", 250}, {"0", 0},      {"5000", 5000},
      {"5001", 5000},  {"", 5000},   {"-1", 5000},  {"+5", 5000},
      {"12ms", 5000},  {" 7", 5000}, {"abc", 5000}, {"99999999999", 5000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(busy_timeout_ms(c.setting), c.ms) << (c.setting ? c.setting : "(unset)");
  }
}

}  // namespace
}  // namespace quarlo::sqlite
