/*
 * Checks the day arithmetic in both directions and the edges of the age bands, using fixed dates
 * so that the results do not depend on the clock.
 */
#include "core/session/calendar.hpp"

#include <gtest/gtest.h>

namespace quarlo::calendar {
namespace {

TEST(Calendar, DayNumbersRoundTripAcrossLeapDaysAndTheRange) {
  struct Case {
    CivilDate date;
    std::int64_t days;
  } cases[] = {
      {{1970, 1, 1}, 0},         {{1969, 12, 31}, -1},     {{2000, 2, 29}, 11016},
      {{2000, 3, 1}, 11017},     {{1, 1, 1}, -719162},     {{9999, 12, 31}, 2932896},
      {{-9999, 1, 1}, -4371587}, {{10000, 1, 1}, 2932897},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(day_number(c.date), c.days) << c.date.year << "-" << c.date.month;
    EXPECT_EQ(from_day_number(c.days), c.date) << c.days;
  }
  // 2024 is a leap year, while 1900 is not, being divisible by 100 but not by 400.
  EXPECT_TRUE(is_valid({2024, 2, 29}));
  EXPECT_FALSE(is_valid({1900, 2, 29}));
  EXPECT_FALSE(is_valid({2026, 2, 30}));
  EXPECT_FALSE(is_valid({2026, 13, 1}));
  EXPECT_LT((CivilDate{2025, 12, 31}), (CivilDate{2026, 1, 1}));
}

TEST(Age, CountsCalendarDaysBeforeToday) {
  // February 2026 has 28 days, so the bands end where the cases sit: February 22 is 7 days back
  // and February 21 is 8, January 30 is 30 days back and January 29 is 31.
  const CivilDate today{2026, 3, 1};
  struct Case {
    CivilDate created;
    Age age;
  } cases[] = {
      {{2026, 3, 1}, Age::today},       {{2026, 3, 5}, Age::today},
      {{2027, 1, 1}, Age::today},       {{2026, 2, 28}, Age::yesterday},
      {{2026, 2, 27}, Age::this_week},  {{2026, 2, 22}, Age::this_week},
      {{2026, 2, 21}, Age::this_month}, {{2026, 1, 30}, Age::this_month},
      {{2026, 1, 29}, Age::older},      {{1, 1, 1}, Age::older},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(age(c.created, today), c.age)
        << c.created.year << "-" << c.created.month << "-" << c.created.day;
  }
}

}  // namespace
}  // namespace quarlo::calendar
