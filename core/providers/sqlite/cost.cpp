/*
 * Turns a stored cost into a finite double and keeps running totals as JSON numbers. A total is
 * turned back into a double before each addition, and three reserved texts carry its non-finite
 * states between calls.
 */
#include "core/providers/sqlite/cost.hpp"

#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "core/compat/json.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::sqlite {
namespace {

// A decimal floating-point text (optional sign, digits, fraction, exponent;
// "inf" and "nan" read as non-finite); none when it does not read whole.
std::optional<double> parse_float(std::string_view text) {
  // std::from_chars takes no leading plus, so one is dropped here. The second-character test keeps
  // "+-5" from being read as -5.
  if (text.size() > 1 && text.front() == '+' && text[1] != '+' && text[1] != '-') {
    text.remove_prefix(1);
  }
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

double cost_value(const JsonValue& value) {
  std::optional<double> result;
  if (const JsonNumber* number = value.as_number()) result = number->as_double();
  if (const std::string* text = value.as_string()) result = parse_float(text::trim(*text));
  // Infinity and NaN count as zero, so one bad cell cannot spoil a sum.
  if (!result || !std::isfinite(*result)) return 0.0;
  return *result;
}

JsonNumber cost_number(const JsonValue& value) { return compat::json::float_(cost_value(value)); }

JsonNumber add_cost(const JsonNumber& total, double cost) {
  double sum = 0.0;
  // Compared as text, before any conversion: "1e+999" is read as infinity, "1e+9999" as NaN.
  if (total.text() == "1e+999") {
    sum = HUGE_VAL;
  } else if (total.text() == "-1e+999") {
    sum = -HUGE_VAL;
  } else if (total.text() == "1e+9999") {
    sum = std::nan("");
  } else {
    sum = total.as_double().value_or(0.0);
  }
  return compat::json::float_(sum + cost);
}

}  // namespace quarlo::providers::sqlite
