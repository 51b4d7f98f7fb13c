// Small pieces the conversions share: reading a member of a source
// record, and (for the JSON-lines sources) filing tool results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/session/assembly.hpp"
#include "core/session/model.hpp"

namespace quarlo::providers::records {

// The member `key` of `object`, or a null value when it is missing. The
// reference lives as long as `object` (or for the program, for the null).
const JsonValue& member(const JsonObject& object, std::string_view key);

// The member `key` of `value` when it is an object; a null value otherwise.
const JsonValue& member(const JsonValue& value, std::string_view key);

// The member `key` moved out of `object` (a record dropped afterwards), or a
// null value when it is missing. The key stays, holding what was moved from.
JsonValue take_member(JsonObject& object, std::string_view key);

// Removes `key` from `object` when present by moving the last member into its
// place (the order the stores' own exports keep).
void swap_remove(JsonObject& object, std::string_view key);

// The value's text when it is a text, else "".
std::string string_or_empty(const JsonValue& value);

// string_or_empty trimmed of white space.
std::string trimmed_string(const JsonValue& value);

// The display text (source_json::string) of member `key`; "" when missing.
std::string member_text(const JsonObject& object, std::string_view key);

// The same for a value that may be absent or no object: "" then too.
std::string member_text(const JsonValue* object, std::string_view key);

// Appends a "tool" message holding `parts` at `time`, answering `call_id` when
// it is given; nothing when `parts` is empty.
void push_tool_message(std::vector<Message>& messages, std::string id, std::int64_t time,
                       std::vector<Part> parts, std::optional<std::string> call_id);

// Files a tool result without further state: under the tool part of `call_id`
// when the index knows it (session::attach_tool_result), else as a "tool"
// message at time 0 answering `call_id` when it is not empty (none when there
// are no parts). Fails with attach_tool_result's error.
Status file_tool_result(std::vector<Message>& messages, const session::CallIndex& calls,
                        const std::string& call_id, std::vector<Part> parts, std::string id);

}  // namespace quarlo::providers::records
