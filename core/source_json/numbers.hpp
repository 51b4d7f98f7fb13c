// How values read from sources convert to truth values and numbers: truth
// by the usual conventions, integers of any size from numbers and texts
// (Unicode decimal digits included), and decimal float literals. All
// functions are pure and safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace quarlo::source_json {

// None false; booleans themselves; numbers false only when their float value
// is zero; texts, lists and dicts false when empty.
bool truthy(const JsonValue& value);

// The value as a signed 64-bit integer (integers, trimmed integer texts,
// floats truncated and clamped), else `fallback`.
std::int64_t integer_or(const JsonValue& value, std::int64_t fallback);

// The value as an integer of any size (texts may use Unicode decimal digits
// and single underscores between digits); 0 when not convertible.
JsonNumber integer_number(const JsonValue& value);

// Adds integer_number(value) to `total` exactly; `total` must hold an integer
// text.
void add_integer(JsonNumber& total, const JsonValue& value);

// A non-ASCII Unicode decimal digit as its ASCII digit; other characters
// unchanged.
char32_t decimal_digit(char32_t c);

// True for characters of general category Nd.
bool is_decimal_digit(char32_t c);

// `text` with every Unicode decimal digit replaced by its ASCII digit.
std::string digits_ascii(std::string_view text);

// A decimal floating-point literal: an optional sign, digits with an
// optional fraction and exponent, or inf, infinity and nan in any letter case;
// too large a magnitude reads as infinite, too small as zero. None for
// anything else, surrounding white space included.
std::optional<double> float_literal(std::string_view text);

}  // namespace quarlo::source_json
