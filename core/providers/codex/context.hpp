// Recognition of the context that Codex injects into its sessions as user
// messages (project instructions, environment descriptions and the like), and
// the tag-block lookup shared by the conversion and the enrichment.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace quarlo::providers::codex::enrichment {

// True when `content` (a message's payload.content) is a non-empty list of
// input_text items whose joined text consists only of injected context blocks,
// each optionally introduced by its "# AGENTS.md instructions for" line. Any
// other item kind or any other text makes it a real user message. Memory that
// runs out throws std::bad_alloc (never a real user message); safe to call
// from several threads.
bool is_injected_context(const JsonValue& content);

// The text between the first "<tag>" of `text` and the next "</tag>" after it,
// trimmed of white space; none when either is missing.
std::optional<std::string> tag_block(std::string_view text, std::string_view tag);

}  // namespace quarlo::providers::codex::enrichment
