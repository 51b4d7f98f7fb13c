/*
 * Turns the JSON-lines records of one session into a list of messages plus token totals.
 * read_messages walks the records in file order and hands each to convert_record, which filters by
 * type and passes it to the user, assistant or bare tool-result path. A ConversionState carries
 * what later records depend on: the open merge targets, the position of each tool call, and the
 * calls made by each assistant record. Order matters, because a result can be filed only under a
 * call that was already indexed, and a user record closes the assistant turn before it. Messages
 * are referred to by index, not pointer, since the vector grows while records arrive.
 */
#include "core/providers/claude/conversion.hpp"

#include <fmt/format.h>

#include <utility>

#include "core/providers/jsonl.hpp"
#include "core/providers/records.hpp"
#include "core/session/timestamp.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/numbers.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::claude::conversion {
namespace {

using records::member;
using records::member_text;

using quarlo::text::is_blank;

// The record's "timestamp" as epoch milliseconds; 0 when missing or unreadable.
std::int64_t record_time(const JsonObject& record) {
  const JsonValue* stamp = record.find("timestamp");
  if (stamp == nullptr || !stamp->is_string()) return 0;
  auto parsed = Timestamp::from_str(*stamp->as_string());
  if (!parsed) return 0;
  return session::epoch_millis(*parsed);
}

// The "type" text of a value, or none.
std::optional<std::string_view> type_of(const JsonValue& value) {
  if (const JsonObject* object = value.as_object()) {
    if (const JsonValue* type = object->find("type"); type != nullptr && type->is_string()) {
      return *type->as_string();
    }
  }
  return std::nullopt;
}

Message assistant_message(std::string id, std::int64_t time, Part part) {
  std::vector<Part> parts;
  parts.push_back(std::move(part));
  Message message = Message::make(std::move(id), "assistant", time, std::move(parts));
  message.agent = "claude";
  return message;
}

// The further state filed with every result of a user record: "status" from
// toolUseResult.success and "meta" {"commandName"} when that is truthy.
JsonObject further_state(const JsonObject& record) {
  JsonObject state;
  const JsonValue& side = member(record, "toolUseResult");
  // A "success" that is not a boolean leaves "status" unset, which lets convert_user fill in
  // "completed" later.
  if (const JsonValue* success = side.get("success"); success != nullptr && success->is_bool()) {
    state.insert("status", JsonValue(*success->as_bool() ? "success" : "error"));
  }
  if (const JsonValue* command = side.get("commandName");
      command != nullptr && source_json::truthy(*command)) {
    state.insert("meta", JsonValue(JsonObject{{"commandName", *command}}));
  }
  return state;
}

// Makes two passes over a content array: the first collects the text blocks, the second files the
// tool results. The user message is pushed last, so a result that needs its own message comes
// before the text of the same record.
Status convert_user(ConversionState& state, const JsonObject& record, const JsonObject& message,
                    const std::string& id, std::int64_t time) {
  static const JsonValue kEmptyText("");
  const JsonValue* found = message.find("content");
  const JsonValue& content = found != nullptr ? *found : kEmptyText;
  std::vector<Part> text_parts;
  if (content.is_string()) {
    text_parts = result_parts(content, time);
    // A blank string adds no message and returns before the resets at the end, so the assistant
    // turn stays open across it.
    if (text_parts.empty()) return {};
  } else if (const JsonArray* blocks = content.as_array()) {
    for (const JsonValue& block : *blocks) {
      if (auto part = block_part(block, time)) text_parts.push_back(std::move(*part));
    }
    const JsonObject further = further_state(record);
    for (const JsonValue& block : *blocks) {
      // type_of gives a value only for objects, so a match here means as_object() below is not
      // null.
      if (type_of(block) != "tool_result") continue;
      std::string call_id(quarlo::text::trim(member_text(*block.as_object(), "tool_use_id")));
      // A result without an id is matched through the assistant record it names, but only when
      // that record has exactly one indexed call. With two calls the choice would be ambiguous, so
      // the id stays empty and the result becomes a message of its own.
      if (call_id.empty()) {
        std::string source(quarlo::text::trim(member_text(record, "sourceToolAssistantUUID")));
        auto calls = state.calls_by_uuid.find(source);
        if (calls != state.calls_by_uuid.end() && calls->second.size() == 1) {
          call_id = calls->second.front();
        }
      }
      if (state.skipped_calls.contains(call_id)) continue;
      std::vector<Part> parts = result_parts(member(*block.as_object(), "content"), time);
      auto attached = session::attach_tool_result(state.messages, state.positions_by_call, call_id,
                                                  parts, further);
      if (!attached) return std::unexpected(attached.error());
      // A null pointer in a successful result means no tool part took the result, and control
      // falls through to a separate tool message.
      if (ToolPart* tool = *attached) {
        // A status already in the tool's state wins. The default is added only when the result had
        // some non-blank text.
        if (!parts.empty() && !tool->state.contains("status")) {
          tool->state.insert("status", JsonValue("completed"));
        }
        continue;
      }
      std::optional<std::string> answered;
      if (!call_id.empty()) answered = call_id;
      push_tool_message(state, id, time, std::move(parts), std::move(answered));
    }
  }
  if (!text_parts.empty()) {
    state.messages.push_back(Message::make(id, "user", time, std::move(text_parts)));
  }
  // Ends the assistant turn: the next tool call with no new text before it opens its own message
  // instead of joining text from before this record.
  state.last_message.reset();
  state.text_message.reset();
  return {};
}

void convert_assistant(ConversionState& state, const JsonObject& message, const std::string& id,
                       std::int64_t time) {
  const JsonArray* blocks = member(message, "content").as_array();
  if (blocks == nullptr) return;
  std::vector<std::string> calls;
  for (const JsonValue& block : *blocks) {
    const auto type = type_of(block);
    if (!type) continue;
    const JsonObject& fields = *block.as_object();
    if (*type == "text" || *type == "thinking") {
      const bool thinking = *type == "thinking";
      std::string text = member_text(fields, thinking ? "thinking" : "text");
      if (is_blank(text)) continue;
      Part part =
          thinking ? Part::reasoning(std::move(text), time) : Part::text(std::move(text), time);
      std::vector<Part> offered;
      offered.push_back(std::move(part));
      // An empty return means the part was not merged. It is then moved out of `offered` into a
      // new message, so this relies on append_parts leaving `offered` intact when it declines.
      auto target = session::append_parts(state.messages, state.last_message, offered, thinking);
      if (!target) {
        state.messages.push_back(assistant_message(id, time, std::move(offered.front())));
        target = state.messages.size() - 1;
      }
      apply_model_usage(state.messages[*target], message);
      state.last_message = target;
      // Thinking moves only last_message. If text sits in message 3 and later thinking opens
      // message 4, a following tool call still goes into message 3.
      if (!thinking) state.text_message = target;
      continue;
    }
    if (*type != "tool_use") continue;
    std::string name = member_text(fields, "name");
    std::string raw_id = member_text(fields, "id");
    std::string call_id(quarlo::text::trim(raw_id));
    // Such a call leaves no part, and its id is remembered so that convert_user drops the result
    // too. With a blank id no result could be recognised, so the call is kept like any other.
    if (quarlo::text::trim(name) == "TodoWrite" && !call_id.empty()) {
      state.skipped_calls.insert(std::move(call_id));
      continue;
    }
    const JsonValue* input = fields.find("input");
    ToolPart tool;
    // The title copies the name, so it must be built before the name is moved on the next line.
    tool.title = "Tool: " + name;
    tool.tool = std::move(name);
    // The part keeps the id as written, while the index uses the trimmed one. convert_user trims
    // as well, so " a1 " here and "a1" in the result still meet.
    tool.call_id = std::move(raw_id);
    tool.state.insert("input", input != nullptr ? *input : JsonValue(JsonObject{}));
    tool.state.insert("output", JsonValue());
    tool.time_created = time;
    std::size_t target = 0;
    if (state.text_message) {
      target = *state.text_message;
      state.messages[target].parts.push_back(Part::tool(std::move(tool)));
    } else {
      // text_message stays unset here, so two calls in a row without preceding text give two
      // separate messages.
      Message opened = assistant_message(id, time, Part::tool(std::move(tool)));
      opened.mode = "tool";
      state.messages.push_back(std::move(opened));
      target = state.messages.size() - 1;
    }
    apply_model_usage(state.messages[target], message);
    state.last_message = target;
    if (!call_id.empty()) {
      // The tool part was just appended, so it is the last one: a call added to message 2 after a
      // single text part is stored as {2, 1}. A repeated id overwrites the entry, and later
      // results go to the newest call.
      state.positions_by_call[call_id] = {target, state.messages[target].parts.size() - 1};
      calls.push_back(std::move(call_id));
    }
  }
  if (!calls.empty()) state.calls_by_uuid[id] = std::move(calls);
}

}  // namespace

