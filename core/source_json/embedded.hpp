// JSON carried inside the values read from sources: texts that hold JSON
// themselves, and arrays that must hold only objects. All functions are pure
// and safe on any thread.
#pragma once

#include <optional>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"

namespace quarlo::source_json {

// A text value, trimmed, read as JSON; none for null, failures and non-texts.
std::optional<JsonValue> parsed_string(const JsonValue& value);

// A text value read as JSON when it gives an object; else none.
std::optional<JsonObject> json_object(const JsonValue& value);

// A text value read as JSON when that succeeds; else a copy of the value.
JsonValue parse_json(const JsonValue& value);

// The elements of an array made only of objects (pointers into `value`, valid
// while it lives); else the plain error "Expected an array of objects".
Result<std::vector<const JsonObject*>> objects(const JsonValue& value);

}  // namespace quarlo::source_json
