#include "core/providers/codex/enrichment.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "core/compat/value.hpp"
#include "core/providers/codex/context.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::codex::enrichment {
namespace {

constexpr std::string_view kSkillOpen = "<skill>";
constexpr std::string_view kSkillClose = "</skill>";

// The skill name of a message typed as a skill invocation, or none.
std::optional<std::string> skill_name(const Message& message) {
  if (message.role != "user" || message.parts.size() != 1) return std::nullopt;
  const Part& part = message.parts.front();
  if (part.kind() != Part::Kind::Text) return std::nullopt;
  const std::string_view body = text::trim(part.as_text()->text);
  if (!body.starts_with(kSkillOpen) || !body.ends_with(kSkillClose) ||
      text::utf8::char_count(body) < 8) {
    return std::nullopt;
  }
  std::optional<std::string> name = tag_block(part.as_text()->text, "name");
  if (!name || name->empty()) return std::nullopt;
  return name;
}

Message skill_call(const Message& message, std::string name, std::size_t counter) {
  JsonObject input;
  input.insert("name", JsonValue(std::move(name)));
  JsonObject state;
  state.insert("status", JsonValue("completed"));
  state.insert("input", JsonValue(std::move(input)));
  state.insert("output", JsonValue(nullptr));

  ToolPart tool;
  tool.tool = "skill";
  tool.call_id = "skill:" + std::to_string(counter);
  tool.title = "skill";
  tool.state = std::move(state);
  tool.time_created = message.parts.front().time_created();

  std::vector<Part> parts;
  parts.push_back(Part::tool(std::move(tool)));
  Message call = Message::make(message.id, "assistant", message.time_created, std::move(parts));
  call.mode = "tool";
  return call;
}

bool is_wait_agent(const Part& part) {
  return part.kind() == Part::Kind::Tool && part.as_tool()->tool == "wait_agent";
}

}  // namespace

std::vector<Part> output_parts(JsonValue output, std::int64_t time_created, bool custom) {
  if (custom) {
    if (std::optional<JsonValue> parsed = compat::value::parsed_string(output)) {
      JsonValue* inner = parsed->is_object() ? parsed->as_object()->find("output") : nullptr;
      output = inner != nullptr ? std::move(*inner) : std::move(*parsed);
    }
  }
  std::vector<Part> parts;
  if (output.is_null()) return parts;
  if (output.is_array() || output.is_object()) {
    parts.push_back(Part::text(compat::value::pretty_json(output), time_created));
  } else if (std::string* text = output.as_string()) {
    parts.push_back(Part::text(std::move(*text), time_created));
  } else {
    parts.push_back(Part::text(compat::value::string(output), time_created));
  }
  return parts;
}

SessionData enrich(const SessionData& data) {
  SessionData out = data;
  std::size_t skills = 0;
  for (Message& message : out.messages) {
    if (std::optional<std::string> name = skill_name(message)) {
      message = skill_call(message, std::move(*name), skills++);
    }
  }
  for (Message& message : out.messages) {
    std::erase_if(message.parts, is_wait_agent);
    const bool only_tools = std::all_of(message.parts.begin(), message.parts.end(),
                                        [](const Part& p) { return p.kind() == Part::Kind::Tool; });
    if (only_tools) {
      message.mode = "tool";
    } else if (message.mode == "tool") {
      message.mode.reset();
    }
  }
  std::erase_if(out.messages, [](const Message& m) {
    return m.role == "developer" || m.parts.empty();
  });
  return out;
}

}  // namespace quarlo::providers::codex::enrichment
