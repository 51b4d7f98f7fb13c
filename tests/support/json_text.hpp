// The compact JSON text of a value as the program's JSON writer writes it,
// for tests and benchmarks that compare or build JSON text.
#pragma once

#include <string>

#include "core/io/sink.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"

namespace quarlo::testing {

// `value` in the writer's compact style (no spaces).
inline std::string compact(const JsonValue& value) {
  std::string text;
  io::StringSink sink(text);
  json::Writer writer(sink, json::Writer::Style::compact);
  writer.value(value);
  (void)writer.flush();  // a string sink does not fail
  return text;
}

}  // namespace quarlo::testing
