/*
 * Turns the records of one rollout file into messages made of parts. read_messages passes each
 * record to convert_item, which picks a step function by payload type, and the steps build up one
 * shared ConversionState. Earlier messages, calls and plans are remembered there by index, so they
 * stay valid when the vectors grow. Records must come in file order, because an output looks up a
 * call already filed and a user's reply settles a plan already stored. After the last record a
 * plan that is still pending is settled, and the messages move into the result.
 */
#include "core/providers/codex/conversion.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/providers/codex/context.hpp"
#include "core/providers/codex/enrichment.hpp"
#include "core/providers/codex/patch.hpp"
#include "core/providers/jsonl.hpp"
#include "core/providers/records.hpp"
#include "core/session/timestamp.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/embedded.hpp"
#include "core/source_json/numbers.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::codex::conversion {
namespace {

// Stands in for a missing token count, so that add_integer can be given a reference in either
// case.
const JsonValue kNull;

using records::member;
using records::member_text;
using records::take_member;

// The display text of `value`, taking a text out of the record instead of
// copying it (the record is not read again).
std::string take_text(JsonValue& value) {
  // The moved-from string stays behind in the record, so checks on a text have to run before it is
  // taken.
  if (std::string* text = value.as_string()) return std::move(*text);
  return source_json::string(value);
}

// "unhashable type: 'list'" for a list or object used where a name is due.
std::optional<std::string_view> unhashable(const JsonValue& value) {
  // Scalars and null give nullopt, which means the value may go on to be compared as a name.
  if (value.is_array()) return "list";
  if (value.is_object()) return "dict";
  return std::nullopt;
}

Status unhashable_error(std::string_view type) {
  return fail("unhashable type: '" + std::string(type) + "'");
}

// What every message and part a record creates carries.
struct RecordStamp {
  // The timestamp's text as the record has it, untrimmed; empty when there is no timestamp.
  std::string id;
  // Epoch milliseconds; stays 0 when the timestamp is missing or does not parse.
  std::int64_t time = 0;
};

// Takes the timestamp out of the record, so it can run only once per record. Trimming serves the
// parse alone: "yesterday" gives the id "yesterday" and the time 0.
RecordStamp stamp_of(JsonObject& record) {
  RecordStamp stamp;
  if (JsonValue* timestamp = record.find("timestamp")) stamp.id = take_text(*timestamp);
  if (auto parsed = Timestamp::from_str(text::trim(stamp.id))) {
    stamp.time = session::epoch_millis(*parsed);
  }
  return stamp;
}

// Tries three things in turn: join the current message, recognise a repeat of the last message, or
// push a new one.
void add_assistant_parts(ConversionState& state, const RecordStamp& stamp, std::vector<Part> parts,
                         bool text_mode) {
  // The parts are passed without a move because the code below still needs them when this returns
  // false.
  if (session::append_parts(state.messages, state.current, parts, text_mode)) return;
  if (!text_mode && !state.messages.empty()) {
    // Role, time and parts must all match for the record to count as a repeat; then `current`
    // points at the message already there and no copy is pushed.
    const Message& last = state.messages.back();
    if (last.role == "assistant" && last.time_created == stamp.time && last.parts == parts) {
      state.current = state.messages.size() - 1;
      return;
    }
  }
  Message message = Message::make(stamp.id, "assistant", stamp.time, std::move(parts));
  message.agent = "codex";
  state.messages.push_back(std::move(message));
  state.current = state.messages.size() - 1;
}

// Files a call as a tool part and indexes its position by call id, which is how attach_output
// finds it later. The part goes into the last assistant message if one is open, otherwise into a
// message of its own.
void tool_call_step(ConversionState& state, JsonObject& payload, std::string_view type,
                    const RecordStamp& stamp, Lang lang) {
  std::string name = member_text(payload, "name");
  JsonValue input;
  if (type == "function_call") {
    if (name == "spawn_agent") name = "subagent";
    JsonValue* arguments = payload.find("arguments");
    // Missing arguments become an empty object, whereas a custom call without input ends up with
    // null.
    input = arguments != nullptr ? std::move(*arguments) : JsonValue(JsonObject{});
    // Arguments often arrive as JSON text. "[1]" becomes a list, while "not json" and "null" stay
    // the texts they were.
    if (std::optional<JsonValue> parsed = source_json::parsed_string(input)) {
      input = std::move(*parsed);
    }
  } else if (name == "apply_patch") {
    JsonValue* raw = payload.find("input");
    std::string patch_text;
    // A falsy input such as 0 leaves the text empty, so the parser reports an empty patch instead
    // of trying to read "0".
    if (raw != nullptr && source_json::truthy(*raw)) patch_text = take_text(*raw);
    input = patch::parse(std::move(patch_text), lang);
    name = "patch";
  } else {
    // A custom tool's input is kept as it is, even when its text happens to be JSON.
    input = take_member(payload, "input");
  }
  std::string call_id = member_text(payload, "call_id");
  // "apply_patch" can reach this point only from a function_call, since the custom form was
  // renamed above. The title must be built before `name` is moved away.
  std::string title = name == "apply_patch"    ? std::string("patch")
                      : name == "exec_command" ? std::string("bash")
                                               : name;

  ToolPart tool;
  tool.tool = std::move(name);
  tool.call_id = call_id;
  tool.title = std::move(title);
  tool.state.insert("arguments", std::move(input));
  tool.time_created = stamp.time;

  session::PartPosition position;
  if (state.last_assistant) {
    Message& target = state.messages[*state.last_assistant];
    // The size before the push is the index the new part will have.
    position = {*state.last_assistant, target.parts.size()};
    target.parts.push_back(Part::tool(std::move(tool)));
  } else {
    std::vector<Part> parts;
    parts.push_back(Part::tool(std::move(tool)));
    Message message =
        Message::make(std::to_string(stamp.time), "assistant", stamp.time, std::move(parts));
    message.mode = "tool";
    state.messages.push_back(std::move(message));
    // last_assistant stays unset, so a second call in a row gets its own message too.
    state.current = state.messages.size() - 1;
    position = {state.messages.size() - 1, 0};
  }
  // A call without an id is not indexed, so no output can be paired with it. A repeated id points
  // to the latest call.
  if (!call_id.empty()) state.calls[call_id] = position;
}

// The tool part that an output for `call_id` will be filed under, or null.
const ToolPart* indexed_tool(const ConversionState& state, const std::string& call_id) {
  if (call_id.empty()) return nullptr;
  const auto found = state.calls.find(call_id);
  if (found == state.calls.end()) return nullptr;
  const auto [message, part] = found->second;
  // Positions are plain indexes, so both are checked against the current sizes before use.
  if (message >= state.messages.size() || part >= state.messages[message].parts.size()) {
    return nullptr;
  }
  return state.messages[message].parts[part].as_tool();
}

// Adds an output to the call it answers, or stores it as a separate "tool" message when no call
// with that id is known.
Status attach_output(ConversionState& state, JsonObject& payload, const RecordStamp& stamp,
                     bool custom) {
  const std::string call_id = member_text(payload, "call_id");
  const ToolPart* target = indexed_tool(state, call_id);
  // The sub-agent rule reads the raw output again; any other output is taken
  // out of the record.
  const bool subagent = target != nullptr && target->tool == "subagent";
  const JsonValue output = subagent ? member(payload, "output") : JsonValue(nullptr);
  std::vector<Part> parts = enrichment::output_parts(
      subagent ? JsonValue(output) : take_member(payload, "output"), stamp.time, custom);
  // An output that yields no parts leaves the state unchanged.
  if (parts.empty()) return {};

  if (target == nullptr) {
    Message message = Message::make(stamp.id, "tool", stamp.time, std::move(parts));
    if (!call_id.empty()) message.tool_call_id = call_id;
    state.messages.push_back(std::move(message));
    return {};
  }
  // Only a sub-agent's part needs the output's JSON form again afterwards.
  JsonArray output_json;
  if (target->tool == "subagent") {
    // Has to happen before the parts are moved into attach_tool_result.
    for (const Part& part : parts) output_json.push_back(part.to_value());
  }
  auto attached = session::attach_tool_result(state.messages, state.calls, call_id,
                                              std::move(parts), std::nullopt);
  if (!attached) return std::unexpected(attached.error());
  // Success can still come with a null part, and then there is nothing to complete. For tools
  // other than a sub-agent, `output` is null and `output_json` empty here.
  if (*attached != nullptr) {
    enrichment::subagent_result(**attached, output, std::move(output_json), state.nicknames);
  }
  return {};
}

// Trims each text, skips blank ones and puts an empty line between the rest; parts of other kinds
// do not count.
std::string joined_text(const std::vector<Part>& parts) {
  std::string joined;
  for (const Part& part : parts) {
    if (part.kind() != Part::Kind::Text) continue;
    const std::string_view piece = text::trim(part.as_text()->text);
    if (piece.empty()) continue;
    if (!joined.empty()) joined += "\n\n";
    joined += piece;
  }
  return joined;
}

// An assistant message extends the running message and may leave a plan pending. Anything else
// either answers that plan or becomes a message that ends the assistant's run.
Status message_step(ConversionState& state, JsonObject& payload, const RecordStamp& stamp) {
  std::string role = payload.contains("role") ? member_text(payload, "role") : "unknown";
  // Decided before content_parts takes the texts out of the record.
  const bool injected =
      role == "user" && enrichment::is_injected_context(member(payload, "content"));
  auto parts = content_parts(payload, stamp.time, ContentMode::message);
  if (!parts) return std::unexpected(parts.error());
  // A message without usable items changes nothing: a pending plan keeps waiting and the open
  // message stays open.
  if (parts->empty()) return {};
  // With the role changed, injected context skips the plan and notification checks below, so it
  // cannot be taken for the user's answer.
  if (injected) role = "developer";
  if (role == "assistant") {
    // Must come before the new parts are added, because state.plan may be overwritten below and
    // the older plan could then no longer be reached.
    settle_plan(state, "fail", std::nullopt);
    add_assistant_parts(state, stamp, std::move(*parts), false);
    state.last_assistant = state.current;
    if (state.current) {
      const std::vector<Part>& held = state.messages[*state.current].parts;
      // Searches the whole message, since the new parts may have joined one that already held a
      // plan.
      const bool has_plan = std::any_of(held.begin(), held.end(),
                                        [](const Part& p) { return p.kind() == Part::Kind::Plan; });
      if (has_plan) {
        // Only a plan that ends the message awaits an answer: were text after
        // it armed, the user's next reply would settle nothing and be lost.
        state.plan_pending = held.back().kind() == Part::Kind::Plan;
        state.plan = {*state.current, held.size() - 1};
        // Tool calls after a plan must not land in the plan's message.
        state.last_assistant.reset();
      }
    }
    return {};
  }

  // Only a user's reply to a pending plan needs the joined text.
  if (state.plan_pending && role == "user") {
    std::string joined = joined_text(*parts);
    // A blank reply falls through: it is kept as a message and the plan goes on waiting.
    if (!joined.empty()) {
      if (text::trim_start(joined).starts_with("PLEASE IMPLEMENT THIS PLAN")) {
        settle_plan(state, "success", std::nullopt);
      } else {
        // Any other answer counts as a refusal, and its text is kept as the plan's output.
        settle_plan(state, "fail", std::move(joined));
      }
      // The reply now lives in the plan, so no message is pushed; later assistant parts start
      // afresh.
      state.current.reset();
      state.last_assistant.reset();
      return {};
    }
  }

  std::optional<Message> notification;
  if (role == "user") {
    notification = enrichment::subagent_notification(stamp.id, stamp.time, *parts, state.nicknames);
  }
  if (notification) {
    state.messages.push_back(std::move(*notification));
  } else {
    state.messages.push_back(Message::make(stamp.id, role, stamp.time, std::move(*parts)));
  }
  state.current.reset();
  state.last_assistant.reset();
  return {};
}

// Leaves last_assistant and a pending plan alone, so a tool call after reasoning still goes to the
// message of the last assistant text.
Status reasoning_step(ConversionState& state, JsonObject& payload, const RecordStamp& stamp) {
  auto parts = content_parts(payload, stamp.time, ContentMode::reasoning);
  if (!parts) return std::unexpected(parts.error());
  if (!parts->empty()) add_assistant_parts(state, stamp, std::move(*parts), true);
  return {};
}

// Each record makes at most one message, and the records that make messages
// run well over a kilobyte each in real rollouts (long outputs, patches,
// token counts in between). Reserving from the file size spares the moves of
// all earlier messages each time the list grows; an underestimate only means
// the list grows as usual, and unused room is address space never touched.
std::size_t expected_messages(const std::filesystem::path& path) {
  // A 10 MiB file reserves 10,240 places; the cap of 262,144 is reached at 256 MiB.
  constexpr std::uintmax_t kBytesPerMessage = 1024;
  constexpr std::uintmax_t kMost = 1 << 18;
  std::error_code failed;
  const std::uintmax_t size = std::filesystem::file_size(path, failed);
  // A size that cannot be read only costs the reservation; opening the file is left to the record
  // loop.
  if (failed) return 0;
  return static_cast<std::size_t>(std::min(size / kBytesPerMessage, kMost));
}

}  // namespace

