/*
 * Converts instants, held as whole seconds since 1970 plus nanoseconds, to and from microsecond
 * counts, civil dates, ISO text and JSON values. Text runs through TextParser into Parsed,
 * from_str turns those fields into UTC seconds, and from_parts refuses results outside years 1 to
 * 9999. Negative counts are floored, so the nanosecond part stays between 0 and 999,999,999. Local
 * output goes through to_local, which applies a changed TZ before converting. The session helpers
 * that return an optional turn a failure into an empty one.
 */
#include "core/session/timestamp.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>

#include "core/concurrency/thread_slot.hpp"
#include "core/providers/error.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kSecondsPerDay = 86'400;

// The calendar range of the underlying date arithmetic: years -9999..9999.
constexpr std::int64_t kCalendarMin = calendar::day_number({-9999, 1, 1}) * kSecondsPerDay;
// Adding 86,399 reaches the last second of the final day, so this bound is inclusive.
constexpr std::int64_t kCalendarMax =
    calendar::day_number({9999, 12, 31}) * kSecondsPerDay + 86'399;
// The program's own range starts at year 1.
constexpr std::int64_t kYearOne = calendar::day_number({1, 1, 1}) * kSecondsPerDay;
// Pins day_number() to day 0 at 1970-01-01: year 1 starts 719,162 days earlier, times 86,400
// seconds.
static_assert(kYearOne == -62135596800);

// The last instant that local-time conversion handles directly; later ones
// (the last 26 hours of year 9999) are shifted back 400 years first.
constexpr std::int64_t kLocalMax = 253402207200;
// 146,097 days is one full Gregorian cycle and exactly 20,871 weeks, so the shift keeps month, day
// and weekday.
constexpr std::int64_t kFourHundredYears = 146097 * kSecondsPerDay;

std::unexpected<ErrorPtr> calendar_range_error() {
  return fail(
      "timestamp is out of the supported range (-9999-01-01T00:00:00 to "
      "9999-12-31T23:59:59.999999999 UTC)");
}

// For instants the calendar can hold but the program refuses, those before year 1. Unlike the
// range error above, it is built with an explicit kind.
std::unexpected<ErrorPtr> overflow_error() {
  return std::unexpected(ProviderError::cause("OverflowError", "date value out of range"));
}

// Local broken-down time of `seconds` in the system zone (UTC when unknown).
struct LocalTime {
  std::tm tm{};
  std::int64_t year = 1970;  // full year, after undoing the 400-year shift
  bool shifted = false;
};

// The TZ a thread last applied.
struct ZoneSeen {
  // Tells "nothing applied yet" from "applied with TZ unset", since `last` is empty in both cases.
  bool done = false;
  std::optional<std::string> last;
};

// Applies a changed TZ before local times are computed. tzset() runs only
// when TZ differs from what this thread saw last: with TZ unset it reads the
// zone file's metadata every time, once per session of a long listing, and
// it takes the C library's lock, which the threads rendering a list share.
void follow_time_zone() {
  ZoneSeen& seen = concurrency::ThreadSlot<ZoneSeen>::get();
  const char* zone = std::getenv("TZ");
  if (seen.done && (zone == nullptr ? !seen.last : seen.last && *seen.last == zone)) return;
  ::tzset();
  seen.done = true;
  // Keeps a copy of the text, because the buffer getenv() points to may change when the
  // environment does.
  seen.last = zone == nullptr ? std::nullopt : std::optional<std::string>(zone);
}

LocalTime to_local(std::int64_t seconds) {
  LocalTime out;
  if (seconds > kLocalMax) {
    // For example 253402207201 becomes 240779426401, which moves year 9999 to 9599.
    seconds -= kFourHundredYears;
    out.shifted = true;
  }
  follow_time_zone();
  const auto t = static_cast<std::time_t>(seconds);
  if (::localtime_r(&t, &out.tm) == nullptr) ::gmtime_r(&t, &out.tm);
  // tm_year counts from 1900. `tm` itself keeps the shifted year, so code that prints the year has
  // to use this field.
  out.year = static_cast<std::int64_t>(out.tm.tm_year) + 1900 + (out.shifted ? 400 : 0);
  return out;
}

