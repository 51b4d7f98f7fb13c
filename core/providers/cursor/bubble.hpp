// One stored Cursor bubble into messages and parts, and the state of the
// composer being read that the bubbles fill.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/value.hpp"
#include "core/session/model.hpp"

namespace quarlo::providers::cursor::conversion {

// One stored bubble: its id and its value when that was a JSON object.
using Bubble = std::pair<std::string, std::optional<JsonObject>>;

// The state of one composer being read.
struct ComposerReading {
  Session session;  // its metadata holds "composer_id", "request_id", ...
  std::vector<Message> messages;
  Stats stats;
  std::optional<std::string> current_model;  // named by the last user bubble that named one
  std::unordered_map<std::string, std::size_t> message_index;  // bubble id -> text message
  std::deque<Bubble> pending;          // bubbles not yet converted, rowid order
  std::optional<JsonObject> composer;  // the stored record of a sub-agent composer
};

// Converts one bubble into messages of `reading` and adds its tokens to the
// totals. `subagent` is the output message of the sub-agent composer the
// bubble started, if any. Never fails: missing or mistyped keys fall back.
void bubble_message(ComposerReading& reading, const std::string& bubble_id,
                    const std::optional<JsonObject>& value, const std::optional<Message>& subagent);

// The id of the sub-agent composer that a tool call ("toolFormerData") names.
std::optional<std::string> subagent_id(const JsonValue& tool);

// A message with agent "cursor", the model as a JSON text when given and
// tokens {"input", "output"}.
Message new_message(std::string id, std::string_view role, const std::optional<std::string>& model,
                    std::int64_t time_created, JsonNumber input, JsonNumber output,
                    std::vector<Part> parts);

// The arguments of a tool call: "params" (else "rawArgs"), a JSON text parsed
// (unparsable text kept as {"_raw": text}).
JsonValue tool_input(const JsonValue& tool);

// The text of a rejected plan's output: JSON-like, ", " and ": " separators,
// numbers as stored, control characters escaped, other characters as they are.
std::string value_text(const JsonValue& value);

}  // namespace quarlo::providers::cursor::conversion
