/*
 * Checks how Timestamp turns microseconds and text into instants and back, how it renders them in
 * UTC and local time, and the session helpers for epoch numbers and JSON values. Many of the tests
 * walk a table of cases and compare through iso_utc or as_microsecond, so a failing row can come
 * from the reading side or the writing side. Failures are told apart by error kind: years just
 * below 1 carry OverflowError, while the calendar's own range error has no kind. Tests of local
 * texts hold a ScopedTz for as long as they format.
 */
#include "core/session/timestamp.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "core/providers/error.hpp"
#include "tests/support/scoped_tz.hpp"

namespace quarlo {
namespace {

using testing::ScopedTz;

// Parses a text the test takes for granted. A fatal gtest assertion needs a void function, so a
// bad text is recorded with EXPECT and the epoch is returned, which lets the test run on to its
// own checks.
Timestamp at(std::string_view text) {
  auto t = Timestamp::from_str(text);
  EXPECT_TRUE(t.has_value()) << text;
  return t.value_or(Timestamp{});
}

TEST(Timestamp, FromMicrosecondAndBack) {
  struct Case {
    std::int64_t us;
    const char* iso;
  };
  // The last two rows are the first and last microseconds that are accepted. For -1 the floor
  // second is -1 with 999999 microseconds inside it, which prints as 23:59:59.999999 and must
  // still convert back to -1.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000000+00:00"},
      {-1, "1969-12-31T23:59:59.999999+00:00"},
      {1704067200123456, "2024-01-01T00:00:00.123456+00:00"},
      {-62135596800000000, "0001-01-01T00:00:00.000000+00:00"},
      {253402300799999999, "9999-12-31T23:59:59.999999+00:00"},
  };
  for (const Case& c : cases) {
    auto t = Timestamp::from_microsecond(c.us);
    ASSERT_TRUE(t) << c.us;
    EXPECT_EQ(t->iso_utc(), c.iso);
    EXPECT_EQ(t->as_microsecond(), c.us);
  }
}

TEST(Timestamp, RangeErrors) {
  // One microsecond before year 1: the program's own range error.
  auto below = Timestamp::from_microsecond(-62135596800000001);
  ASSERT_FALSE(below);
  EXPECT_EQ(providers::error::operation_message(*below.error(), Lang::en),
            "OverflowError: date value out of range");

  // 10000-01-01: the calendar's error, without a kind.
  auto above = Timestamp::from_microsecond(253402300800000000);
  ASSERT_FALSE(above);
  EXPECT_FALSE(providers::error::kind(above.error()));

  // Before year -9999: the calendar's error too.
  auto far = Timestamp::from_microsecond(std::numeric_limits<std::int64_t>::min());
  ASSERT_FALSE(far);
  EXPECT_FALSE(providers::error::kind(far.error()));

  // One second into year 1, less two seconds, lands in year 0, so this is the low-year error and
  // not the calendar's.
  auto sub = at("0001-01-01T00:00:01Z").checked_sub({2, 0});
  ASSERT_FALSE(sub);
  EXPECT_EQ(providers::error::kind(sub.error()), "OverflowError");

  // The difference still fits in 64-bit seconds but lies far before year -9999. It has to be
  // refused as a range error, since turning it into microseconds would overflow.
  auto huge = at("2024-01-01").checked_sub({std::numeric_limits<std::int64_t>::max(), 0});
  ASSERT_FALSE(huge);
  EXPECT_FALSE(providers::error::kind(huge.error()));

  auto fine = at("2024-01-08T00:00:00Z").checked_sub({7 * 86400, 0});
  ASSERT_TRUE(fine);
  EXPECT_EQ(fine->iso_utc(), "2024-01-01T00:00:00.000000+00:00");
}

TEST(Timestamp, FromStr) {
  struct Case {
    const char* text;
    const char* iso;
  };
  // Each row pins one liberty of the parser. An offset is subtracted, so midnight at +08:00 is
  // 16:00 the day before, while a bracketed zone without an offset shifts nothing. Extra digits
  // are cut and not rounded (.1234567 gives .123456), and second 60 is held at 59 instead of
  // rolling into the next day.
  const Case good[] = {
      {"2024-01-01", "2024-01-01T00:00:00.000000+00:00"},
      {"2024-01-01T08:00:00+08:00", "2024-01-01T00:00:00.000000+00:00"},
      {"2024-01-01T00:00:00-05:30", "2024-01-01T05:30:00.000000+00:00"},
      {"2024-01-01T00:00:00Z", "2024-01-01T00:00:00.000000+00:00"},
      {"2024-01-01t00:00:00z", "2024-01-01T00:00:00.000000+00:00"},
      {"2024-01-01 12:30:00", "2024-01-01T12:30:00.000000+00:00"},
      {"2024-01-01T12:30", "2024-01-01T12:30:00.000000+00:00"},
      {"2024-01-01T00:00:00.1234567Z", "2024-01-01T00:00:00.123456+00:00"},
      {"2024-01-01T00:00:00.123456789Z", "2024-01-01T00:00:00.123456+00:00"},
      {"2024-01-01T00:00:00,5Z", "2024-01-01T00:00:00.500000+00:00"},
      {"2024-01-01T00:00:00+08:00[Asia/Shanghai]", "2023-12-31T16:00:00.000000+00:00"},
      {"2024-01-01T00:00:00[Asia/Shanghai]", "2024-01-01T00:00:00.000000+00:00"},
      {"2024-01-01T00:00:00Z[!UTC][u-ca=iso8601]", "2024-01-01T00:00:00.000000+00:00"},
      {"2024-01-01T00:00:00+0800", "2023-12-31T16:00:00.000000+00:00"},
      {"2024-02-29T23:59:60Z", "2024-02-29T23:59:59.000000+00:00"},
      {"+002024-01-01T00:00:00Z", "2024-01-01T00:00:00.000000+00:00"},
      // Year 10000 brought back into the range by its offset.
      {"+010000-01-01T00:30:00+01:00", "9999-12-31T23:30:00.000000+00:00"},
  };
  for (const Case& c : good) {
    auto t = Timestamp::from_str(c.text);
    // The streamed message runs only when the assertion fails, so error() is read only when there
    // is one.
    ASSERT_TRUE(t) << c.text << ": " << t.error()->text();
    EXPECT_EQ(t->iso_utc(), c.iso) << c.text;
  }
  // The parser is strict about the whole text: surrounding spaces are refused, and so are a "Z"
  // after a bare date, hour 24, a tenth fraction digit and forms made of digits alone.
  const char* bad[] = {"",
                       "2024-01-01 ",
                       " 2024-01-01",
                       "2024-13-01",
                       "2023-02-29",
                       "2024-01-01T24:00:00Z",
                       "2024-01-01T00:00:00.Z",
                       "2024-01-01T00:00:00.1234567890Z",
                       "2024-01-01Z",
                       "2024-01-01T00:00:00+8",
                       "2024-01-01T00:00:00[]",
                       "2024-01-01T00:00:00[a b]",
                       "20240101",
                       "1700000000000"};
  for (const char* text : bad) EXPECT_FALSE(Timestamp::from_str(text)) << text;
}

TEST(Timestamp, FromStrYearErrors) {
  // A parsed year of 0 or below: plain text, no kind.
  for (const char* text : {"0000-01-01T00:00:00Z", "-000001-01-01T00:00:00Z", "0000-01-01"}) {
    // The wording matches the offset case below; only the missing kind, and so the missing
    // "OverflowError: " prefix, tells the two apart.
    auto t = Timestamp::from_str(text);
    ASSERT_FALSE(t) << text;
    EXPECT_EQ(providers::error::operation_message(*t.error(), Lang::en), "date value out of range");
  }
  // A year that falls below 1 through the offset: OverflowError.
  auto shifted = Timestamp::from_str("0001-01-01T00:00:00+01:00");
  // Midnight at +01:00 is 23:00 UTC on the last day of year 0.
  ASSERT_FALSE(shifted);
  EXPECT_EQ(providers::error::operation_message(*shifted.error(), Lang::en),
            "OverflowError: date value out of range");
  // Past the end of year 9999 through the offset: the calendar's error.
  // Years far past the calendar, a leap day among them: the same error.
  for (const char* text :
       {"9999-12-31T23:00:00-02:00", "+999999-12-31T00:00:00Z", "+100000-02-29T00:00:00Z"}) {
    // 23:00 at -02:00 is 01:00 UTC on 1 January 10000. Year 100000 is divisible by 400, so its 29
    // February exists and the failure must be about range, not about an invalid day.
    auto late = Timestamp::from_str(text);
    ASSERT_FALSE(late) << text;
    EXPECT_FALSE(providers::error::kind(late.error())) << text;
    // Only the start of the message is pinned, so the rest may carry details.
    EXPECT_TRUE(late.error()->text().starts_with("timestamp is out of the supported range"))
        << text;
  }
}

TEST(Timestamp, FromMicrosecondAndNow) {
  auto t = Timestamp::from_microsecond(1'700'000'000'123'456);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->iso_utc(), "2023-11-14T22:13:20.123456+00:00");
  auto before = Timestamp::from_microsecond(-1);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->as_microsecond(), -1);

  const Timestamp now = Timestamp::now();
  // The bound is 14 November 2023, so a machine whose clock is set earlier fails here.
  EXPECT_GT(now.as_microsecond(), 1'700'000'000'000'000);
  // Whatever digits the clock gives, the text has six.
  EXPECT_EQ(now.iso_utc().size(), std::string("2024-01-01T00:00:00.000000+00:00").size());
}

// Subtracting 1500 ns from the epoch is stored as second -1 with 999998500 ns. Truncation gives -1
// microsecond where a floor would give -2. The last row subtracts a negative span, which moves
// forward by 1.000000999 s and gives 1000000.
TEST(Timestamp, AsMicrosecondTruncatesTowardZero) {
  const Timestamp epoch = at("1970-01-01T00:00:00Z");
  struct Case {
    SignedDuration back;
    std::int64_t us;
  };
  const Case cases[] = {
      {{0, 500}, 0},
      {{0, 1500}, -1},
      {{1, 999}, -1000000},
      {{-1, -999}, 1000000},
  };
  for (const Case& c : cases) {
    auto t = epoch.checked_sub(c.back);
    ASSERT_TRUE(t) << c.back.seconds << " " << c.back.nanoseconds;
    EXPECT_EQ(t->as_microsecond(), c.us) << c.back.seconds << " " << c.back.nanoseconds;
  }
}

TEST(Timestamp, Ordering) {
  EXPECT_LT(at("2024-01-01T00:00:00Z"), at("2024-01-01T00:00:00.000001Z"));
  // The offset is used up in parsing, so two spellings of one instant compare equal.
  EXPECT_EQ(at("2024-01-01T08:00:00+08:00"), at("2024-01-01T00:00:00Z"));
}

TEST(Timestamp, LocalTextsInShanghai) {
  // The zone matters when the text is made, not when the instant is parsed, so it must stay set
  // through the calls below. 16:30 UTC plus eight hours is 00:30 on the next day.
  ScopedTz tz("Asia/Shanghai");
  const Timestamp t = at("2024-01-01T16:30:00Z");
  EXPECT_EQ(t.format_local("%Y-%m-%d %H:%M"), "2024-01-02 00:30");
  EXPECT_EQ(t.iso_local(), "2024-01-02T00:30:00+08:00");
  EXPECT_EQ(t.local_date(), (CivilDate{2024, 1, 2}));
  EXPECT_EQ(at("2024-01-01T16:30:00.5Z").iso_local(), "2024-01-02T00:30:00.500000+08:00");
  // "%%" stands for a literal percent sign, so "%%Y" must come out as "%Y" and not as a year, even
  // beside the extra "%:z" conversion.
  EXPECT_EQ(t.format_local("%H:%M %:z %%Y"), "00:30 +08:00 %Y");
}

TEST(Timestamp, LocalTextsInUtcAndWestOfIt) {
  {
    // Each zone has its own block, so one ScopedTz is destroyed before the next is made.
    ScopedTz tz("UTC");
    EXPECT_EQ(at("2024-01-01T00:00:00.5Z").iso_local(), "2024-01-01T00:00:00.500000+00:00");
    EXPECT_EQ(at("2024-01-01T00:00:00Z").iso_local(), "2024-01-01T00:00:00+00:00");
    // The last hours of year 9999 go through the 400-year step.
    EXPECT_EQ(at("9999-12-31T12:00:00Z").format_local("%Y-%m-%d"), "9999-12-31");
    EXPECT_EQ(at("0001-01-01T00:00:00Z").format_local("%Y-%m-%d %H:%M"), "0001-01-01 00:00");
    EXPECT_EQ(at("9999-12-31T23:59:59.999999Z").iso_local(), "9999-12-31T23:59:59.999999+00:00");
  }
  {
    ScopedTz tz("America/St_Johns");  // -03:30 in winter
    // Midnight less three and a half hours is 20:30 the day before, which checks both the half
    // hour and the sign of a negative offset.
    EXPECT_EQ(at("2024-01-01T00:00:00Z").iso_local(), "2023-12-31T20:30:00-03:30");
  }
  {
    ScopedTz tz("Asia/Tokyo");
    // Local date in year 10000 east of UTC: representable, no crash.
    EXPECT_EQ(at("9999-12-31T23:00:00Z").local_date(), (CivilDate{10000, 1, 1}));
  }
}

TEST(EpochSeconds, RoundingAndBounds) {
  struct Case {
    double seconds;
    std::optional<std::int64_t> us;
  };
  // The small rows are exact halves of a microsecond as written: 0.5 goes to 0, while 1.5 and 2.5
  // both go to 2. The year 3000 bound is inclusive on both sides, and nextafter gives the very
  // next double above it, which is refused.
  const Case cases[] = {
      {0.0000005, 0},
      {0.0000015, 2},
      {0.0000025, 2},
      {-0.0000015, -2},
      {1700000000.5, 1700000000500000},
      {32503680000.0, 32503680000000000},
      {-32503680000.0, -32503680000000000},
      {std::nextafter(32503680000.0, 1e12), std::nullopt},
      {std::numeric_limits<double>::infinity(), std::nullopt},
      {-std::numeric_limits<double>::infinity(), std::nullopt},
      {std::nan(""), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto t = session::epoch_seconds(c.seconds);
    ASSERT_EQ(t.has_value(), c.us.has_value()) << c.seconds;
    if (t) {
      EXPECT_EQ(t->as_microsecond(), *c.us) << c.seconds;
    }
  }
  EXPECT_EQ(session::epoch_seconds(32503680000.0)->iso_utc(), "3000-01-01T00:00:00.000000+00:00");
  // The limit is on magnitude, so the lower end lies as far before 1970 as year 3000 lies after
  // it, in year 940.
  EXPECT_EQ(session::epoch_seconds(-32503680000.0)->iso_utc(), "0940-01-01T00:00:00.000000+00:00");
}

TEST(EpochMillis, TruncatesTowardZero) {
  const auto ms = [](std::int64_t us) {
    return session::epoch_millis(Timestamp::from_microsecond(us).value());
  };
  EXPECT_EQ(ms(999), 0);
  // -500 microseconds is -0.5 ms and truncates to 0, where a floor would give -1.
  EXPECT_EQ(ms(-500), 0);
  EXPECT_EQ(ms(1704067200123456), 1704067200123);
  EXPECT_EQ(ms(-1500), -1);
}

TEST(TimestampFromValue, NumbersTextsAndOthers) {
  const auto from = [](const JsonValue& v) { return session::timestamp::from_value(v); };
  EXPECT_EQ(from(JsonValue(std::int64_t{1700000000000}))->iso_utc(),
            "2023-11-14T22:13:20.000000+00:00");
  // Half a millisecond survives the division to seconds: doubles of this size lie about 0.24
  // microseconds apart, so rounding to whole microseconds restores the 500.
  EXPECT_EQ(from(JsonValue(*JsonNumber::from_text("1700000000000.5")))->as_microsecond(),
            1700000000000500);
  EXPECT_EQ(from(JsonValue(" \t2023-11-14T22:13:20Z\n"))->iso_utc(),
            "2023-11-14T22:13:20.000000+00:00");
  // A text of digits is not taken as epoch milliseconds; only a JSON number is.
  EXPECT_FALSE(from(JsonValue("1700000000000")));
  EXPECT_FALSE(from(JsonValue(true)));
  EXPECT_FALSE(from(JsonValue()));
  EXPECT_FALSE(from(JsonValue(JsonArray{})));
  // Numbers beyond the range of a double give none, not a clamped time.
  EXPECT_FALSE(from(JsonValue(*JsonNumber::from_text("1e400"))));
  EXPECT_FALSE(from(JsonValue(JsonNumber::from_literal("1e+9999"))));
  EXPECT_FALSE(session::parse_timestamp("yesterday"));
}

}  // namespace
}  // namespace quarlo
