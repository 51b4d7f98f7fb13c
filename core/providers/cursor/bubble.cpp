/*
 * Converts one stored bubble at a time into messages appended to a shared ComposerReading.
 * bubble_message works out time, role, model, tokens and text, then builds a plan part or a tool
 * part from the tool record, and decides whether each goes into a new message or an earlier one.
 * The reading carries state between calls: the current model, the token totals and the index from
 * bubble id to text message. Bubbles must therefore come in conversation order, since a tool call
 * finds its parent only if that was converted before it.
 */
#include "core/providers/cursor/bubble.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "core/json/tree_text.hpp"
#include "core/json/writer.hpp"
#include "core/providers/cursor/time.hpp"
#include "core/providers/records.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/embedded.hpp"
#include "core/source_json/numbers.hpp"
#include "core/source_json/reader.hpp"
#include "core/text/lower.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::cursor::conversion {
namespace {

using records::member;

// The text of a value: itself when a JSON text, else "".
std::string_view text_of(const JsonValue& value) {
  // The view borrows from the value, which must outlive it.
  const std::string* s = value.as_string();
  return s ? std::string_view(*s) : std::string_view();
}

std::string trimmed(const JsonValue& value) { return records::trimmed_string(value); }

// Matches a part of the name in any letter case, so "Task_v2" and "runAgent" both count. tool_part
// and subagent_id share this test and so agree on which calls are sub-agent calls.
bool names_subagent_tool(std::string_view name) {
  std::string lowered = text::lower_unicode(name);
  return lowered.find("agent") != std::string::npos || lowered.find("task") != std::string::npos;
}

// A JSON number as a double, or a JSON text read as a decimal float.
std::optional<double> float_of(const JsonValue& value) {
  if (const JsonNumber* n = value.as_number()) return n->as_double();
  if (value.is_string()) return source_json::float_literal(text::trim(text_of(value)));
  return std::nullopt;
}

// The bubble's time in epoch milliseconds.
std::int64_t bubble_time(const JsonObject& bubble, std::int64_t fallback) {
  // The creation text wins when it parses; otherwise the timing keys are tried in order, and then
  // the fallback.
  if (const std::string* created = member(bubble, "createdAt").as_string()) {
    if (auto parsed = session::parse_timestamp(*created)) return session::epoch_millis(*parsed);
  }
  const JsonValue& timing = member(bubble, "timingInfo");
  for (std::string_view key : {"clientRpcSendTime", "clientSettleTime", "clientEndTime"}) {
    const JsonValue& value = member(timing, key);
    auto seconds = float_of(value);
    // The stored value is in milliseconds and the check takes seconds: 1700000000000 is tested as
    // 1700000000. A value that fails the check is passed over for the next key, while one that
    // passes is returned in its stored milliseconds.
    if (seconds && session::epoch_seconds(*seconds / 1000)) {
      return source_json::integer_or(value, 0);
    }
  }
  return fallback;
}

// The bubble's message text, when it has one.
std::optional<std::string> bubble_text(const JsonObject& bubble, bool assistant) {
  // The order differs by role. An assistant bubble prefers its text, then code blocks, then its
  // thinking; any other bubble prefers code blocks even when it also has a text. The loose keys at
  // the end serve both.
  if (assistant) {
    std::string text = trimmed(member(bubble, "text"));
    if (!text.empty()) return text;
  }
  if (const JsonArray* blocks = member(bubble, "codeBlocks").as_array()) {
    std::string joined;
    bool any = false;
    for (const JsonValue& block : *blocks) {
      std::string content = trimmed(member(block, "content"));
      // Blank blocks are skipped before the separator is added, so "a", "" and "b" join as "a",
      // one empty line, "b".
      if (content.empty()) continue;
      if (any) joined += "\n\n";
      joined += content;
      any = true;
    }
    if (any) return joined;
  }
  if (assistant) {
    std::string thinking = trimmed(member(member(bubble, "thinking"), "text"));
    if (!thinking.empty()) return thinking;
  }
  for (std::string_view key :
       {"text", "content", "finalText", "message", "markdown", "textDescription"}) {
    std::string text = trimmed(member(bubble, key));
    if (!text.empty()) return text;
  }
  return std::nullopt;
}

// A blank plan gives no part at all. Otherwise the output is the rejection text, if there is one,
// and the status comes from the option selected in the plan's review.
std::optional<Part> plan_part(const JsonValue& tool, std::int64_t time) {
  std::string plan = trimmed(member(tool_input(tool), "plan"));
  if (plan.empty()) return std::nullopt;
  JsonValue result;
  if (auto object = source_json::json_object(member(tool, "result"))) result = std::move(*object);
  const JsonValue& rejected = member(result, "rejected");
  JsonValue output;
  // An empty object or list under "rejected" counts as no rejection, so the output stays null
  // instead of becoming the text of an empty container.
  bool empty_container = (rejected.as_object() && rejected.as_object()->empty()) ||
                         (rejected.as_array() && rejected.as_array()->empty());
  if (!rejected.is_null() && !empty_container) output = JsonValue(value_text(rejected));
  const JsonValue& option =
      member(member(member(tool, "additionalData"), "reviewData"), "selectedOption");
  std::string selected = text::lower_unicode(text::trim(source_json::string(option)));
  static constexpr std::array<std::string_view, 4> kApproved = {"accept", "approve", "accepted",
                                                                "approved"};
  // Only the four listed words mean success, after trimming and lowering: " Accepted " passes,
  // while a missing or unknown option gives "fail".
  bool approved = std::find(kApproved.begin(), kApproved.end(), selected) != kApproved.end();
  return Part::plan(
      PlanPart{std::move(plan), std::move(output), approved ? "success" : "fail", time});
}

// Sets `key` unless it is set already (a key set again keeps its first place).
void set(JsonObject& object, std::string_view key, JsonValue value) {
  object.insert(std::string(key), std::move(value));
}

// Collects status, arguments, output and error into one state object. A sub-agent call also gets a
// prompt and type, and once its composer id is known, values from the finished sub-agent message
// replace those read from the arguments.
Part tool_part(const JsonValue& tool, const std::string& name, std::int64_t time,
               const std::optional<Message>& subagent) {
  JsonValue input = tool_input(tool);
  JsonObject state;
  const JsonValue& additional = member(tool, "additionalData");
  // The status under "additionalData" wins when it is truthy; otherwise the tool's own is used,
  // which may be null.
  const JsonValue& status_holder =
      source_json::truthy(member(additional, "status")) ? additional : tool;
  const JsonValue& status = member(status_holder, "status");
  set(state, "status", status.is_null() ? JsonValue() : JsonValue(source_json::string(status)));
  set(state, "arguments", input);
  const JsonValue& result = member(tool, "result");
  set(state, "output", result);
  if (result.is_object()) {
    // Takes the first truthy value of "error", "message" and "stderr". The last is taken whatever
    // it holds, so an empty "stderr" is still stored as the error, and only null leaves the key
    // out.
    const JsonValue* error = &member(result, "error");
    if (!source_json::truthy(*error)) {
      error = &member(result, "message");
      if (!source_json::truthy(*error)) error = &member(result, "stderr");
    }
    if (!error->is_null()) set(state, "error", *error);
  }
  bool subagent_call = names_subagent_tool(name);
  std::optional<std::string> subagent_ref;
  if (subagent_call) {
    std::string prompt = trimmed(member(input, "prompt"));
    if (prompt.empty()) prompt = trimmed(member(input, "description"));
    // With neither prompt nor description, the whole input stands in: a text as it is, anything
    // else as indented JSON.
    if (prompt.empty()) {
      prompt = input.is_string() ? *input.as_string() : source_json::pretty_json(input);
    }
    set(state, "prompt", JsonValue(std::move(prompt)));
    std::string type = trimmed(member(input, "subagentType"));
    if (!type.empty()) set(state, "subagent_type", JsonValue(std::move(type)));
    subagent_ref = subagent_id(tool);
    if (subagent_ref) {
      if (subagent) {
        if (subagent->model && source_json::truthy(*subagent->model)) {
          state["model"] = *subagent->model;
        }
        if (const JsonValue* from_subagent = subagent->extra.find("subagent_type")) {
          state["subagent_type"] = *from_subagent;
        }
      }
      // Replaces the result stored above with null; the id set next leads to the sub-agent
      // composer instead. A sub-agent call without an id keeps its result.
      state["output"] = JsonValue();
      state["subagent_id"] = JsonValue(*subagent_ref);
    }
  }
  std::string_view call_key =
      source_json::truthy(member(tool, "toolCallId")) ? "toolCallId" : "callId";
  std::string call_id(text_of(member(tool, call_key)));
  std::optional<std::string> subagent_type;
  // Read back from the state so that the part and its state agree after the sub-agent's value has
  // replaced the one from the arguments. It must happen before the state is moved into the part
  // below.
  if (const JsonValue* type = state.find("subagent_type"); type && type->is_string()) {
    subagent_type = *type->as_string();
  }
  Part part = Part::tool(subagent_call ? "subagent" : name, std::move(call_id),
                         JsonValue(std::move(state)), time);
  ToolPart* payload = part.as_tool();
  // The part of a sub-agent call is named "subagent", so the title is where the tool's real name
  // is kept.
  payload->title = name;
  if (subagent_ref) {
    payload->subagent_id = std::move(subagent_ref);
    payload->subagent_type = std::move(subagent_type);
  }
  return part;
}

// A list of one part, moved in (a braced list would copy it).
std::vector<Part> one_part(Part part) {
  std::vector<Part> parts;
  parts.push_back(std::move(part));
  return parts;
}

// Looks for the message this call belongs to, on the bubble first, then on the tool, then in its
// additional data. Blank candidates are passed over, so an empty "parentMessageId" does not hide a
// filled "parentBubbleId".
std::optional<std::string> parent_id(const JsonObject& bubble, const JsonValue& tool) {
  const JsonValue& additional = member(tool, "additionalData");
  const std::array<const JsonValue*, 8> candidates = {&member(bubble, "parentMessageId"),
                                                      &member(bubble, "parentBubbleId"),
                                                      &member(tool, "parentMessageId"),
                                                      &member(tool, "parentBubbleId"),
                                                      &member(tool, "messageId"),
                                                      &member(additional, "parentMessageId"),
                                                      &member(additional, "parentBubbleId"),
                                                      &member(additional, "messageId")};
  for (const JsonValue* candidate : candidates) {
    std::string id = trimmed(*candidate);
    if (!id.empty()) return id;
  }
  return std::nullopt;
}

// Scalars of value_text: JSON, numbers as their text.
const auto append_value_scalar = json::scalars(
    json::Words{}, [](std::string& out, const JsonNumber& n) { out += n.text(); },
    [](std::string& out, std::string_view text, std::size_t) { json::append_string(out, text); });

constexpr json::Layout kValueLayout{", ", ": ", false};

}  // namespace

