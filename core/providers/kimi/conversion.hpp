// Kimi's context.jsonl (the conversation as sent to the model) read into
// messages, and the tool-call helpers the wire reader shares.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/output/warning.hpp"
#include "core/session/model.hpp"

namespace quarlo::providers::kimi {

// Kimi's tool names mapped to the program's ("Shell" -> "bash", ...); other
// names unchanged.
std::string_view normalize_tool_name(std::string_view name);

// A text that reads as JSON gives the value read; anything else is returned
// unchanged.
JsonValue parse_arguments(const JsonValue& arguments);

// A tool part titled by the normalised name whose state is
// {"arguments": <arguments>, "output": null}.
Part tool_part(std::string name, std::string call_id, JsonValue arguments,
               std::int64_t time_created);

// The texts of a content value: the "text" of each {"type":"text"} item and
// each bare text of an array; the display text of any other non-null value.
std::vector<std::string> content_texts(const JsonValue& content);

// One Text part (time 0) per text that is not blank.
std::vector<Part> text_parts(const std::vector<std::string>& texts);

namespace conversion {

// The messages of a context.jsonl file in file order, ids "context-<line>".
// Fails with the JSON-lines loop's error (open, read, sink) or the tool-result
// attachment's.
Result<std::vector<Message>> read_messages(const std::filesystem::path& path,
                                           const WarningSink& sink);

}  // namespace conversion
}  // namespace quarlo::providers::kimi
