/*
 * Sorts dates into age bands by whole calendar days and converts them to local time through the C
 * library.
 */
#include "core/session/calendar.hpp"

#include <cerrno>
#include <ctime>

#include "core/session/timestamp.hpp"

namespace quarlo::calendar {

Age age(const CivilDate& date, const CivilDate& today) {
  const std::int64_t days = day_number(today) - day_number(date);
  if (days <= 0) return Age::today;
  if (days == 1) return Age::yesterday;
  if (days <= 7) return Age::this_week;
  if (days <= 30) return Age::this_month;
  return Age::older;
}

std::optional<std::int64_t> local_midnight(const CivilDate& date) {
  std::tm tm{};
  tm.tm_year = date.year - 1900;
  tm.tm_mon = date.month - 1;
  tm.tm_mday = date.day;
  // A negative value leaves mktime to decide whether daylight saving time applies.
  tm.tm_isdst = -1;
  ::tzset();
  // -1 is also a valid time, one second before the epoch, so errno tells failure apart.
  errno = 0;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1) && errno != 0) return std::nullopt;
  return static_cast<std::int64_t>(t);
}

CivilDate local_today() { return Timestamp::now().local_date(); }

}  // namespace quarlo::calendar