// "+08:00": sign, hours and minutes of the local offset.
std::string offset_text(const std::tm& tm) {
  const long offset = tm.tm_gmtoff;
  // The sign is split off first because division and remainder of a negative number would both
  // come out negative: -12600 gives "-03:30".
  const long magnitude = offset < 0 ? -offset : offset;
  return fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', magnitude / 3600,
                     (magnitude % 3600) / 60);
}

std::string year_text(std::int64_t year) {
  return year < 0 ? fmt::format("-{:04}", -year) : fmt::format("{:04}", year);
}

std::string strftime_text(const std::string& pattern, const std::tm& tm) {
  // Returned early because strftime() would give 0 for it, which the loop below would take for a
  // buffer that is too small.
  if (pattern.empty()) return {};
  std::string out(pattern.size() * 4 + 64, '\0');
  // strftime() returns 0 both when the buffer is too small and when the expansion is empty. The
  // buffer grows fourfold per try, and the limit of eight tries ends the second case.
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::size_t n = std::strftime(out.data(), out.size(), pattern.c_str(), &tm);
    if (n > 0) {
      out.resize(n);
      return out;
    }
    out.resize(out.size() * 4);
  }
  return {};  // a pattern whose expansion is empty
}

// ---- RFC 3339 / ISO 8601 parsing ----

struct Parsed {
  // The defaults make a bare date mean midnight with a zero offset, that is, UTC.
  std::int64_t year = 0;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::int32_t nanos = 0;
  std::int64_t offset_seconds = 0;
};

// One forward pass over the text with the cursor i_, which is not reset, so an object parses once.
// It holds a view, so the text must outlive it.
class TextParser {
 public:
  explicit TextParser(std::string_view s) : s_(s) {}

  Result<Parsed> parse() {
    Parsed p;
    if (!date(p)) return failure("expected a date as YYYY-MM-DD");
    if (done()) return p;
    if (peek() == 'T' || peek() == 't' || peek() == ' ') {
      ++i_;
      if (!time(p)) return failure("expected a time as HH:MM[:SS[.fraction]]");
      // The offset may be missing; "2024-05-01T12:00" then reads as UTC.
      if (!done() && !offset(p)) return failure("expected \"Z\" or an offset such as +08:00");
    }
    // Annotations are checked for form and otherwise ignored: "[Asia/Tokyo]" does not change the
    // offset.
    while (!done() && peek() == '[') {
      if (!annotation()) return failure("malformed bracketed annotation");
    }
    if (!done()) return failure("unexpected trailing text");
    return p;
  }

