/*
 * Reads members of source records without failing on missing or mistyped values, and files tool
 * results into a message list. The readers answer with a null value or an empty text, so a
 * conversion can chain them without checking each step. A tool result goes first to the part that
 * made the call; if no part takes it, it becomes a message of its own.
 */
#include "core/providers/records.hpp"

#include <utility>

#include "core/source_json/display.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::records {

const JsonValue& member(const JsonObject& object, std::string_view key) {
  // One shared null gives the returned reference something to point to after the call; a local
  // would dangle.
  static const JsonValue kNull;
  const JsonValue* found = object.find(key);
  return found != nullptr ? *found : kNull;
}

const JsonValue& member(const JsonValue& value, std::string_view key) {
  static const JsonValue kNull;
  const JsonValue* found = value.get(key);
  return found != nullptr ? *found : kNull;
}

JsonValue take_member(JsonObject& object, std::string_view key) {
  JsonValue* found = object.find(key);
  return found != nullptr ? std::move(*found) : JsonValue();
}

void swap_remove(JsonObject& object, std::string_view key) {
  // Leaves before anything is moved, so an object without the key stays untouched.
  if (!object.contains(key)) return;
  std::vector<JsonObject::Entry> entries;
  entries.reserve(object.size());
  // The values are moved out, so `object` is hollow until it is rebuilt at the end.
  for (auto& [name, value] : object) entries.emplace_back(name, std::move(value));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].first != key) continue;
    // Removing b from {a, b, c, d} gives {a, d, c}. The check keeps the last entry from being
    // moved onto itself.
    if (i + 1 != entries.size()) entries[i] = std::move(entries.back());
    entries.pop_back();
    break;
  }
  object = JsonObject::from_entries(std::move(entries));
}

std::string string_or_empty(const JsonValue& value) {
  const std::string* text = value.as_string();
  return text != nullptr ? *text : std::string();
}

std::string trimmed_string(const JsonValue& value) {
  const std::string* text = value.as_string();
  return text != nullptr ? std::string(quarlo::text::trim(*text)) : std::string();
}

std::string member_text(const JsonObject& object, std::string_view key) {
  const JsonValue* found = object.find(key);
  // Unlike string_or_empty, this also hands values that are no text to the display conversion.
  return found != nullptr ? source_json::string(*found) : std::string();
}

std::string member_text(const JsonValue* object, std::string_view key) {
  const JsonValue* found = object != nullptr ? object->get(key) : nullptr;
  return found != nullptr ? source_json::string(*found) : std::string();
}

void push_tool_message(std::vector<Message>& messages, std::string id, std::int64_t time,
                       std::vector<Part> parts, std::optional<std::string> call_id) {
  // Without parts there is no message, and `id` and `call_id` are dropped with them.
  if (parts.empty()) return;
  Message message = Message::make(std::move(id), "tool", time, std::move(parts));
  message.tool_call_id = std::move(call_id);
  messages.push_back(std::move(message));
}

Status file_tool_result(std::vector<Message>& messages, const session::CallIndex& calls,
                        const std::string& call_id, std::vector<Part> parts, std::string id) {
  auto attached = session::attach_tool_result(messages, calls, call_id, parts, std::nullopt);
  if (!attached) return fail(attached.error());
  // A non-null pointer means that a tool part took the result, so no second message may be added.
  if (*attached != nullptr) return {};
  std::optional<std::string> answered;
  // An empty id is left unset, so the message does not claim to answer a call.
  if (!call_id.empty()) answered = call_id;
  push_tool_message(messages, std::move(id), 0, std::move(parts), std::move(answered));
  return {};
}

}  // namespace quarlo::providers::records