std::optional<std::string> subagent_id(const JsonValue& tool) {
  // A tool whose name fails the sub-agent test has no id, even if its data holds one.
  if (!names_subagent_tool(text_of(member(tool, "name")))) return std::nullopt;
  std::string composer = trimmed(member(member(tool, "additionalData"), "subagentComposerId"));
  if (!composer.empty()) return composer;
  JsonValue result;
  if (auto object = source_json::json_object(member(tool, "result"))) result = std::move(*object);
  // The composer id in the additional data was blank, so the result is searched under either
  // spelling of the key.
  std::string_view key = source_json::truthy(member(result, "agentId")) ? "agentId" : "agent_id";
  std::string id = trimmed(member(result, key));
  if (!id.empty()) return id;
  return std::nullopt;
}

Message new_message(std::string id, std::string_view role, const std::optional<std::string>& model,
                    std::int64_t time_created, JsonNumber input, JsonNumber output,
                    std::vector<Part> parts) {
  Message message = Message::make(std::move(id), role, time_created, std::move(parts));
  message.agent = "cursor";
  if (model) message.model = JsonValue(*model);
  // Inserted one by one: an initializer list would copy both numbers.
  message.tokens.reserve(2);
  message.tokens.insert("input", JsonValue(std::move(input)));
  message.tokens.insert("output", JsonValue(std::move(output)));
  return message;
}

