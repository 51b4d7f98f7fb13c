// The JSON text of a whole session as the program writes it, for tests that
// compare documents.
#pragma once

#include <optional>
#include <string>

#include "core/io/sink.hpp"
#include "core/json/writer.hpp"
#include "core/providers/contract.hpp"
#include "core/session/model.hpp"
#include "core/source_json/reader.hpp"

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

// The document `shape` makes of the session, as the JSON export writes it,
// read back as one value.
inline JsonValue session_document(const SessionData& data, const PayloadShape& shape = {}) {
  std::string text;
  io::StringSink sink(text);
  json::Writer writer(sink, json::Writer::Style::compact);
  data.write_json(writer, shape, std::nullopt);
  (void)writer.flush();  // a string sink does not fail
  return source_json::from_slice(text).value();
}

// The document a JSON export of `data` by `provider` writes, as one value.
inline JsonValue json_payload(const Provider& provider, const SessionData& data) {
  return session_document(data, provider.json_shape(data));
}

}  // namespace quarlo::testing
