/*
 * Decides for each Codex message whether it is written as it stands, left out or replaced by a
 * changed copy, and turns tool outputs into text parts. The callback made by shape() asks fate_of,
 * which touches no state, and goes on to enriched just for a change, building the copy in the
 * caller's scratch message. The skill counter inside the callback is carried from message to
 * message, so messages must be passed once each and in session order for the call ids to come out
 * right.
 */
#include "core/providers/codex/enrichment.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "core/providers/codex/context.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/embedded.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::codex::enrichment {
namespace {

constexpr std::string_view kSkillOpen = "<skill>";
constexpr std::string_view kSkillClose = "</skill>";

// The skill name of a message typed as a skill invocation, or none.
std::optional<std::string> skill_name(const Message& message) {
  // Exactly one part is required, which lets skill_call read parts.front() without a check of its
  // own.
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

// Keeps the id and time of the message but takes the tool's time from its single part: a message
// made at 7 with a part made at 5 gives a tool part at 5.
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

bool only_tools(const std::vector<Part>& parts) {
  return std::all_of(parts.begin(), parts.end(),
                     [](const Part& p) { return p.kind() == Part::Kind::Tool; });
}

// What the enrichment does to one message.
enum class Fate { keep, drop, change };

Fate fate_of(const Message& message) {
  if (skill_name(message)) return Fate::change;
  if (message.role == "developer") return Fate::drop;
  const std::vector<Part>& parts = message.parts;
  // std::all_of is true for an empty list, so this also drops a message without parts. It must
  // stay ahead of the any_of test, or enriched would be left with a message whose parts are all
  // erased.
  if (std::all_of(parts.begin(), parts.end(), is_wait_agent)) return Fate::drop;
  if (std::any_of(parts.begin(), parts.end(), is_wait_agent)) return Fate::change;
  // Two false sides also mean keep: a text message with mode "plan" gives false == false and
  // passes through uncopied.
  return only_tools(parts) == (message.mode == "tool") ? Fate::keep : Fate::change;
}

// The enriched copy of a message whose fate is a change; `skills` counts the
// skill calls made so far.
Message enriched(const Message& message, std::size_t& skills) {
  std::optional<std::string> name = skill_name(message);
  Message out = name ? skill_call(message, std::move(*name), skills++) : message;
  std::erase_if(out.parts, is_wait_agent);
  if (only_tools(out.parts)) {
    out.mode = "tool";
  } else if (out.mode == "tool") {
    // Modes other than "tool" are left as they are, even when wait_agent parts were removed.
    out.mode.reset();
  }
  return out;
}

}  // namespace

std::vector<Part> output_parts(JsonValue output, std::int64_t time_created, bool custom) {
  if (custom) {
    if (std::optional<JsonValue> parsed = source_json::parsed_string(output)) {
      // A null "output" member still gives a pointer here, so {"output":null} ends with no part,
      // while an object without that member is shown whole.
      JsonValue* inner = parsed->is_object() ? parsed->as_object()->find("output") : nullptr;
      output = inner != nullptr ? std::move(*inner) : std::move(*parsed);
    }
  }
  std::vector<Part> parts;
  if (output.is_null()) return parts;
  if (output.is_array() || output.is_object()) {
    parts.push_back(Part::text(source_json::pretty_json(output), time_created));
  } else if (std::string* text = output.as_string()) {
    parts.push_back(Part::text(std::move(*text), time_created));
  } else {
    parts.push_back(Part::text(source_json::string(output), time_created));
  }
  return parts;
}

PayloadShape shape() {
  PayloadShape out;
  out.message = [skills = std::size_t{0}](const Message& message,
                                          Message& scratch) mutable -> const Message* {
    switch (fate_of(message)) {
      case Fate::keep:
        return &message;
      case Fate::change:
        scratch = enriched(message, skills);
        return &scratch;
      case Fate::drop:
        break;
    }
    return nullptr;
  };
  return out;
}

}  // namespace quarlo::providers::codex::enrichment
