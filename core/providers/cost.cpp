/*
 * Reads a stored cost leniently, so that a bad value counts as 0, and adds costs into a float JSON
 * number.
 */
#include "core/providers/cost.hpp"

#include <cmath>

#include "core/source_json/numbers.hpp"
#include "core/source_json/reader.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::cost {

double cost_value(const JsonValue& value) {
  std::optional<double> result;
  if (const JsonNumber* number = value.as_number()) result = number->as_double();
  if (const std::string* text = value.as_string()) {
    result = source_json::float_literal(text::trim(*text));
  }
  // One infinite or NaN cost would spoil each sum it enters, so it counts as 0.
  if (!result || !std::isfinite(*result)) return 0.0;
  return *result;
}

JsonNumber cost_number(const JsonValue& value) { return source_json::float_(cost_value(value)); }

JsonNumber add_cost(const JsonNumber& total, double cost) {
  // The non-finite reading is tried first; 0.0 stands in only when neither reading gives a value.
  const double sum = total.non_finite().value_or(total.as_double().value_or(0.0));
  return source_json::float_(sum + cost);
}

}  // namespace quarlo::providers::cost
