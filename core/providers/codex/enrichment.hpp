// The cleaned form of a Codex session's messages that the JSON export writes,
// and the conversion of tool outputs into message parts.
#pragma once

#include <cstdint>
#include <vector>

#include "core/json/value.hpp"
#include "core/session/model.hpp"

namespace quarlo::providers::codex::enrichment {

// The parts of a tool output: none for null, one Text part with the display
// text of a text, number or boolean, or with the pretty JSON of a list or an
// object. A custom tool output that is JSON text is read first, and its
// "output" member used when it is an object holding one. Parts carry
// `time_created`.
std::vector<Part> output_parts(JsonValue output, std::int64_t time_created, bool custom);

// The enrichment as a payload shape, applied to each message while the
// session is written, so that only the messages it changes are copied: user
// messages of the form "<skill>...<name>N</name>...</skill>" become assistant
// "skill" tool calls (call ids "skill:0", "skill:1", ...), "wait_agent" tool
// parts are removed, messages made only of tool parts get mode "tool" (others
// lose a mode "tool"), and developer messages and messages without parts are
// dropped. The shape counts the skill calls it makes: use it for one
// document.
PayloadShape shape();

}  // namespace quarlo::providers::codex::enrichment