 private:
  std::unexpected<ErrorPtr> failure(std::string_view what) const {
    return fail(fmt::format("invalid RFC 3339 timestamp at position {}: {}", i_, what));
  }
  bool done() const { return i_ >= s_.size(); }
  // No bounds check; callers test done() first.
  char peek() const { return s_[i_]; }
  bool eat(char c) {
    if (done() || peek() != c) return false;
    ++i_;
    return true;
  }
  // Exactly `n` ASCII digits.
  bool digits(int n, std::int64_t& out) {
    // Checked before any indexing. The cursor and `out` change only after all `n` digits have
    // matched.
    if (s_.size() - i_ < static_cast<std::size_t>(n)) return false;
    std::int64_t v = 0;
    for (int k = 0; k < n; ++k) {
      const char c = s_[i_ + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    i_ += n;
    out = v;
    return true;
  }
  bool digits(int n, int& out) {
    std::int64_t v = 0;
    if (!digits(n, v)) return false;
    out = static_cast<int>(v);
    return true;
  }

  bool date(Parsed& p) {
    if (!done() && (peek() == '+' || peek() == '-')) {
      const bool negative = peek() == '-';
      ++i_;
      // A signed year takes exactly six digits, as in "+002024-05-01"; an unsigned one takes
      // exactly four.
      if (!digits(6, p.year)) return false;
      if (negative && p.year == 0) return false;  // "-000000" is not a year
      if (negative) p.year = -p.year;
    } else if (!digits(4, p.year)) {
      return false;
    }
    if (!eat('-') || !digits(2, p.month) || !eat('-') || !digits(2, p.day)) return false;
    // Leap years repeat every 400 years, so a year of the same leap rule
    // inside the calendar's range checks the day of any year written here.
    return calendar::is_valid({static_cast<int>(2000 + p.year % 400), p.month, p.day});
  }

  bool time(Parsed& p) {
    if (!digits(2, p.hour) || !eat(':') || !digits(2, p.minute)) return false;
    if (p.hour > 23 || p.minute > 59) return false;
    // Seconds are optional, so "12:30" ends here with second left at 0.
    if (!eat(':')) return true;
    if (!digits(2, p.second) || p.second > 60) return false;
    if (p.second == 60) p.second = 59;  // a leap second is held at :59
    if (!done() && (peek() == '.' || peek() == ',')) {
      ++i_;
      int count = 0;
      std::int64_t nanos = 0;
      while (!done() && peek() >= '0' && peek() <= '9') {
        // A tenth fraction digit is an error, not something to round away; this also keeps `nanos`
        // within nine digits.
        if (++count > 9) return false;
        nanos = nanos * 10 + (peek() - '0');
        ++i_;
      }
      if (count == 0) return false;
      // Pads to nine digits: ".5" is read as 5 and becomes 500,000,000.
      for (int k = count; k < 9; ++k) nanos *= 10;
      p.nanos = static_cast<std::int32_t>(nanos / 1000 * 1000);  // whole microseconds
    }
    return true;
  }

  bool offset(Parsed& p) {
    if (peek() == 'Z' || peek() == 'z') {
      ++i_;
      return true;
    }
    // A bracket straight after the time is accepted as "no offset" and left for the annotation
    // loop in parse().
    if (peek() != '+' && peek() != '-') return peek() == '[';
    const bool negative = peek() == '-';
    ++i_;
    int hours = 0, minutes = 0, seconds = 0;
    if (!digits(2, hours) || hours > 25) return false;
    const bool extended = eat(':');
    if (extended || (!done() && peek() >= '0' && peek() <= '9')) {
      if (!digits(2, minutes) || minutes > 59) return false;
      // Seconds must follow the style of the minutes, "+08:00:30" or "+080030". In "+08:0030" the
      // last two digits stay unread and parse() reports trailing text.
      if (extended ? eat(':') : (!done() && peek() >= '0' && peek() <= '9')) {
        if (!digits(2, seconds) || seconds > 59) return false;
      }
    }
    p.offset_seconds = (negative ? -1 : 1) * (hours * 3600 + minutes * 60 + seconds);
    return true;
  }

  // "[" optional "!", then a time-zone name, an offset or key=value, "]".
  bool annotation() {
    ++i_;
    eat('!');
    const std::size_t start = i_;
    while (!done() && peek() != ']') {
      const char c = peek();
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-' || c == '+' || c == '/' || c == '.' || c == '=' ||
                      c == ':';
      if (!ok) return false;
      ++i_;
    }
    // `start` lies after the optional "!", so "[]" and "[!]" fail, as does a bracket that is not
    // closed.
    return i_ > start && eat(']');
  }

  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

// The calendar check comes first, so year 0 gets the overflow error and anything below year -9999
// the range error. `nanos` is stored as given; callers must have brought it into 0 to 999,999,999.
Result<Timestamp> Timestamp::from_parts(std::int64_t seconds, std::int32_t nanos) {
  if (seconds < kCalendarMin || seconds > kCalendarMax) return calendar_range_error();
  if (seconds < kYearOne) return overflow_error();
  return Timestamp(seconds, nanos);
}

Timestamp Timestamp::now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  std::int64_t seconds = ns / kNanosPerSecond;
  std::int64_t nanos = ns % kNanosPerSecond;
  // Division truncates toward zero, so one nanosecond before the epoch gives 0 and -1; borrowing a
  // second turns that into -1 and 999,999,999.
  if (nanos < 0) {
    seconds -= 1;
    nanos += kNanosPerSecond;
  }
  return Timestamp(seconds, static_cast<std::int32_t>(nanos));
}

Result<Timestamp> Timestamp::from_microsecond(std::int64_t microseconds) {
  std::int64_t seconds = microseconds / 1'000'000;
  std::int64_t nanos = (microseconds % 1'000'000) * 1000;
  if (nanos < 0) {
    seconds -= 1;
    nanos += kNanosPerSecond;
  }
  return from_parts(seconds, static_cast<std::int32_t>(nanos));
}

Result<Timestamp> Timestamp::checked_sub(SignedDuration duration) const {
  // 128 bits are needed because nanoseconds overflow 64 bits about 292 years from the epoch.
  __int128 total = static_cast<__int128>(seconds_) * kNanosPerSecond + nanos_;
  total -= static_cast<__int128>(duration.seconds) * kNanosPerSecond + duration.nanoseconds;
  __int128 seconds = total / kNanosPerSecond;
  __int128 nanos = total % kNanosPerSecond;
  if (nanos < 0) {
    seconds -= 1;
    nanos += kNanosPerSecond;
  }
  // Checked while still 128 bits wide, so the narrowing casts below cannot lose digits.
  if (seconds < kCalendarMin || seconds > kCalendarMax) return calendar_range_error();
  return from_parts(static_cast<std::int64_t>(seconds), static_cast<std::int32_t>(nanos));
}

std::int64_t Timestamp::as_microsecond() const {
  // Truncates toward zero: before the epoch, sub-microsecond digits round up.
  const std::int32_t micros = seconds_ < 0 ? (nanos_ + 999) / 1000 : nanos_ / 1000;
  return seconds_ * 1'000'000 + micros;
}

CivilDateTime Timestamp::civil() const {
  std::int64_t days = seconds_ / kSecondsPerDay;
  std::int64_t rest = seconds_ % kSecondsPerDay;
  // One second before the epoch gives day 0 and -1, which becomes day -1 and 86,399, or 23:59:59
  // on 1969-12-31.
  if (rest < 0) {
    days -= 1;
    rest += kSecondsPerDay;
  }
  const CivilDate date = calendar::from_day_number(days);
  return CivilDateTime{date.year,
                       date.month,
                       date.day,
                       static_cast<int>(rest / 3600),
                       static_cast<int>(rest % 3600 / 60),
                       static_cast<int>(rest % 60),
                       nanos_};
}

std::string Timestamp::iso_utc() const {
  const CivilDateTime c = civil();
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}+00:00", c.year, c.month, c.day,
                     c.hour, c.minute, c.second, c.nanosecond / 1000);
}

