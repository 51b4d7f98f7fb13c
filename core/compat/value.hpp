// The fixed conventions for JSON values read from sources: type names,
// display text ("None", "True", lists and dicts with quoted texts), quoting,
// pretty printing, truth and integer conversion of any size. All functions
// are pure and safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"

namespace quarlo::compat::value {

// "NoneType", "bool", "int", "float" (number text with ".", "e" or "E"),
// "str", "list" or "dict".
std::string_view type_name(const JsonValue& value);

// Display text: None/True/False, numbers as float text (1e+16, 100.0, inf),
// texts unquoted at the top, lists "[...]" and dicts "{...}" with ", "
// between items and texts inside quoted by repr_str.
std::string string(const JsonValue& value);

// repr_str of a text value, else string(value).
std::string repr(const JsonValue& value);

// The text quoted with ' (or " when it holds ' and no "), with \\, \n, \r, \t,
// the quote, and non-printable characters (\xNN, \uNNNN, \UNNNNNNNN) escaped.
std::string repr_str(std::string_view text);

// JSON text indented two spaces a level, numbers as float text, the
// non-finite numbers as Infinity, -Infinity and NaN; no trailing line feed.
std::string pretty_json(const JsonValue& value);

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

// A text value, trimmed, read as JSON; none for null, failures and non-texts.
std::optional<JsonValue> parsed_string(const JsonValue& value);

// A text value read as JSON when it gives an object; else none.
std::optional<JsonObject> json_object(const JsonValue& value);

// A text value read as JSON when that succeeds; else a copy of the value.
JsonValue parse_json(const JsonValue& value);

// The elements of an array made only of objects (pointers into `value`, valid
// while it lives); else the plain error "Expected an array of objects".
Result<std::vector<const JsonObject*>> objects(const JsonValue& value);

// string() of the member `key`, or "" when `value` is no object or lacks it.
std::string field(const JsonValue& value, std::string_view key);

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

// The display text of one number (inf, -inf, nan; floats as 1e+16, 100.0;
// integers and unreadable float texts unchanged).
std::string float_text(const JsonNumber& number);

}  // namespace quarlo::compat::value
