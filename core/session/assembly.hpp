// Message assembly: the two rules by which the JSON-lines readers join one
// source record's parts to their growing list of messages.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/session/model.hpp"

namespace quarlo::session::assembly {

// Where a tool part sits in the message list.
struct PartPosition {
  std::size_t message = 0;
  std::size_t part = 0;
  bool operator==(const PartPosition&) const = default;
};

// Tool call id -> position of its tool part. The reader keeps it up to date;
// every position must point into the message list.
using CallIndex = std::unordered_map<std::string, PartPosition>;

// Merges `parts` into the message at `target`. Refused (none, nothing
// changed, `parts` left as they were) when there is no target, when the target
// holds a Tool part, or in text mode when it holds a Text part. Otherwise each
// new part is appended unless it equals the target's current last part; the
// parts are drained and the target is returned.
std::optional<std::size_t> append_parts(std::vector<Message>& messages,
                                        std::optional<std::size_t> target, std::vector<Part>& parts,
                                        bool text_mode);

// Files tool-result `parts` under the tool part of `call_id`: their JSON forms
// are appended to state["output"] (null becomes the list, an array grows,
// another value becomes its first element), then `further_state` entries are
// put into state in order. Gives null when nothing was attached (empty call
// id, nothing to attach, unknown id, or the indexed part is no tool part),
// otherwise the tool part, which the caller may change further.
Result<ToolPart*> attach_tool_result(std::vector<Message>& messages, const CallIndex& index,
                                     std::string_view call_id, std::vector<Part> parts,
                                     std::optional<JsonObject> further_state);

}  // namespace quarlo::session::assembly

namespace quarlo::session {
using assembly::append_parts;
using assembly::attach_tool_result;
using assembly::CallIndex;
using assembly::PartPosition;
}  // namespace quarlo::session
