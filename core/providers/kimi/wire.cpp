/*
 * Turns the event records of wire.jsonl into messages and extracts token figures from both
 * transcript files. read_messages feeds the records in file order to convert_record, which picks a
 * handler by message type; the handlers share one WireState holding the messages so far, the open
 * assistant message, and the calls still awaiting arguments or results. Order matters, since a
 * fragment carries no call id and belongs to the call begun last. The two usage functions are
 * separate passes that keep no such state.
 */
#include "core/providers/kimi/wire.hpp"

#include "core/providers/jsonl.hpp"
#include "core/providers/kimi/conversion.hpp"
#include "core/providers/records.hpp"
#include "core/session/timestamp.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/numbers.hpp"
#include "core/source_json/reader.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::kimi::wire {
namespace {

using records::member_text;

// Epoch milliseconds of the record's "timestamp" (seconds), 0 when unusable.
std::int64_t record_time(const JsonObject& record) {
  // Only a JSON number is taken. A fraction survives: 1700000000.25 becomes 1700000000250. A value
  // that epoch_seconds cannot represent also ends as 0.
  const JsonValue* value = record.find("timestamp");
  const JsonNumber* number = value != nullptr ? value->as_number() : nullptr;
  std::optional<double> seconds = number != nullptr ? number->as_double() : std::nullopt;
  if (!seconds) return 0;
  auto time = session::epoch_seconds(*seconds);
  return time ? session::epoch_millis(*time) : 0;
}

// Only the first item of user_input is used. Blank or unusable input adds no message but still
// ends the assistant's turn.
void turn_begin(WireState& state, const JsonValue& payload, std::string id, std::int64_t time) {
  const JsonValue* input = payload.get("user_input");
  const JsonArray* items = input != nullptr ? input->as_array() : nullptr;
  if (items != nullptr && !items->empty() && (*items)[0].is_object()) {
    std::string text = member_text(&(*items)[0], "text");
    if (!text::is_blank(text)) {
      std::vector<Part> parts;
      parts.push_back(Part::text(std::move(text), time));
      state.messages.push_back(Message::make(std::move(id), "user", time, std::move(parts)));
    }
  }
  // The next assistant record must open a new message, and a stray fragment must not extend a call
  // of the previous turn. The calls map is kept, so a late result can still find its call.
  state.open = false;
  state.pending_call.reset();
}

void content_part(WireState& state, const JsonValue& payload, const std::string& id,
                  std::int64_t time) {
  // Done before the part is checked, so even a blank or unsupported part opens the message and
  // gives it its id. If nothing follows, read_messages removes it.
  std::size_t index = current_assistant(state, id);
  auto type = payload.get_string("type");
  // An absent type is unequal to both names and leaves here too, so the dereference below has a
  // value.
  if (type != "think" && type != "text") return;
  std::string text = member_text(&payload, *type);
  if (text::is_blank(text)) return;
  state.messages[index].parts.push_back(type == "think" ? Part::reasoning(std::move(text), time)
                                                        : Part::text(std::move(text), time));
}

void tool_call(WireState& state, const JsonValue& payload, const std::string& id,
               std::int64_t time) {
  const JsonValue* function = payload.get("function");
  std::string name(text::trim(member_text(function, "name")));
  std::string call_id(text::trim(member_text(&payload, "id")));
  if (name == "SetTodoList" && !call_id.empty()) {
    state.ignored_calls.insert(call_id);
    // Makes the fragments that follow belong to this hidden call, where tool_call_part drops them.
    // Otherwise they would be appended to the call before it.
    state.pending_call = call_id;
    return;
  }
  std::size_t index = current_assistant(state, id);
  if (name.empty() || function == nullptr || !function->is_object() || call_id.empty()) return;
  const JsonValue* raw = function->get("arguments");
  JsonValue arguments = parse_arguments(raw != nullptr ? *raw : JsonValue());
  // Arguments still a string after parsing are incomplete, such as '{"comm', and seed the buffer
  // for later fragments.
  if (raw != nullptr && raw->is_string() && arguments.is_string()) {
    state.argument_buffers[call_id] = *raw->as_string();
  }
  Message& message = state.messages[index];
  // The part is not added yet, so parts.size() is the index it is about to get. Indices are stored
  // because growing vectors would invalidate pointers.
  state.calls[call_id] = {index, message.parts.size()};
  message.parts.push_back(tool_part(std::move(name), call_id, std::move(arguments), time));
  message.mode = "tool";
  state.pending_call = call_id;
}

void tool_call_part(WireState& state, const JsonValue& payload) {
  if (!state.pending_call || state.ignored_calls.contains(*state.pending_call)) return;
  auto entry = state.calls.find(*state.pending_call);
  if (entry == state.calls.end()) return;
  std::string& buffer = state.argument_buffers[*state.pending_call];
  buffer += source_json::field(payload, "arguments_part");
  // Tried after each fragment. Until the joined text parses, the part keeps the arguments
  // tool_call gave it.
  auto parsed = source_json::from_slice(buffer);
  if (!parsed) return;
  Part& part = state.messages[entry->second.message].parts[entry->second.part];
  ToolPart* tool = part.as_tool();
  if (tool == nullptr) return;
  tool->state.insert("arguments", std::move(*parsed));
  state.argument_buffers.erase(*state.pending_call);
}

Status tool_result(WireState& state, const JsonValue& payload, std::string id) {
  std::string call_id(text::trim(source_json::field(payload, "tool_call_id")));
  if (state.ignored_calls.contains(call_id)) return {};
  const JsonValue* value = payload.get("return_value");
  std::vector<Part> parts;
  // A null or blank value leaves parts empty, but the result is still passed on to be matched with
  // its call.
  if (value != nullptr && !value->is_null()) {
    std::string text = value->is_array() || value->is_object() ? source_json::pretty_json(*value)
                                                               : source_json::string(*value);
    if (!text::is_blank(text)) parts.push_back(Part::text(std::move(text), 0));
  }
  return records::file_tool_result(state.messages, state.calls, call_id, std::move(parts),
                                   std::move(id));
}

}  // namespace