Result<std::vector<Part>> content_parts(JsonObject& payload, std::int64_t time_created,
                                        ContentMode mode) {
  const bool reasoning = mode == ContentMode::reasoning;
  const JsonValue* role = payload.find("role");
  const bool assistant = !reasoning && role != nullptr && role->as_string() != nullptr &&
                         *role->as_string() == "assistant";
  const std::string_view wanted = reasoning   ? "summary_text"
                                  : assistant ? "output_text"
                                              : "input_text";
  std::vector<Part> parts;
  JsonValue* list = payload.find(reasoning ? "summary" : "content");
  JsonArray* items = list != nullptr ? list->as_array() : nullptr;
  // A list that is missing or of another type gives no parts and is not an error.
  if (items == nullptr) return parts;
  parts.reserve(items->size());
  for (JsonValue& item : *items) {
    const JsonValue* type = item.get("type");
    if (!reasoning && type != nullptr) {
      // One bad item type fails the whole message, including parts already built from earlier
      // items.
      if (auto bad = unhashable(*type)) return std::unexpected(unhashable_error(*bad).error());
    }
    if (type == nullptr || type->as_string() == nullptr || *type->as_string() != wanted) continue;
    // A type was found on the item, so it is an object and needs no null check.
    JsonValue* text = item.as_object()->find("text");
    std::string body = text != nullptr ? take_text(*text) : std::string();
    if (reasoning) {
      parts.push_back(Part::reasoning(std::move(body), time_created));
      continue;
    }
    if (assistant) {
      std::optional<std::string> plan = enrichment::tag_block(body, "proposed_plan");
      // An empty block is no plan, and the item is kept as ordinary text.
      if (plan && !plan->empty()) {
        parts.push_back(
            Part::plan(PlanPart{std::move(*plan), JsonValue(nullptr), "fail", time_created}));
        continue;
      }
    }
    parts.push_back(Part::text(std::move(body), time_created));
  }
  return parts;
}

