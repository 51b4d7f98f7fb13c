// The JSON text of a whole session as the program writes it, for tests that
// compare documents.
#pragma once

#include <string>

#include "core/io/sink.hpp"
#include "core/json/writer.hpp"
#include "core/session/model.hpp"

namespace quarlo::testing {

// SessionData::write_json into a string: pretty (two spaces a level, no
// trailing line feed) or compact.
inline std::string session_json(const SessionData& data, bool pretty = true) {
  std::string text;
  io::StringSink sink(text);
  json::Writer writer(sink, pretty ? json::Writer::Style::pretty : json::Writer::Style::compact);
  data.write_json(writer);
  (void)writer.flush();  // a string sink does not fail
  return text;
}

}  // namespace quarlo::testing
