// How values read from sources are shown: type names, display text ("None",
// "True", lists and dicts with quoted texts), quoting, pretty printing and
// the display text of numbers. All functions are pure and safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace quarlo::source_json {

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

// string() of the member `key`, or "" when `value` is no object or lacks it.
std::string field(const JsonValue& value, std::string_view key);

}  // namespace quarlo::source_json