void settle_plan(ConversionState& state, std::string_view status,
                 std::optional<std::string> output) {
  // The flag is cleared first, so it does not stay set even when the position below turns out to
  // be unusable.
  const bool pending = std::exchange(state.plan_pending, false);
  if (!pending || state.plan.message >= state.messages.size()) return;
  std::vector<Part>& parts = state.messages[state.plan.message].parts;
  if (state.plan.part >= parts.size()) return;
  PlanPart* plan = parts[state.plan.part].as_plan();
  if (plan == nullptr || parts[state.plan.part].kind() != Part::Kind::Plan) return;
  plan->approval_status = std::string(status);
  plan->output = output ? JsonValue(std::move(*output)) : JsonValue(nullptr);
}

Status convert_item(ConversionState& state, JsonObject& record, Lang lang) {
  const JsonValue* kind = record.find("type");
  JsonValue* payload_value = record.find("payload");
  // Other record types are skipped without an error and before anything is taken out of them.
  if (kind == nullptr || kind->as_string() == nullptr || *kind->as_string() != "response_item" ||
      payload_value == nullptr || !payload_value->is_object()) {
    return {};
  }
  JsonObject& payload = *payload_value->as_object();
  const JsonValue& type_value = member(payload, "type");
  if (auto bad = unhashable(type_value)) return unhashable_error(*bad);
  const RecordStamp stamp = stamp_of(record);
  // This view points into the payload, so the steps must not move payload.type out while they use
  // it.
  const std::string_view type =
      type_value.as_string() != nullptr ? std::string_view(*type_value.as_string()) : "";

  if (type == "custom_tool_call_output") return attach_output(state, payload, stamp, true);
  if (type == "function_call_output") return attach_output(state, payload, stamp, false);
  if (type == "function_call" || type == "custom_tool_call") {
    tool_call_step(state, payload, type, stamp, lang);
    return {};
  }
  if (type == "message") return message_step(state, payload, stamp);
  if (type == "reasoning") return reasoning_step(state, payload, stamp);
  return {};
}

