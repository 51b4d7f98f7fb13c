/*
 * Checks date parsing and period resolution with tables of inputs and expected results, then the
 * cases that need their own setup: day counts beyond the calendar, the Chinese message and
 * allocations that fail. The period tests pass a fixed today, so their expected dates hold
 * whenever they run.
 */
#include "app/date_input/date_input.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <thread>

#include "tests/support/failing_allocator.hpp"

namespace quarlo::date_input {
namespace {

struct DateCase {
  const char* text;
  std::optional<CivilDate> date;
};

// Refusals come from two places: a text that fits neither pattern, and a match that names no real
// day. 2026110 is the second kind: the compact form takes month 11 and day 0, which the calendar
// refuses, and month 1 with day 10 is not tried. 202615 has no month 15, so it reads as month 1
// and day 5.
TEST(ParseDate, ReadsBothFormsAndRefusesWhatTheCalendarLacks) {
  const DateCase cases[] = {
      {"2026-01-05", CivilDate{2026, 1, 5}},
      {"2026-1-5", CivilDate{2026, 1, 5}},
      {"20260105", CivilDate{2026, 1, 5}},
      {"202615", CivilDate{2026, 1, 5}},
      {"2026015", CivilDate{2026, 1, 5}},
      {"  2026-01-05\n", CivilDate{2026, 1, 5}},
      {"2026-01- 5", CivilDate{2026, 1, 5}},
      {"2026-12-31", CivilDate{2026, 12, 31}},
      // Two month digits are taken first in the compact form.
      {"2026111", CivilDate{2026, 11, 1}},
      {"2026110", std::nullopt},
      {"2024-02-29", CivilDate{2024, 2, 29}},
      {"2000-02-29", CivilDate{2000, 2, 29}},
      {"2026-02-29", std::nullopt},
      {"20260229", std::nullopt},
      {"1900-02-29", std::nullopt},
      {"2026-02-30", std::nullopt},
      {"2026-04-31", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-00-10", std::nullopt},
      {"2026-01-00", std::nullopt},
      {"2026-01-32", std::nullopt},
      {"2026/01/05", std::nullopt},
      {"26-01-05", std::nullopt},
      {"2026-01-05x", std::nullopt},
      {"2026-01-05\n\n2026", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      // Year and day in other decimal digits; the month stays ASCII.
      // A day of two digits has an ASCII tens digit.
      {"\u0662\u0660\u0662\u0666-01-\u0665", CivilDate{2026, 1, 5}},
      {"\uFF12\uFF10\uFF12\uFF16-3-1\uFF17", CivilDate{2026, 3, 17}},
      {"\U0001D7D0\U0001D7CE\U0001D7D0\U0001D7D4-07-09", CivilDate{2026, 7, 9}},
      {"\u0662\u0660\u0662\u0666-01-\u0660\u0665", std::nullopt},
      {"\u0662\u0660\u0662\u0666-\u0660\u0661-\u0660\u0665", std::nullopt},
      {"\xff\xfe-01-05", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_date(c.text), c.date) << c.text;
  }
}

// For since and until, none means that the option is absent and an empty string that it is blank;
// both must count as not given.
struct PeriodCase {
  const char* name;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::int64_t> days;
  CivilDate today;
  std::optional<Period> period;  // none: an error with `error` as its text
  const char* error;
};

// An until without a since starts at the first of its month, so 2026-03-15 gives 1 to 15 March and
// the 3 days are ignored. Minus 2 days moves since to 22 March, after until on 20 March, and so
// ends as the range message.
TEST(ResolvePeriod, TurnsTheCollectOptionsIntoAnInclusivePeriod) {
  const CivilDate today{2026, 3, 20};
  const char* format = "❌ Invalid date format. Use YYYY-MM-DD or YYYYMMDD.";
  const char* range = "❌ Invalid date range: since must be <= until.";
  const PeriodCase cases[] = {
      {"both", "2026-01-01", "2026-01-31", std::nullopt, today, Period{{2026, 1, 1}, {2026, 1, 31}},
       ""},
      {"same day", "2026-01-09", "20260109", std::nullopt, today,
       Period{{2026, 1, 9}, {2026, 1, 9}}, ""},
      {"since after until", "2026-01-10", "2026-01-09", std::nullopt, today, std::nullopt, range},
      {"only since", "2026-03-02", std::nullopt, 30, today, Period{{2026, 3, 2}, today}, ""},
      {"only since, after today", "2026-03-21", std::nullopt, std::nullopt, today, std::nullopt,
       range},
      {"only until", std::nullopt, "2026-03-15", 3, today, Period{{2026, 3, 1}, {2026, 3, 15}}, ""},
      {"bad since", "2026-02-30", "2026-03-01", std::nullopt, today, std::nullopt, format},
      {"bad until", "2026-02-01", "March", std::nullopt, today, std::nullopt, format},
      {"nothing", std::nullopt, std::nullopt, std::nullopt, today, Period{today, today}, ""},
      {"days 1", std::nullopt, std::nullopt, 1, today, Period{{2026, 3, 19}, today}, ""},
      {"days 7", std::nullopt, std::nullopt, 7, today, Period{{2026, 3, 13}, today}, ""},
      {"days 1 on new year", std::nullopt, std::nullopt, 1, CivilDate{2026, 1, 1},
       Period{{2025, 12, 31}, {2026, 1, 1}}, ""},
      {"days 1 after leap day", std::nullopt, std::nullopt, 1, CivilDate{2024, 3, 1},
       Period{{2024, 2, 29}, {2024, 3, 1}}, ""},
      {"empty since", "", std::nullopt, 3, today, Period{{2026, 3, 17}, today}, ""},
      {"empty both", "", "", std::nullopt, today, Period{today, today}, ""},
      {"back to year one", std::nullopt, std::nullopt, 739694, today, Period{{1, 1, 1}, today}, ""},
      {"negative days", std::nullopt, std::nullopt, -2, today, std::nullopt, range},
  };
  for (const auto& c : cases) {
    auto period = resolve_period(c.since, c.until, c.days, Lang::en, c.today);
    if (c.period) {
      // The streamed text is evaluated only when the assertion fails, so error() is not reached on
      // a good period.
      ASSERT_TRUE(period) << c.name << ": " << period.error()->text();
      EXPECT_EQ(*period, *c.period) << c.name;
    } else {
      ASSERT_FALSE(period) << c.name;
      EXPECT_EQ(period.error()->text(), c.error) << c.name;
    }
  }
}

TEST(ResolvePeriod, LooksBackBeyondTheCalendarAsARangeError) {
  const CivilDate today{2026, 3, 20};
  // 2026-03-20 lies 739694 days after 0001-01-01, so 739695 is the first count that leaves the
  // calendar. The two int64 limits check that the count is compared with the bounds before it is
  // subtracted from today.
  for (std::int64_t days : {std::int64_t{739695}, std::numeric_limits<std::int64_t>::max(),
                            std::numeric_limits<std::int64_t>::min()}) {
    auto period = resolve_period(std::nullopt, std::nullopt, days, Lang::en, today);
    ASSERT_FALSE(period) << days;
    EXPECT_NE(period.error()->text().find("out of range"), std::string::npos) << days;
  }
}

TEST(ResolvePeriod, SpeaksChinese) {
  // since fails to parse before the range is looked at, so the format message is the one returned.
  auto bad = resolve_period("x", std::nullopt, std::nullopt, Lang::zh, CivilDate{2026, 3, 20});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error()->text(), "❌ 日期格式无效，请使用 YYYY-MM-DD 或 YYYYMMDD。");
}

// Each allocation of reading a date fails in turn, on a thread of its own
// (the patterns are compiled on the first read of the process): the read
// throws or gives the date, never "not a date".
TEST(ParseDate, MemoryThatRunsOutIsNeverAnInvalidDate) {
  int failures = 0;
  // n moves the failing allocation one step further each time, and the loop ends once a read
  // finishes before reaching it. A pattern set whose construction threw is built again on the next
  // read, as a static local counts as initialised only when its initialiser returns.
  for (long n = 0;; ++n) {
    bool failed = false;
    bool threw = false;
    std::optional<CivilDate> date;
    std::thread([&] {
      failed = quarlo::testing::failing_allocation(n, [&] {
        try {
          date = parse_date("2025-01-01");
        } catch (const std::bad_alloc&) {
          threw = true;
        }
      });
    }).join();
    EXPECT_TRUE(threw || date == CivilDate({2025, 1, 1})) << "allocation " << n;
    if (!failed) break;
    failures += threw;
  }
  // Without this the test would pass even if no allocation had thrown.
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace quarlo::date_input