std::string Timestamp::format_local(std::string_view pattern) const {
  const LocalTime local = to_local(seconds_);
  // "%:z" is written here (the C library lacks it), and "%Y" too: always at
  // least four digits, and the real year after the 400-year shift.
  std::string rewritten;
  rewritten.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 >= pattern.size()) {
      rewritten += pattern[i];
      continue;
    }
    const std::string_view rest = pattern.substr(i + 1);
    // Two characters are skipped here and the loop's own step takes the third.
    if (rest.starts_with(":z")) {
      rewritten += offset_text(local.tm);
      i += 2;
    } else if (rest.front() == 'Y') {
      rewritten += year_text(local.year);
      i += 1;
    } else {
      // Copying the pair together keeps "%%Y" intact: "%%" passes through as a unit and the "Y"
      // after it stays plain text.
      rewritten += pattern[i];
      rewritten += rest.front();
      i += 1;
    }
  }
  return strftime_text(rewritten, local.tm);
}

CivilDate Timestamp::local_date() const {
  const LocalTime local = to_local(seconds_);
  return CivilDate{static_cast<int>(local.year), local.tm.tm_mon + 1, local.tm.tm_mday};
}

std::string Timestamp::iso_local() const {
  const LocalTime local = to_local(seconds_);
  std::string out =
      fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}", year_text(local.year), local.tm.tm_mon + 1,
                  local.tm.tm_mday, local.tm.tm_hour, local.tm.tm_min, local.tm.tm_sec);
  // Tested after the division, so 500 nanoseconds print no fraction. iso_utc(), by contrast,
  // writes six digits even for zero.
  if (const std::int32_t micros = nanos_ / 1000; micros != 0) out += fmt::format(".{:06}", micros);
  out += offset_text(local.tm);
  return out;
}