// Returns the index of the open assistant message, creating one if needed. A new message takes the
// id of the record that opened it and time 0; only its parts carry record times.
std::size_t current_assistant(WireState& state, const std::string& id) {
  if (state.open) return state.current;
  Message message = Message::make(id, "assistant", 0, {});
  message.agent = "kimi";
  state.messages.push_back(std::move(message));
  state.open = true;
  state.current = state.messages.size() - 1;
  return state.current;
}

Status convert_record(WireState& state, std::uint64_t line, const JsonObject& record) {
  const JsonValue* message = record.find("message");
  const JsonValue* payload = message != nullptr ? message->get("payload") : nullptr;
  // A record without an object payload is skipped as a success, so it does not stop the file.
  if (payload == nullptr || !payload->is_object()) return {};
  std::int64_t time = record_time(record);
  std::string id = "wire-" + std::to_string(line);
  auto type = message->get_string("type").value_or("");
  // At most one of these comparisons holds, so moving id here cannot affect a later handler.
  if (type == "TurnBegin") turn_begin(state, *payload, std::move(id), time);
  if (type == "ContentPart") content_part(state, *payload, id, time);
  if (type == "ToolCall") tool_call(state, *payload, id, time);
  if (type == "ToolCallPart") tool_call_part(state, *payload);
  if (type == "ToolResult") return tool_result(state, *payload, std::move(id));
  return {};
}

Result<std::vector<Message>> read_messages(const std::filesystem::path& path,
                                           const WarningSink& sink) {
  WireState state;
  Status status = jsonl::for_each_record(path, sink, [&](JsonObject& record, std::uint64_t line) {
    return convert_record(state, line, record);
  });
  if (!status) return fail(status.error());
  // Has to wait until the last record: calls and current hold positions in this vector, which
  // removing a message would shift.
  std::erase_if(state.messages, [](const Message& m) { return m.parts.empty(); });
  return std::move(state.messages);
}

}  // namespace quarlo::providers::kimi::wire

namespace quarlo::providers::kimi {

// Adds to whatever the totals already hold, without resetting them. Figures added before a failure
// stay in stats.
Status sum_wire_usage(const std::filesystem::path& path, const WarningSink& sink, Stats& stats) {
  return jsonl::for_each_record(path, sink, [&](JsonObject& record, std::uint64_t) {
    const JsonValue* message = record.find("message");
    const JsonValue* usage = message != nullptr ? message->get("usage") : nullptr;
    auto add = [&](JsonNumber& total, std::string_view key) {
      const JsonValue* value = usage != nullptr ? usage->get(key) : nullptr;
      source_json::add_integer(total, value != nullptr ? *value : JsonValue());
    };
    add(stats.total_input_tokens, "input_tokens");
    add(stats.total_output_tokens, "output_tokens");
    return Status{};
  });
}

// Each matching record overwrites the total, so the last one wins: 12.9 followed by 40 leaves 40.
// Without a match total is left as the caller set it.
Status last_usage_total(const std::filesystem::path& path, const WarningSink& sink,
                        JsonNumber& total) {
  return jsonl::for_each_record(path, sink, [&](JsonObject& record, std::uint64_t) {
    const JsonValue* role = record.find("role");
    const JsonValue* count = record.find("token_count");
    if (role == nullptr || role->as_string() == nullptr || *role->as_string() != "_usage" ||
        count == nullptr || !count->is_number()) {
      return Status{};
    }
    total = source_json::integer_number(*count);
    return Status{};
  });
}

}  // namespace quarlo::providers::kimi