Status convert_record(ConversionState& state, const JsonObject& record) {
  // Only the boolean true counts; a "isMeta" of any other kind does not skip the record.
  if (const JsonValue* meta = record.find("isMeta");
      meta != nullptr && meta->is_bool() && *meta->as_bool()) {
    return {};
  }
  const JsonValue* type_value = record.find("type");
  if (type_value == nullptr || !type_value->is_string()) return {};
  const std::string& type = *type_value->as_string();
  if (type != "user" && type != "assistant" && type != "tool_result") return {};

  static const JsonObject kEmpty;
  const JsonObject* message = &kEmpty;
  // A missing "message" is treated as an empty object, but one that is present and null fails like
  // any other non-object.
  if (const JsonValue* found = record.find("message")) {
    message = found->as_object();
    if (message == nullptr) {
      // The text follows the form of Python's AttributeError and reaches the user through the
      // warning raised in read_messages.
      return fail(
          fmt::format("'{}' object has no attribute 'get'", source_json::type_name(*found)));
    }
  }
  const std::int64_t time = record_time(record);
  const std::string id = member_text(record, "uuid");

  if (type == "user") return convert_user(state, record, *message, id, time);
  if (type == "assistant") {
    convert_assistant(state, *message, id, time);
    return {};
  }
  // Records of this type are not matched to a call, so the result stands alone. The turn ends even
  // when there is no text to push.
  push_tool_message(state, id, time, result_parts(member(*message, "content"), time), std::nullopt);
  state.last_message.reset();
  state.text_message.reset();
  return {};
}

