// The Codex conversion: a rollout file read in full into the session model.
// Records of type "response_item" become messages and parts; tool calls are
// paired with their outputs, proposed plans are settled by the user's answer,
// injected context is recorded as developer messages, sub-agent notifications
// as the sub-agent's messages, and the token totals are summed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/output/warning.hpp"
#include "core/providers/codex/subagents.hpp"
#include "core/session/assembly.hpp"
#include "core/session/model.hpp"
#include "core/text/lang.hpp"

namespace quarlo::providers::codex::conversion {

// The state of one conversion, local to one read.
struct ConversionState {
  // The message that further assistant parts may join.
  std::optional<std::size_t> current;
  // The assistant message that receives the next tool call.
  std::optional<std::size_t> last_assistant;
  // The proposed plan awaiting the user's answer.
  bool plan_pending = false;
  session::PartPosition plan;
  std::vector<Message> messages;
  session::CallIndex calls;
  enrichment::NicknameMap nicknames;
};

// Reads the whole rollout at `session.path`: records that fail to convert are
// reported to `sink` as Warning::MessageConvertFailed and skipped; malformed
// lines are reported once by the record loop. The result's directory is the
// listed session's metadata "cwd" (null when missing). Fails when the file
// cannot be opened or read, or with the sink's error. `lang` chooses the
// language of the patch parser's messages.
Result<SessionData> read_messages(const Session& session, Lang lang, const WarningSink& sink);

// Converts one record into `state`. Only "response_item" records with an
// object payload count; a list or object payload.type is an error. Texts the
// conversion keeps are taken out of `record` (its token usage stays).
Status convert_item(ConversionState& state, JsonObject& record, Lang lang);

// Whether content_parts reads a message's content or a reasoning summary.
enum class ContentMode { message, reasoning };

// The parts of a message's content items (input_text, or output_text for the
// assistant, where a proposed_plan block gives a Plan part) or of a reasoning
// summary's summary_text items. A list or object item type in message mode is
// an error. The item texts are taken out of `payload`.
Result<std::vector<Part>> content_parts(JsonObject& payload, std::int64_t time_created,
                                        ContentMode mode);

// Settles the pending plan (if any) with `status` and `output` (null when
// none), and clears it.
void settle_plan(ConversionState& state, std::string_view status,
                 std::optional<std::string> output);

}  // namespace quarlo::providers::codex::conversion
