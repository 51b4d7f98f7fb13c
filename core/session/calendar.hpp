// Calendar dates: the program's one date type, its arithmetic on the
// std::chrono calendar, and today's date behind one function that the
// commands call and tests replace with a fixed date.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>

namespace quarlo {

// A calendar date (proleptic Gregorian). Compares in calendar order.
struct CivilDate {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  auto operator<=>(const CivilDate&) const = default;
};

namespace calendar {

// `date` as a std::chrono calendar date (not checked; see is_valid).
constexpr std::chrono::year_month_day ymd(const CivilDate& date) {
  return std::chrono::year(date.year) / std::chrono::month(static_cast<unsigned>(date.month)) /
         std::chrono::day(static_cast<unsigned>(date.day));
}

// Whether the calendar has `date` (2026-02-30 it has not). Years beyond
// -32767..32767 are not dates here.
constexpr bool is_valid(const CivilDate& date) { return ymd(date).ok(); }

// Days from 1970-01-01 to `date` (negative before it); `date` must be valid.
constexpr std::int64_t day_number(const CivilDate& date) {
  return std::chrono::sys_days(ymd(date)).time_since_epoch().count();
}

// The date `days` days after 1970-01-01; the result's year must lie within
// -32767..32767.
constexpr CivilDate from_day_number(std::int64_t days) {
  const std::chrono::year_month_day ymd{std::chrono::sys_days(std::chrono::days(days))};
  return {static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day()))};
}

// How long before `today` a day is: today (also any later day), yesterday,
// 2 to 7 days, 8 to 30 days, older. Both dates must be valid.
enum class Age { today, yesterday, this_week, this_month, older };
Age age(const CivilDate& date, const CivilDate& today);

// The first instant of `date` in the system time zone, as epoch seconds;
// none when the C library cannot tell.
std::optional<std::int64_t> local_midnight(const CivilDate& date);

// Where a command takes today's date from; tests pass a fixed date.
using Today = std::function<CivilDate()>;

// Today's date in the system time zone (UTC when the zone cannot be
// determined), by the system clock.
CivilDate local_today();

}  // namespace calendar
}  // namespace quarlo
