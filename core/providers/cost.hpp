// Costs as the sources keep them: a JSON number or a text holding a decimal
// number, summed into a float total.
#pragma once

#include "core/json/value.hpp"

namespace quarlo::providers::cost {

// A JSON number as its double; a text trimmed of white space and read as a
// decimal floating-point literal; 0 for anything else, for unreadable texts
// and for infinite and NaN values.
double cost_value(const JsonValue& value);

// The float number of cost_value (0 is written 0.0).
JsonNumber cost_number(const JsonValue& value);

// `total` (a float number; the reserved texts read as their non-finite
// values, an unreadable number as 0) plus `cost`, as a float number.
JsonNumber add_cost(const JsonNumber& total, double cost);

}  // namespace quarlo::providers::cost
