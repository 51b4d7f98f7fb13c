#include "app/date_input/date_input.hpp"

#include <pcre2.h>
#include <utf8proc.h>

#include <array>
#include <memory>

#include "core/output/i18n.hpp"
#include "core/text/regex.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::date_input {
namespace {

// Year, month and day; the day may be a space and one digit. Alternatives are
// tried in the order written, so the compact form takes two month digits
// first.
constexpr std::string_view kHyphen =
    R"(^(\p{Nd}{4})-(1[0-2]|0[1-9]|[1-9])-(3[0-1]|[0-2]\p{Nd}|\p{Nd}| [1-9])$)";
constexpr std::string_view kCompact =
    R"(^(\p{Nd}{4})(1[0-2]|0[1-9]|[1-9])(3[0-1]|[0-2]\p{Nd}|\p{Nd}| [1-9])$)";

using text::regex::Code;

Code compile(std::string_view pattern) {
  return text::regex::compile(pattern, PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY);
}

// Compiled on first use, shared read-only afterwards.
struct Patterns {
  Code hyphen = compile(kHyphen);
  Code compact = compile(kCompact);
};
const Patterns& patterns() {
  static const Patterns built;
  return built;
}

// The three groups of a whole-text match of `code`, or none. `text` must be
// valid UTF-8.
std::optional<std::array<std::string_view, 3>> groups(const pcre2_code* code,
                                                      std::string_view text) {
  auto match = text::regex::first_match(code, text, PCRE2_NO_UTF_CHECK);
  if (!match) return std::nullopt;
  return std::array{match->group(1), match->group(2), match->group(3)};
}

bool is_decimal_digit(char32_t c) {
  return c <= 0x10FFFF &&
         utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

// The value of a Unicode decimal digit. Decimal digits come in runs of ten,
// zero to nine, and adjacent runs each start at zero, so the value is the
// distance from the start of the run of digits, modulo ten.
int digit_value(char32_t c) {
  if (c >= U'0' && c <= U'9') return static_cast<int>(c - U'0');
  int distance = 0;
  while (c > 0 && is_decimal_digit(c - 1)) {
    --c;
    ++distance;
  }
  return distance % 10;
}

// The number that a group of decimal digits writes (white space trimmed).
int group_number(std::string_view group) {
  std::string_view digits = text::trim(group);
  int number = 0;
  for (std::size_t pos = 0; pos < digits.size();) {
    number = number * 10 + digit_value(text::utf8::next(digits, pos));
  }
  return number;
}

bool is_calendar_date(const CivilDate& date) {
  return date.year >= 1 && date.year <= 9999 && calendar::is_valid(date);
}

// Today minus `days` calendar days, inside the years 1 to 9999.
Result<CivilDate> days_before(const CivilDate& today, std::int64_t days) {
  const std::int64_t now = calendar::day_number(today);
  const std::int64_t first = calendar::day_number({1, 1, 1});
  const std::int64_t last = calendar::day_number({9999, 12, 31});
  const bool fits = days >= 0 ? days <= now - first : days >= now - last;
  if (!fits) {
    return fail("date arithmetic out of range: " + std::to_string(days) +
                " days before the current date is outside 0001-01-01 to 9999-12-31");
  }
  return calendar::from_day_number(now - days);
}

}  // namespace

std::optional<CivilDate> parse_date(std::string_view raw) {
  std::string_view text = text::trim(raw);
  if (!text::utf8::is_valid(text)) return std::nullopt;
  auto found = groups(patterns().hyphen.get(), text);
  if (!found) found = groups(patterns().compact.get(), text);
  if (!found) return std::nullopt;
  CivilDate date{group_number((*found)[0]), group_number((*found)[1]), group_number((*found)[2])};
  if (!is_calendar_date(date)) return std::nullopt;
  return date;
}

Result<Period> resolve_period(const std::optional<std::string>& since,
                              const std::optional<std::string>& until,
                              std::optional<std::int64_t> days, Lang lang) {
  return resolve_period(since, until, days, lang, calendar::local_today());
}

Result<Period> resolve_period(const std::optional<std::string>& since,
                              const std::optional<std::string>& until,
                              std::optional<std::int64_t> days, Lang lang, CivilDate today) {
  const bool has_since = since && !since->empty();
  const bool has_until = until && !until->empty();
  auto read = [&](const std::string& text) -> Result<CivilDate> {
    auto date = parse_date(text);
    if (!date) return fail(output::i18n::t(Msg::COLLECT_DATE_FORMAT_INVALID, lang));
    return *date;
  };
  Period period{today, today};
  if (has_since) {
    auto first = read(*since);
    if (!first) return fail(first.error());
    period.since = *first;
  }
  if (has_until) {
    auto last = read(*until);
    if (!last) return fail(last.error());
    period.until = *last;
    if (!has_since) period.since = {last->year, last->month, 1};
  }
  if (!has_since && !has_until && days.value_or(0) != 0) {
    auto first = days_before(today, *days);
    if (!first) return fail(first.error());
    period.since = *first;
  }
  if (period.since > period.until) {
    return fail(output::i18n::t(Msg::COLLECT_DATE_RANGE_INVALID, lang));
  }
  return period;
}

}  // namespace quarlo::date_input