JsonValue tool_input(const JsonValue& tool) {
  const JsonValue& params = member(tool, "params");
  // Only a missing or null "params" gives way to "rawArgs"; an empty object counts as the
  // arguments.
  const JsonValue& value = params.is_null() ? member(tool, "rawArgs") : params;
  if (const std::string* text = value.as_string()) {
    auto parsed = source_json::from_slice(*text);
    if (parsed) return std::move(*parsed);
    return JsonValue(JsonObject{{"_raw", JsonValue(*text)}});
  }
  return value;
}

std::string value_text(const JsonValue& value) {
  std::string out;
  json::append_tree(out, value, kValueLayout, 0, append_value_scalar, json::append_string);
  return out;
}

void bubble_message(ComposerReading& reading, const std::string& bubble_id,
                    const std::optional<JsonObject>& value,
                    const std::optional<Message>& subagent) {
  const std::int64_t fallback_time = session::epoch_millis(reading.session.created);
  // A bubble without a usable value still leaves a visible placeholder at the session's creation
  // time. The early return means it adds no tokens and is not indexed, so a tool call that names
  // it as parent gets a message of its own.
  if (!value || value->empty()) {
    Message message = Message::make(bubble_id, "assistant", fallback_time,
                                    {Part::text("[corrupted message]", fallback_time)});
    message.agent = "cursor";
    reading.messages.push_back(std::move(message));
    return;
  }
  const JsonObject& bubble = *value;
  const JsonValue& tool = member(bubble, "toolFormerData");

  const JsonNumber* type = member(bubble, "type").as_number();
  // Type 2 is the assistant; any other number, and a missing or mistyped type, is treated as the
  // user.
  const bool assistant = type && type->as_double() == 2.0;
  const std::string_view role = assistant ? "assistant" : "user";
  const std::int64_t time = bubble_time(bubble, fallback_time);

  std::optional<std::string> model;
  std::string named = trimmed(member(member(bubble, "modelInfo"), "modelName"));
  if (!named.empty()) {
    // Only a user bubble changes the model that later bubbles inherit. If a user bubble names A
    // and an assistant bubble names B, that reply gets B, but the next bubble without a name gets
    // A again. The copy must come before the name is moved away.
    if (!assistant) reading.current_model = named;
    model = std::move(named);
  } else {
    model = reading.current_model;
  }

  JsonNumber input;
  JsonNumber output;
  // The first source that is an object is used alone, even if its counts are missing; the sources
  // are never added together. A "tokenCount" with 120 input and 30 output tokens adds exactly
  // those to the totals, whatever "usage" says.
  if (const JsonValue& count = member(bubble, "tokenCount"); count.is_object()) {
    input = source_json::integer_number(member(count, "inputTokens"));
    output = source_json::integer_number(member(count, "outputTokens"));
  } else if (const JsonValue& usage = member(bubble, "usage"); usage.is_object()) {
    input = source_json::integer_number(member(usage, "input_tokens"));
    output = source_json::integer_number(member(usage, "output_tokens"));
  } else {
    input = source_json::integer_number(
        member(member(bubble, "contextWindowStatusAtCreation"), "tokensUsed"));
  }
  // Counted before it is known whether the bubble yields a message, so a bubble with only a tool
  // call, or with nothing to show, still adds to the totals.
  source_json::add_integer(reading.stats.total_input_tokens, JsonValue(input));
  source_json::add_integer(reading.stats.total_output_tokens, JsonValue(output));

  std::optional<std::string> text = bubble_text(bubble, assistant);

  const JsonValue& tool_name = member(tool, "name");
  std::optional<Part> plan;
  std::optional<Part> tool_call;
  if (const std::string* name = tool_name.as_string()) {
    // A plan call is never turned into a tool part, so at most one of plan and tool_call is set.
    // With a blank plan neither is.
    if (*name == "create_plan") {
      plan = plan_part(tool, time);
    } else if (!name->empty()) {
      tool_call = tool_part(tool, *name, time, subagent);
    }
  }

  if (text) {
    std::vector<Part> parts;
    parts.push_back(Part::text(std::move(*text), time));
    if (plan) parts.push_back(std::move(*plan));
    reading.messages.push_back(
        new_message(bubble_id, role, model, time, input, output, std::move(parts)));
    // Stores a position and not a pointer, because the vector may move its messages as it grows.
    // Positions stay right as long as messages are only appended.
    reading.message_index[bubble_id] = reading.messages.size() - 1;
  }
  if (tool_call) {
    auto parent = parent_id(bubble, tool);
    // The bubble's own text message is indexed above, so a parent id equal to this bubble's id
    // finds it. A parent that has not been converted yet is not found.
    auto found = parent ? reading.message_index.find(*parent) : reading.message_index.end();
    if (found != reading.message_index.end()) {
      reading.messages[found->second].parts.push_back(std::move(*tool_call));
    } else {
      // Without a known parent the call becomes its own message: bubble "b7" gives "b7:tool". It
      // does not take the bubble's token counts, which appear on the text message if there is one,
      // and it is not indexed.
      Message message = new_message(bubble_id + ":tool", "tool", model, time, JsonNumber(),
                                    JsonNumber(), one_part(std::move(*tool_call)));
      message.mode = "tool";
      reading.messages.push_back(std::move(message));
    }
  }
  // A plan without text becomes an assistant message whatever the bubble's role, and carries the
  // bubble's tokens because no text message did.
  if (!text && plan) {
    reading.messages.push_back(new_message(bubble_id, "assistant", model, time, input, output,
                                           one_part(std::move(*plan))));
  } else if (subagent) {
    // Appended last, so the sub-agent's message follows the call that started it. It is copied
    // because the caller keeps its own.
    reading.messages.push_back(*subagent);
  }
}

}  // namespace quarlo::providers::cursor::conversion
