// Plain text of a read session for keyword matching, the full-text index and
// the collect prompts. Pure functions: they read only the value given and
// keep no state, so any thread may call them.
#pragma once

#include <string>
#include <vector>

#include "core/json/value.hpp"
#include "core/session/model.hpp"

namespace quarlo::query::session_text {

// The texts a role filter looks at: each text, reasoning and plan part
// (trimmed, blank ones dropped), then the texts of the extra key "content".
std::vector<std::string> message_texts(const Message& message);

// The texts a reader sees: each text part (trimmed, blank ones dropped), then
// the texts of the extra key "content".
std::vector<std::string> visible_texts(const Message& message);

// The texts of the message's extra key "content": a non-blank string as it
// is; of an array, each non-blank string element as it is and of any other
// element member_text of its "text" member when not empty.
std::vector<std::string> content_texts(const Message& message);

// The display text of a truthy value, trimmed; "" for a falsy one.
std::string member_text(const JsonValue& value);

// Any JSON value as text: null, true, false, numbers as kept (non-finite as
// Infinity, -Infinity, NaN), a string bare; arrays and objects like compact
// JSON with a space after each comma and colon, strings inside quoted.
std::string search_value(const JsonValue& value);

// The searchable text of a session: per message its message_texts, then per
// tool part the input ("arguments", else "input"), the "output" and a truthy
// "prompt"; every piece trimmed, blank ones dropped, joined by blank lines.
// The title is not included.
std::string searchable(const SessionData& data);

}  // namespace quarlo::query::session_text
