// A Pi session file read in full. Every record gives at most one message
// (tool results are messages of their own); usage totals sum the assistant
// replies' token counts and costs; "session_info" records rename the session.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/output/warning.hpp"
#include "core/session/model.hpp"

namespace quarlo::providers::pi::conversion {

// The session at `session.path` as a SessionData, its title from the last
// named "session_info" record (else the listed title), its directory and
// version from the listed session or else the first record. A record that
// fails to convert becomes Warning::PiRecordConvertFailed and is skipped.
// Fails with the JSON-lines loop's error (open, read) or the sink's.
Result<SessionData> read_messages(const Session& session, const WarningSink& sink);

// The message of one record (`index` counts parsed records from 1; it names
// messages of records without an id "pi-<index>"), none, or the plain error
// "date value out of range" for a time pushed outside years 1..9999 by its
// offset.
Result<std::optional<Message>> convert_entry(const JsonObject& record, std::uint64_t index);

// The parts of a content value, each at `time`: a non-blank text; or per item
// of an array a text, "text", "thinking", "toolCall" or "image" part.
std::vector<Part> content_parts(const JsonValue& content, std::int64_t time);

// A tool part for `name` whose state is {"arguments": input (null becomes
// {}), "output": output}.
Part tool_part(std::string name, std::string call_id, JsonValue input, JsonValue output,
               std::int64_t time);

// A record or message time as epoch milliseconds: a date-time text or a
// number of epoch milliseconds; none when absent or unreadable; the plain
// error "date value out of range" when a numeric offset moves a parsed text
// outside years 1..9999.
Result<std::optional<std::int64_t>> entry_time(const JsonValue& value);

// Adds a "message" record's usage (input, output, totalTokens, cost.total) to
// `stats`; any other record adds nothing. Never fails.
void add_usage(Stats& stats, const JsonObject& record);

}  // namespace quarlo::providers::pi::conversion