std::vector<Part> result_parts(const JsonValue& value, std::int64_t time) {
  std::vector<std::string> texts;
  if (value.is_null()) return {};
  if (const JsonArray* items = value.as_array()) {
    for (const JsonValue& item : *items) {
      if (const std::string* text = item.as_string()) {
        texts.push_back(*text);
      } else if (const JsonObject* object = item.as_object()) {
        // The presence of "text" decides, not its content: {"text": " ", "content": "x"} yields
        // nothing, because the blank text is dropped below.
        if (const JsonValue* text = object->find("text")) {
          texts.push_back(source_json::string(*text));
        } else if (const JsonValue* content = object->find("content")) {
          texts.push_back(source_json::string(*content));
        } else {
          texts.emplace_back();
        }
      }
    }
  } else {
    // A lone object lands here and is displayed whole; its "text" field is looked up only when it
    // sits inside an array.
    texts.push_back(source_json::string(value));
  }
  std::vector<Part> parts;
  for (std::string& text : texts) {
    if (!is_blank(text)) parts.push_back(Part::text(std::move(text), time));
  }
  return parts;
}

std::optional<Part> block_part(const JsonValue& block, std::int64_t time) {
  std::string text;
  if (const std::string* plain = block.as_string()) {
    text = *plain;
  } else if (const JsonObject* object = block.as_object()) {
    // Tool results are left to the second pass in convert_user; returning text here would show
    // them twice.
    if (type_of(block) == "tool_result") return std::nullopt;
    text = member_text(*object, "text");
  } else {
    return std::nullopt;
  }
  if (is_blank(text)) return std::nullopt;
  return Part::text(std::move(text), time);
}

void apply_model_usage(Message& message, const JsonObject& reply) {
  if (const JsonValue* model = reply.find("model");
      model != nullptr && source_json::truthy(*model) &&
      (!message.model || !source_json::truthy(*message.model))) {
    message.model = *model;
  }
  // Usage is kept, not summed: if merged records report 5 and then 9 output tokens, the message
  // keeps 5. An empty usage object leaves the slot open for a later record.
  if (message.tokens.empty()) {
    if (const JsonValue* usage = reply.find("usage"); usage != nullptr && usage->is_object()) {
      message.tokens = *usage->as_object();
    }
  }
}

// Leaves the merge targets alone; callers clear them when the turn ends.
void push_tool_message(ConversionState& state, std::string id, std::int64_t time,
                       std::vector<Part> parts, std::optional<std::string> call_id) {
  records::push_tool_message(state.messages, std::move(id), time, std::move(parts),
                             std::move(call_id));
}

Result<SessionData> read_messages(const Session& session, Lang /*lang*/, const WarningSink& sink) {
  ConversionState state;
  Status walked =
      jsonl::for_each_record(session.path, sink, [&](JsonObject& record, std::uint64_t) -> Status {
        // The sink's own status is returned, so it decides whether a failed record is passed over
        // or stops the walk.
        if (Status converted = convert_record(state, record); !converted) {
          return sink(Warning::MessageConvertFailed{converted.error()->text()});
        }
        return {};
      });
  if (!walked) return std::unexpected(walked.error());

  // Totals are taken once per finished message, before the messages are moved into the payload.
  // Messages with 10 and 4 input tokens give 14.
  Stats stats;
  stats.message_count = state.messages.size();
  for (const Message& message : state.messages) {
    if (const JsonValue* input = message.tokens.find("input_tokens")) {
      source_json::add_integer(stats.total_input_tokens, *input);
    }
    if (const JsonValue* output = message.tokens.find("output_tokens")) {
      source_json::add_integer(stats.total_output_tokens, *output);
    }
  }
  SessionData data = session.payload(std::move(state.messages), std::move(stats));
  const JsonValue* cwd = session.metadata.get("cwd");
  data.directory = cwd != nullptr ? *cwd : JsonValue();
  return data;
}

}  // namespace quarlo::providers::claude::conversion