Result<SessionData> read_messages(const Session& session, Lang lang, const WarningSink& sink) {
  ConversionState state;
  const std::size_t expected = expected_messages(session.path);
  state.messages.reserve(expected);
  state.calls.reserve(expected);
  Stats stats;
  const Status read =
      jsonl::for_each_record(session.path, sink, [&](JsonObject& record, std::uint64_t) -> Status {
        if (Status converted = convert_item(state, record, lang); !converted) {
          // Returning here also skips this record's token counts; an error from the sink ends the
          // read.
          return sink(Warning::MessageConvertFailed{converted.error()->text()});
        }
        const JsonValue* usage = nullptr;
        if (const JsonValue* payload = record.find("payload")) {
          // Usage is looked for in every converted or ignored record, not only in response items.
          usage = payload->path({"info", "total_token_usage"});
        }
        if (usage != nullptr) {
          const JsonValue* input = usage->get("input_tokens");
          const JsonValue* output = usage->get("output_tokens");
          source_json::add_integer(stats.total_input_tokens, input ? *input : kNull);
          source_json::add_integer(stats.total_output_tokens, output ? *output : kNull);
        }
        return {};
      });
  if (!read) return std::unexpected(read.error());
  // No answer can come any more, so a plan still pending at the end counts as failed.
  settle_plan(state, "fail", std::nullopt);

  SessionData data = session.payload(std::move(state.messages), std::move(stats));
  const JsonValue* cwd = session.metadata.get("cwd");
  data.directory = cwd != nullptr ? *cwd : JsonValue(nullptr);
  return data;
}

}  // namespace quarlo::providers::codex::conversion
