// Times as Cursor stores them: date-time texts, or epoch seconds or
// milliseconds as numbers or numeric texts.
#pragma once

#include <optional>
#include <string_view>

#include "core/json/value.hpp"
#include "core/session/timestamp.hpp"

namespace quarlo::providers::cursor {

// A stored time: a text holding "T" read as a date-time first; else a
// trimmed numeric text or a number, taken as epoch milliseconds above 1e12
// and as epoch seconds otherwise; none for other values and out-of-range
// times.
std::optional<Timestamp> json_time(const JsonValue& value);

}  // namespace quarlo::providers::cursor
