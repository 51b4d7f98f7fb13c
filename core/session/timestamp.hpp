// The one point-in-time type of the session model. A Timestamp is always held
// in UTC; local time exists only in display texts, computed on demand in the
// system time zone (TZ honoured). Plain value, safe to share across threads.
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/session/calendar.hpp"

namespace quarlo {

// A calendar date and time of day without a zone.
struct CivilDateTime {
  int year = 1970;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  std::int32_t nanosecond = 0;  // 0..999999999
  bool operator==(const CivilDateTime&) const = default;
};

// A signed span of time: whole seconds plus nanoseconds of the same sign.
struct SignedDuration {
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
};

class Timestamp {
 public:
  // The epoch, 1970-01-01T00:00:00 UTC.
  Timestamp() = default;

  // The current system time in UTC, with the clock's sub-second digits.
  static Timestamp now();

  // Microseconds since the epoch. Fails with the calendar range error (plain
  // text) beyond 9999-12-31 or before year -9999, and with OverflowError "date
  // value out of range" for a year in -9999..0.
  static Result<Timestamp> from_microsecond(std::int64_t microseconds);

  // RFC 3339 / ISO 8601 text: a date, optionally "T" and a time with up to nine
  // fraction digits, optionally "Z" or a numeric offset, optionally bracketed
  // annotations. No offset, "Z" and a bracketed zone name all mean UTC; a date
  // alone is midnight UTC; fraction digits beyond the sixth are dropped. A
  // parsed year of 0 or below is the plain error "date value out of range"; a
  // year below 1 after applying the offset is that text with kind OverflowError.
  static Result<Timestamp> from_str(std::string_view text);

  // This instant minus `duration`; range errors as from_microsecond.
  Result<Timestamp> checked_sub(SignedDuration duration) const;

  // Whole microseconds since the epoch (finer digits truncated toward zero).
  std::int64_t as_microsecond() const;

  // The civil UTC date-time.
  CivilDateTime civil() const;

  // "YYYY-MM-DDTHH:MM:SS.ffffff+00:00" (always six fraction digits).
  std::string iso_utc() const;

  // The calendar date of this instant in the system time zone (UTC when the
  // zone cannot be determined). In the last hours of year 9999 east of UTC the
  // year may be 10000.
  CivilDate local_date() const;

  // Local "YYYY-MM-DDTHH:MM:SS", ".ffffff" only when the microseconds are not
  // zero, then the local offset "+08:00".
  std::string iso_local() const;

  // `pattern` (strftime conversions, plus "%:z" for "+08:00") applied to the
  // local time. Patterns are the program's own fixed texts.
  std::string format_local(std::string_view pattern) const;

  // Seconds since the epoch (floor) and the nanoseconds within that second.
  std::int64_t epoch_seconds() const { return seconds_; }
  std::int32_t subsec_nanoseconds() const { return nanos_; }

  auto operator<=>(const Timestamp&) const = default;
  bool operator==(const Timestamp&) const = default;

 private:
  Timestamp(std::int64_t seconds, std::int32_t nanos) : seconds_(seconds), nanos_(nanos) {}
  static Result<Timestamp> from_parts(std::int64_t seconds, std::int32_t nanos);

  std::int64_t seconds_ = 0;  // floor seconds since the epoch
  std::int32_t nanos_ = 0;    // 0..999999999
};

namespace session {

// Seconds since the epoch as a Timestamp: none for NaN, infinities and
// magnitudes above 32503680000 (year 3000); microseconds rounded half to even.
std::optional<Timestamp> epoch_seconds(double seconds);

// Timestamp::from_str with the error dropped.
std::optional<Timestamp> parse_timestamp(std::string_view text);

// Epoch milliseconds of a timestamp as session records store them: whole
// microseconds as a double / 1e6 * 1e3, truncated toward zero, clamped to the
// signed 64-bit range.
std::int64_t epoch_millis(const Timestamp& timestamp);

namespace timestamp {

// A JSON number is epoch milliseconds (through epoch_seconds); a JSON text is
// trimmed and parsed with Timestamp::from_str; anything else gives none.
std::optional<Timestamp> from_value(const JsonValue& value);

}  // namespace timestamp
}  // namespace session
}  // namespace quarlo