Result<Timestamp> Timestamp::from_str(std::string_view text) {
  auto parsed = TextParser(text).parse();
  if (!parsed) return std::unexpected(parsed.error());
  const Parsed& p = *parsed;
  if (p.year <= 0) return fail("date value out of range");
  // Past year 10000 no offset reaches back into the range.
  if (p.year > 10000) return calendar_range_error();
  const CivilDate date{static_cast<int>(p.year), p.month, p.day};
  // The offset is subtracted to reach UTC: 1970-01-01T08:00:00+08:00 gives 28,800 - 28,800 = 0.
  // Year 10000 gets this far because 10000-01-01T00:30+01:00 is still 9999 in UTC.
  const std::int64_t seconds = calendar::day_number(date) * kSecondsPerDay + p.hour * 3600 +
                               p.minute * 60 + p.second - p.offset_seconds;
  return from_parts(seconds, p.nanos);
}

namespace session {

std::optional<Timestamp> epoch_seconds(double seconds) {
  constexpr double kBound = 32503680000.0;  // 3000-01-01T00:00:00 UTC
  // The bound also keeps the microsecond count near 3.25e16, well inside 64 bits, so the cast
  // below is defined.
  if (!std::isfinite(seconds) || std::fabs(seconds) > kBound) return std::nullopt;
  // nearbyint rounds half to even in the default rounding mode.
  const double micros = std::nearbyint(seconds * 1000000.0);
  auto result = Timestamp::from_microsecond(static_cast<std::int64_t>(micros));
  if (!result) return std::nullopt;
  return *result;
}

std::optional<Timestamp> parse_timestamp(std::string_view text) {
  auto result = Timestamp::from_str(text);
  if (!result) return std::nullopt;
  return *result;
}

std::int64_t epoch_millis(const Timestamp& timestamp) {
  // Truncates toward zero: -1,500 microseconds give -1.
  const double millis =
      std::trunc(static_cast<double>(timestamp.as_microsecond()) / 1000000.0 * 1000.0);
  if (std::isnan(millis)) return 0;
  // As a double this constant rounds up to 2^63, which does not fit the result type, hence >= and
  // not >.
  if (millis >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (millis <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(millis);
}

namespace timestamp {

std::optional<Timestamp> from_value(const JsonValue& value) {
  if (const JsonNumber* number = value.as_number()) {
    // A text too large for a double reads as infinity, which epoch_seconds refuses.
    const std::optional<double> millis = number->as_double();
    if (!millis) return std::nullopt;
    // Numbers count milliseconds: 1700000000000 becomes 1700000000 seconds.
    return epoch_seconds(*millis / 1000.0);
  }
  // Trimmed first because the parser accepts no surrounding blanks. JSON values that are neither
  // number nor string give an empty optional.
  if (const std::string* text = value.as_string()) return parse_timestamp(text::trim(*text));
  return std::nullopt;
}

}  // namespace timestamp
}  // namespace session
}  // namespace quarlo
