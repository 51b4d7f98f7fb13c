/*
 * Recognises sub-agent notifications in message text and fills in the tool parts that spawned
 * sub-agents. The two entry points share the caller's NicknameMap: both write to it, but only
 * subagent_notification reads it, so a name reaches a nameless notification only if the call that
 * taught it ran earlier. A rejected notification returns before the map is touched.
 */
#include "core/providers/codex/subagents.hpp"

#include <string_view>

#include "core/source_json/display.hpp"
#include "core/source_json/embedded.hpp"
#include "core/source_json/reader.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::codex::enrichment {
namespace {

constexpr std::string_view kOpen = "<subagent_notification>";
constexpr std::string_view kClose = "</subagent_notification>";

std::string trimmed_field(const JsonValue& value, std::string_view key) {
  return std::string(text::trim(source_json::field(value, key)));
}

// The prompt a spawn-agent call gave its sub-agent.
std::string prompt_of(const JsonValue* arguments) {
  const JsonValue null;
  const JsonValue& value = arguments != nullptr ? *arguments : null;
  // String arguments are returned untrimmed, whereas an object's message is trimmed. A missing
  // pointer, a blank message or any other shape ends up as pretty-printed JSON of the whole value.
  if (const std::string* s = value.as_string()) return *s;
  if (value.is_object()) {
    std::string message = trimmed_field(value, "message");
    if (!message.empty()) return message;
  }
  return source_json::pretty_json(value);
}

}  // namespace

std::optional<Message> subagent_notification(std::string id, std::int64_t time_created,
                                             const std::vector<Part>& parts,
                                             NicknameMap& nicknames) {
  if (parts.size() != 1 || parts.front().kind() != Part::Kind::Text) return std::nullopt;
  const std::string_view whole = text::trim(parts.front().as_text()->text);
  // The tags take 23 + 24 = 47 characters, and requiring that many keeps the size subtraction
  // below from wrapping around.
  if (!whole.starts_with(kOpen) || !whole.ends_with(kClose) ||
      text::utf8::char_count(whole) < kOpen.size() + kClose.size()) {
    return std::nullopt;
  }
  const std::string_view inner =
      text::trim(whole.substr(kOpen.size(), whole.size() - kOpen.size() - kClose.size()));
  auto parsed = source_json::from_slice(inner);
  if (!parsed || !parsed->is_object()) return std::nullopt;

  const std::string agent_id = trimmed_field(*parsed, "agent_id");
  std::string nickname = trimmed_field(*parsed, "nickname");
  const JsonValue* status = parsed->get("status");
  if (status == nullptr || !status->is_object()) return std::nullopt;
  std::string report = trimmed_field(*status, "completed");
  if (agent_id.empty() || report.empty()) return std::nullopt;

  std::optional<std::string> name;
  // The notification's own nickname wins and replaces an older entry; it is copied into the map
  // before being moved from. The fallback uses find, since operator[] would add an empty nickname
  // for an unknown id.
  if (!nickname.empty()) {
    nicknames[agent_id] = nickname;
    name = std::move(nickname);
  } else if (auto known = nicknames.find(agent_id); known != nicknames.end()) {
    name = known->second;
  }
  std::vector<Part> report_parts;
  report_parts.push_back(Part::text(std::move(report), time_created));
  Message message =
      Message::make(std::move(id), "assistant", time_created, std::move(report_parts));
  message.subagent_id = agent_id;
  message.nickname = std::move(name);
  return message;
}

void subagent_result(ToolPart& part, const JsonValue& raw_output, JsonArray output_parts,
                     NicknameMap& nicknames) {
  if (part.tool != "subagent") return;
  // Stored before raw_output is examined, so a call whose output is not a JSON object still gets
  // its prompt.
  part.state.insert("prompt", JsonValue(prompt_of(part.state.find("arguments"))));

  const std::optional<JsonValue> parsed = source_json::parsed_string(raw_output);
  if (!parsed || !parsed->is_object()) return;
  const std::string agent_id = trimmed_field(*parsed, "agent_id");
  const std::string nickname = trimmed_field(*parsed, "nickname");
  // A nickname without an agent_id still goes on the part, but has no key to be remembered under.
  if (!agent_id.empty()) {
    if (!nickname.empty()) nicknames[agent_id] = nickname;
    part.subagent_id = agent_id;
  }
  if (!nickname.empty()) part.nickname = nickname;
  part.state.insert("output", JsonValue(std::move(output_parts)));
}

}  // namespace quarlo::providers::codex::enrichment
