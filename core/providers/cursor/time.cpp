/*
 * Turns a stored JSON value into a timestamp, trying a date-time text first and a plain number
 * second.
 */
#include "core/providers/cursor/time.hpp"

#include <string>

#include "core/source_json/numbers.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::cursor {

std::optional<Timestamp> json_time(const JsonValue& value) {
  std::optional<double> number;
  if (const std::string* text = value.as_string()) {
    if (text->find('T') != std::string::npos) {
      // A text with "T" that does not parse still gets the numeric attempt below.
      if (auto parsed = session::parse_timestamp(*text)) return parsed;
    }
    number = source_json::float_literal(text::trim(*text));
  } else if (const JsonNumber* n = value.as_number()) {
    number = n->as_double();
  }
  if (!number) return std::nullopt;
  // 1735689600000 becomes 1735689600 seconds; 1735689600 stays as it is.
  double seconds = *number > 1e12 ? *number / 1000 : *number;
  return session::epoch_seconds(seconds);
}

}  // namespace quarlo::providers::cursor
