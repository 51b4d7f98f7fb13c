// Integers of any size as decimal texts: the small exact arithmetic that
// token totals and integer conversion need.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quarlo::source_json::decimal {

// The canonical form of an integer text made of an optional sign and ASCII
// digits ("-" only for negative values, no leading zeros, "0" for zero); none
// when `text` is not of that shape.
std::optional<std::string> canonical(std::string_view text);

// The exact sum of two integer texts (optional sign, ASCII digits), in
// canonical form. Texts of another shape count as 0.
std::string add(std::string_view a, std::string_view b);

// The exact decimal text of a finite double truncated toward zero (no
// fraction, no exponent; "-0" for negative values above -1).
std::string truncated(double value);

}  // namespace quarlo::source_json::decimal
