// The sub-agent rules of the Codex conversion: a finished sub-agent's
// notification (written by Codex as a user message) becomes an assistant
// message of that sub-agent, and a spawn-agent call's output names its tool
// part's sub-agent and prompt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json/value.hpp"
#include "core/session/model.hpp"

namespace quarlo::providers::codex::enrichment {

// Sub-agent id -> nickname, learnt while one session's messages are read.
using NicknameMap = std::unordered_map<std::string, std::string>;

// When `parts` is exactly one Text part holding "<subagent_notification>", a
// JSON object with a non-empty agent_id and a non-empty status.completed
// report, and "</subagent_notification>": an assistant message with id `id`,
// time `time_created` and the report as its one Text part, carrying the
// sub-agent's id and nickname (from the notification, else from `nicknames`).
// A nickname in the notification is recorded in `nicknames`. Else none.
std::optional<Message> subagent_notification(std::string id, std::int64_t time_created,
                                             const std::vector<Part>& parts,
                                             NicknameMap& nicknames);

// For a tool part named "subagent": sets state "prompt" from its "arguments",
// and when `raw_output` is JSON text of an object, takes its agent_id and
// nickname into the part (and `nicknames`) and sets state "output" to
// `output_parts`. Other tool parts are left alone.
void subagent_result(ToolPart& part, const JsonValue& raw_output, JsonArray output_parts,
                     NicknameMap& nicknames);

}  // namespace quarlo::providers::codex::enrichment
