/*
 * Converts loosely typed values to truth values, 64-bit integers, integers of any size and
 * doubles. Integers beyond 64 bits are carried as decimal text, so sums stay exact where machine
 * arithmetic would overflow. Texts are trimmed and matched against strict patterns before
 * conversion, and input that doesn't fit gives a fallback, zero or none instead of an error.
 * Unicode digits are mapped to ASCII ahead of the any-size path only; the 64-bit path takes ASCII
 * digits alone.
 */
#include "core/source_json/numbers.hpp"

#include <utf8proc.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/source_json/code_point.hpp"
#include "core/source_json/decimal.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::source_json {

namespace {

using detail::next_code_point;

// Surrogates and values past U+10FFFF are kept out of the category lookup.
bool is_scalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// One optional sign, then ASCII digits only, in the signed 64-bit range.
std::optional<std::int64_t> plain_int64(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  // Refuses a lone sign, and guarantees that s[0] exists further down.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a leading '-' but no '+'.
  const std::string_view number = s[0] == '-' ? s : digits;
  std::int64_t v = 0;
  const auto res = std::from_chars(number.data(), number.data() + number.size(), v);
  // A value outside the 64-bit range ends here as none and isn't clamped.
  if (res.ec != std::errc() || res.ptr != number.data() + number.size()) return std::nullopt;
  return v;
}

// ^[+-]?[0-9]+(?:_[0-9]+)*$
bool integer_pattern(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // True at the start and after each underscore, so "_1", "1__0" and "1_" are all refused, while
  // "1_000" ends with it false.
  bool need_digit = true;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      need_digit = false;
      continue;
    }
    if (c == '_' && !need_digit) {
      need_digit = true;
      continue;
    }
    return false;
  }
  return !need_digit;
}

JsonNumber integer_text(std::string_view text) {
  if (!integer_pattern(text)) return JsonNumber::from_int(0);
  std::string plain;
  plain.reserve(text.size());
  for (char c : text) {
    if (c != '_') plain += c;
  }
  // canonical drops a plus sign and leading zeros: "+007" becomes "7".
  return JsonNumber::from_literal(decimal::canonical(plain).value_or("0"));
}

}  // namespace

bool truthy(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::null:
      return false;
    case JsonValue::Kind::boolean:
      return *value.as_bool();
    case JsonValue::Kind::number: {
      const auto x = value.as_number()->as_double();
      // A number that has no double value counts as true, since only a zero is false.
      return !(x && *x == 0);
    }
    case JsonValue::Kind::string:
      return !value.as_string()->empty();
    case JsonValue::Kind::array:
      return !value.as_array()->empty();
    case JsonValue::Kind::object:
      return !value.as_object()->empty();
  }
  std::unreachable();
}

std::int64_t integer_or(const JsonValue& value, std::int64_t fallback) {
  if (const JsonNumber* n = value.as_number()) {
    // Tried before the double, which can't hold every integer above 2^53 exactly.
    if (auto i = n->as_int64()) return *i;
    const auto x = n->as_double();
    if (!x) return fallback;
    const double t = std::trunc(*x);
    // As a double this constant rounds up to 2^63, so >= catches exactly the values that the cast
    // below couldn't represent. The lower bound, -2^63, is exact. Casting a value out of range
    // would be undefined.
    if (t >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (t <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(t);
  }
  if (const std::string* s = value.as_string()) {
    return plain_int64(quarlo::text::trim(*s)).value_or(fallback);
  }
  return fallback;
}

JsonNumber integer_number(const JsonValue& value) {
  if (const JsonNumber* n = value.as_number()) {
    // Integer text is returned untouched, so -0 stays "-0"; float text takes the value of its
    // double, cut toward zero.
    if (!n->has_float_text()) return *n;
    const auto x = n->as_double();
    if (!x) return JsonNumber::from_int(0);
    return integer_text(decimal::truncated(*x));
  }
  if (const std::string* s = value.as_string()) {
    return integer_text(digits_ascii(quarlo::text::trim(*s)));
  }
  return JsonNumber::from_int(0);
}

void add_integer(JsonNumber& total, const JsonValue& value) {
  const JsonNumber addend = integer_number(value);
  const auto a = total.as_int64();
  const auto b = addend.as_int64();
  std::int64_t sum = 0;
  // The machine sum is used only when both sides fit and it doesn't overflow; 9223372036854775807
  // plus 1 falls through to the text addition.
  if (a && b && !__builtin_add_overflow(*a, *b, &sum)) {
    total = JsonNumber::from_int(sum);
    return;
  }
  total = JsonNumber::from_literal(decimal::add(total.text(), addend.text()));
}

bool is_decimal_digit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  if (!is_scalar(c)) return false;
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ND;
}

char32_t decimal_digit(char32_t c) {
  if (c < 0x80 || !is_decimal_digit(c)) return c;
  std::uint32_t below = 0;
  // Unicode lays out decimal digits in unbroken runs of ten from zero to nine, so the count of
  // digits just before c gives its value. Runs can touch, hence the remainder: U+1D7D9 has eleven
  // digits before it, and 11 % 10 gives 1.
  for (char32_t p = c; p > 0 && is_scalar(p - 1) && is_decimal_digit(p - 1); --p) ++below;
  return U'0' + below % 10;
}

std::string digits_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += text[i++];
      continue;
    }
    const std::size_t start = i;
    const char32_t c = next_code_point(text, i);
    const char32_t d = decimal_digit(c);
    if (d == c) {
      // Copies the original bytes, so a character that is no digit isn't encoded anew.
      out.append(text, start, i - start);
    } else {
      out += static_cast<char>(d);
    }
  }
  return out;
}

std::optional<double> float_literal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
    // from_chars would accept a minus after the sign removed here, so "+-5" has to be refused by
    // hand.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  }
  // from_chars also takes "nan(...)", which is no decimal literal.
  if (text.find('(') != std::string_view::npos) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() && error != std::errc::result_out_of_range) return std::nullopt;
  if (end != text.data() + text.size()) return std::nullopt;
  // from_chars leaves value unset when out of range, so strtod supplies the infinity or the tiny
  // result. It needs a terminated string, hence the copy.
  if (error == std::errc::result_out_of_range) {
    std::string copy(text);
    value = std::strtod(copy.c_str(), nullptr);
  }
  return negative ? -value : value;
}

}  // namespace quarlo::source_json
