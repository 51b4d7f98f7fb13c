// A Claude Code session file read in full: user text, assistant text and
// thinking, tool calls with their inputs and the results filed under the calls
// that asked for them. Consecutive assistant records of one reply merge into as
// few messages as the merge rules allow; each assistant message keeps the first
// model and the first usage of the records that built it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/output/warning.hpp"
#include "core/session/assembly.hpp"
#include "core/session/model.hpp"
#include "core/text/lang.hpp"

namespace quarlo::providers::claude::conversion {

// The reader's state for one session file.
struct ConversionState {
  // Merge target for text and thinking blocks.
  std::optional<std::size_t> last_message;
  // The assistant message holding the current turn's latest text block; the
  // turn's tool calls are filed there.
  std::optional<std::size_t> text_message;
  std::vector<Message> messages;
  // Call id -> position of its tool part.
  session::CallIndex positions_by_call;
  // Call ids whose results are dropped (TodoWrite).
  std::unordered_set<std::string> skipped_calls;
  // Assistant record uuid -> the call ids of its tool calls, in block order.
  std::unordered_map<std::string, std::vector<std::string>> calls_by_uuid;
};

// The session at `session.path` as a SessionData: messages, token totals from
// the messages' usage, and `directory` taken from the listed session's
// metadata "cwd" (null when it has none). A record that cannot be converted
// becomes Warning::MessageConvertFailed and is skipped. Fails with the
// JSON-lines loop's error (open, read) or the sink's. `lang` has no effect.
Result<SessionData> read_messages(const Session& session, Lang lang, const WarningSink& sink);

// Adds one record to `state`. Meta records and records of other types change
// nothing; fails only when "message" is present but not an object.
Status convert_record(ConversionState& state, const JsonObject& record);

// Text parts (untrimmed, at `time`) of a tool result's content: null gives
// none; an array gives its texts and its objects' "text" (else "content");
// any other value its display text. Blank texts are left out.
std::vector<Part> result_parts(const JsonValue& value, std::int64_t time);

// The Text part of one user content block: a text, or an object's "text"
// (tool_result blocks give nothing); none when blank.
std::optional<Part> block_part(const JsonValue& block, std::int64_t time);

// Gives `message` the reply's model when it has no truthy one yet, and its
// usage object as tokens when it has none yet.
void apply_model_usage(Message& message, const JsonObject& reply);

// Appends a "tool" message holding `parts` (with `call_id` as tool_call_id);
// nothing when `parts` is empty.
void push_tool_message(ConversionState& state, std::string id, std::int64_t time,
                       std::vector<Part> parts, std::optional<std::string> call_id);

}  // namespace quarlo::providers::claude::conversion
