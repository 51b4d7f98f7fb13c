// Calendar dates as users type them (YYYY-MM-DD or YYYYMMDD) and the
// inclusive period of local dates that the collect options describe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/session/calendar.hpp"
#include "core/text/lang.hpp"

namespace quarlo::date_input {

// Reads a date in the hyphen form ("2026-01-05", "2026-1-5") or the compact
// form ("20260105", "202615"), surrounding white space ignored. Year and day
// may be written in any Unicode decimal digits, the day also as a space and
// one digit; the month is ASCII. In the compact form two month digits are
// taken before one ("2026111" is 1 November). None for anything else,
// including dates the calendar does not have (2026-02-30) and year 0.
std::optional<CivilDate> parse_date(std::string_view text);

// Both ends included, since never after until; meant in the local time zone.
struct Period {
  CivilDate since;
  CivilDate until;
  bool operator==(const Period&) const = default;
};

// The period of the collect options. An empty since or until counts as not
// given. Since and until: both parsed. Only since: until is today. Only
// until: since is the first day of its month. Neither: today minus `days`
// (none means 0) to today; `days` is ignored when a date is given. Errors
// carry the localized text of COLLECT_DATE_FORMAT_INVALID (a date that does
// not parse) or COLLECT_DATE_RANGE_INVALID (since after until), or a range
// error when today minus `days` leaves the years 1 to 9999.
Result<Period> resolve_period(const std::optional<std::string>& since,
                              const std::optional<std::string>& until,
                              std::optional<std::int64_t> days, Lang lang);

// As above with a fixed today.
Result<Period> resolve_period(const std::optional<std::string>& since,
                              const std::optional<std::string>& until,
                              std::optional<std::int64_t> days, Lang lang, CivilDate today);

}  // namespace quarlo::date_input
