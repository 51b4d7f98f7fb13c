/*
 * Turns the records of a Pi session file into messages, parts and usage totals. read_messages
 * walks the file once and gives each parsed record first to convert_entry and then to add_usage,
 * so a record that fails to convert adds no usage either. convert_entry settles the id and time,
 * then hands a "message" record to convert_message, which chooses by role and ends in tool_message
 * or generic_message. Content values from both levels become parts through content_parts, and
 * tool_part gives tool calls and tool results the same state layout. The title, directory, version
 * and totals live in locals of read_messages that the per-record lambda updates.
 */
#include "core/providers/pi/conversion.hpp"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string_view>
#include <utility>

#include "core/providers/cost.hpp"
#include "core/providers/jsonl.hpp"
#include "core/providers/records.hpp"
#include "core/session/timestamp.hpp"
#include "core/session/titles.hpp"
#include "core/source_json/numbers.hpp"
#include "core/source_json/reader.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::pi::conversion {
namespace {

using records::member;
using records::member_text;

// Copies the trimmed range into a string of its own, so the result does not depend on the lifetime
// of `text`.
std::string trimmed(std::string_view text) { return std::string(quarlo::text::trim(text)); }

// The "type" text of a record or item, or "".
std::string_view type_of(const JsonObject& object) {
  // The view points into the record's own string, so it holds only while `object` is alive and
  // unchanged.
  const JsonValue* type = object.find("type");
  return type != nullptr && type->is_string() ? std::string_view(*type->as_string())
                                              : std::string_view();
}

// The JSON array of the parts' JSON forms.
JsonValue parts_value(const std::vector<Part>& parts) {
  JsonArray array;
  array.reserve(parts.size());
  for (const Part& part : parts) array.push_back(part.to_value());
  return JsonValue(std::move(array));
}

// Wraps exactly one part, with both role and mode set to "tool". Bash runs and tool results come
// through here instead of generic_message, so their model and provider keys are not read.
Message tool_message(std::string id, std::int64_t time, Part part) {
  std::vector<Part> parts;
  parts.push_back(std::move(part));
  Message message = Message::make(std::move(id), "tool", time, std::move(parts));
  message.mode = "tool";
  return message;
}

// Whether `text` failed to parse only because its numeric offset moved the
// instant past the calendar: the same text with the offset read as "Z" parses.
bool offset_out_of_range(std::string_view text) {
  // The search for the sign starts at the date/time separator, because the hyphens of the date
  // would otherwise be taken for it. For "0001-01-01T00:00:00+01:00" the separator is at 10, the
  // sign at 19 and the end at 25, which leaves "0001-01-01T00:00:00Z" to parse.
  const std::size_t time = text.find_first_of("Tt ");
  if (time == std::string_view::npos) return false;
  const std::size_t sign = text.find_first_of("+-", time);
  if (sign == std::string_view::npos) return false;
  std::size_t end = sign + 1;
  while (end < text.size() &&
         (std::isdigit(static_cast<unsigned char>(text[end])) != 0 || text[end] == ':')) {
    ++end;
  }
  if (end == sign + 1) return false;
  std::string utc(text.substr(0, sign));
  utc += 'Z';
  // Whatever follows the offset is kept, so a text with trailing junk still fails to parse and is
  // not mistaken for a range error.
  utc += text.substr(end);
  return Timestamp::from_str(utc).has_value();
}

// A message of any role but the four special ones: parts from "content".
std::optional<Message> generic_message(const JsonObject& message, std::string id,
                                       std::string_view role, std::int64_t time,
                                       std::vector<Part> parts) {
  if (parts.empty()) return std::nullopt;
  Message result = Message::make(std::move(id), role, time, std::move(parts));
  // Tests the role stored in the result, not the `role` argument, because Message::make can
  // replace a role: "narrator" is stored as "unknown".
  if (result.role == "assistant") result.agent = "pi";
  // True for an empty list too, which the check for no parts above rules out. One text beside a
  // tool call is enough to leave the mode unset.
  bool all_tools = true;
  for (const Part& part : result.parts) all_tools = all_tools && part.kind() == Part::Kind::Tool;
  if (all_tools) result.mode = "tool";
  if (const JsonValue* model = message.find("model"); model != nullptr && model->is_string()) {
    result.model = *model;
  }
  if (const JsonValue* provider = message.find("provider");
      provider != nullptr && provider->is_string()) {
    result.provider = *provider->as_string();
  }
  return result;
}

// Roles are compared after trimming, so " branchSummary " still matches. `id` names the message
// and also stands in as the call id of a bash run or of a tool result that has none.
Result<std::optional<Message>> convert_message(const JsonObject& message, std::string id,
                                               std::int64_t record_time) {
  const std::string role = trimmed(member_text(message, "role"));
  auto stamped = entry_time(member(message, "timestamp"));
  if (!stamped) return std::unexpected(stamped.error());
  // The message's own time wins unless it is absent or 0. With a record time of 7, a message time
  // of 9 gives 9 and a message time of 0 gives 7.
  const std::int64_t time = stamped->value_or(0) != 0 ? **stamped : record_time;

  if (role == "bashExecution") {
    const std::string command = trimmed(member_text(message, "command"));
    const std::string output = member_text(message, "output");
    const bool blank_output = quarlo::text::trim(output).empty();
    // Only a run with neither command nor output is dropped. A command that printed nothing is
    // kept, with an empty array as its output.
    if (command.empty() && blank_output) return std::nullopt;
    std::vector<Part> result;
    if (!blank_output) result.push_back(Part::text(output, time));
    // `id` is copied here as the call id and moved only in the return below, so the two statements
    // must stay in this order.
    Part part = tool_part("bash", id, JsonValue(JsonObject{{"command", JsonValue(command)}}),
                          parts_value(result), time);
    return tool_message(std::move(id), time, std::move(part));
  }
  if (role == "toolResult") {
    std::string name = trimmed(member_text(message, "toolName"));
    if (name.empty()) name = "tool";
    std::string call_id = trimmed(member_text(message, "toolCallId"));
    if (call_id.empty()) call_id = id;
    // Content without usable parts does not drop a tool result: the message is still made, with an
    // empty array as its output.
    const std::vector<Part> result = content_parts(member(message, "content"), time);
    Part part = tool_part(std::move(name), std::move(call_id), JsonValue(JsonObject{}),
                          parts_value(result), time);
    // Added after tool_part because only tool results carry this key; tool calls and bash runs
    // share the rest of the state. as_tool() has a value here since tool_part builds a tool part.
    part.as_tool()->state.insert("is_error",
                                 JsonValue(source_json::truthy(member(message, "isError"))));
    return tool_message(std::move(id), time, std::move(part));
  }
  if (role == "branchSummary" || role == "compactionSummary") {
    std::string text = trimmed(member_text(message, "summary"));
    if (text.empty()) return std::nullopt;
    std::vector<Part> parts;
    parts.push_back(Part::text(std::move(text), time));
    // The role is renamed to the form that convert_entry gives top-level summary records, so both
    // sources of a summary end up with the same role.
    return generic_message(message, std::move(id),
                           role == "branchSummary" ? "branch_summary" : "compaction", time,
                           std::move(parts));
  }
  return generic_message(message, std::move(id), role, time,
                         content_parts(member(message, "content"), time));
}

}  // namespace

// A text is parsed first, and only its failure needs sorting: some failures are errors for the
// caller, others merely mean that there is no time.
Result<std::optional<std::int64_t>> entry_time(const JsonValue& value) {
  if (const std::string* raw = value.as_string()) {
    const std::string_view text = quarlo::text::trim(*raw);
    auto parsed = Timestamp::from_str(text);
    if (parsed) return session::epoch_millis(*parsed);
    const Error& error = *parsed.error();
    // The kind separates two errors that can share their wording: an OverflowError fails the call,
    // while the same text without a kind counts as no time. The offset check comes last and
    // catches parse failures that only a shifted instant explains.
    if (error.kind() == "OverflowError") return fail("date value out of range");
    if (!error.kind() && error.text() == "date value out of range") return std::nullopt;
    if (offset_out_of_range(text)) return fail("date value out of range");
  }
  // Reached by values that are not texts and by texts that failed without a range error. The
  // number 1735689600000.9 gives 1735689600000 here, while true gives none.
  auto stamp = session::timestamp::from_value(value);
  if (!stamp) return std::nullopt;
  return session::epoch_millis(*stamp);
}

Part tool_part(std::string name, std::string call_id, JsonValue input, JsonValue output,
               std::int64_t time) {
  ToolPart tool;
  // `name` is copied for the tool and moved into the title on the next line, so swapping the two
  // would leave the tool name empty or unspecified.
  tool.tool = name;
  tool.title = std::move(name);
  tool.call_id = std::move(call_id);
  // Only null is replaced; an input of another type is stored as it came. A null output stays
  // null, which is how a tool call looks, since its result arrives in a message of its own.
  tool.state.insert("arguments", input.is_null() ? JsonValue(JsonObject{}) : std::move(input));
  tool.state.insert("output", std::move(output));
  tool.time_created = time;
  return Part::tool(std::move(tool));
}

// Parts keep the order of the items. Content that is neither a text nor an array gives no parts,
// and so do items of an unknown type; neither is an error.
std::vector<Part> content_parts(const JsonValue& content, std::int64_t time) {
  std::vector<Part> parts;
  if (const std::string* text = content.as_string()) {
    if (!quarlo::text::trim(*text).empty()) parts.push_back(Part::text(*text, time));
    return parts;
  }
  const JsonArray* items = content.as_array();
  if (items == nullptr) return parts;
  for (const JsonValue& item : *items) {
    if (const std::string* text = item.as_string()) {
      // Trimming only serves the blank test here, and the text is stored whole. The typed items
      // below store the trimmed text instead.
      if (!quarlo::text::trim(*text).empty()) parts.push_back(Part::text(*text, time));
      continue;
    }
    const JsonObject* object = item.as_object();
    if (object == nullptr) continue;
    const std::string_view type = type_of(*object);
    if (type == "text" || type == "thinking") {
      // The type is also the key that holds the text: {"type":"thinking","thinking":" t "} becomes
      // a reasoning part "t".
      std::string text = trimmed(member_text(*object, type));
      if (text.empty()) continue;
      parts.push_back(type == "text" ? Part::text(std::move(text), time)
                                     : Part::reasoning(std::move(text), time));
    } else if (type == "toolCall") {
      std::string name = trimmed(member_text(*object, "name"));
      std::string id = trimmed(member_text(*object, "id"));
      // A call missing either its name or its id is skipped. If it was the only item, the message
      // has no parts left and is dropped by the caller.
      if (name.empty() || id.empty()) continue;
      parts.push_back(tool_part(std::move(name), std::move(id), member(*object, "arguments"),
                                JsonValue(), time));
    } else if (type == "image") {
      ImagePart image;
      // A blank type leaves mime_type unset instead of storing "". The part is added whatever
      // `data` holds.
      if (std::string mime = trimmed(member_text(*object, "mimeType")); !mime.empty()) {
        image.mime_type = std::move(mime);
      }
      image.data = member(*object, "data");
      image.time_created = time;
      parts.push_back(Part::image(std::move(image)));
    }
  }
  return parts;
}

Result<std::optional<Message>> convert_entry(const JsonObject& record, std::uint64_t index) {
  // Kept apart from `id`, which may be the generated "pi-<index>": entry_id is set below only when
  // the record has an id of its own.
  const std::string entry_id = trimmed(member_text(record, "id"));
  std::string id = entry_id.empty() ? "pi-" + std::to_string(index) : entry_id;
  // The time is read before the type is looked at, so a range error fails even a record that would
  // give no message.
  auto stamped = entry_time(member(record, "timestamp"));
  if (!stamped) return std::unexpected(stamped.error());
  const std::int64_t time = stamped->value_or(0);

  const std::string_view type = type_of(record);
  std::optional<Message> message;
  if (type == "message") {
    const JsonObject* inner = member(record, "message").as_object();
    if (inner == nullptr) return std::nullopt;
    auto converted = convert_message(*inner, std::move(id), time);
    if (!converted) return converted;
    message = std::move(*converted);
  } else if (type == "compaction" || type == "branch_summary") {
    std::string text = trimmed(member_text(record, "summary"));
    if (text.empty()) return std::nullopt;
    std::vector<Part> parts;
    parts.push_back(Part::text(std::move(text), time));
    message = Message::make(std::move(id), type, time, std::move(parts));
  } else if (type == "custom_message") {
    std::vector<Part> parts = content_parts(member(record, "content"), time);
    if (parts.empty()) return std::nullopt;
    message = Message::make(std::move(id), "custom", time, std::move(parts));
  }
  // Records of other types end here, as do "message" records whose conversion gave nothing.
  if (!message) return std::nullopt;

  message->entry_type = member(record, "type");
  if (!entry_id.empty()) message->entry_id = entry_id;
  // Three cases: a missing key is stored as JSON null, a string or null is copied, and another
  // type such as 7 leaves parent_id unset, so the key does not appear in the output.
  const JsonValue* parent = record.find("parentId");
  if (parent == nullptr) {
    message->parent_id = JsonValue();
  } else if (parent->is_string() || parent->is_null()) {
    message->parent_id = *parent;
  }
  return message;
}

void add_usage(Stats& stats, const JsonObject& record) {
  if (type_of(record) != "message") return;
  const JsonValue* usage = member(record, "message").get("usage");
  if (usage == nullptr || !usage->is_object()) return;
  source_json::add_integer(stats.total_input_tokens, member(*usage->as_object(), "input"));
  source_json::add_integer(stats.total_output_tokens, member(*usage->as_object(), "output"));
  // Makes the function usable on a Stats whose total is still unset: the first usage object starts
  // it at zero.
  if (!stats.total_tokens) stats.total_tokens = JsonNumber();
  source_json::add_integer(*stats.total_tokens, member(*usage->as_object(), "totalTokens"));
  // The cost is touched only when a cost object exists, so until then the total keeps its integer
  // form "0". A cost object with total 0 already turns it into "0.0".
  if (const JsonValue* cost = usage->get("cost"); cost != nullptr && cost->is_object()) {
    stats.total_cost =
        cost::add_cost(stats.total_cost, cost::cost_value(member(*cost->as_object(), "total")));
  }
}

Result<SessionData> read_messages(const Session& session, const WarningSink& sink) {
  Stats stats;
  stats.total_tokens = JsonNumber();
  std::string title = session.title;
  const JsonValue* listed_cwd = session.metadata.get("cwd");
  JsonValue directory = listed_cwd != nullptr ? *listed_cwd : JsonValue();
  JsonValue version = session.version;
  std::vector<Message> messages;
  std::uint64_t index = 0;

  Status walked =
      jsonl::for_each_record(session.path, sink, [&](JsonObject& record, std::uint64_t) -> Status {
        // Counted before any other work, so records that give no message or fail still use up a
        // number and later "pi-<index>" ids do not shift.
        ++index;
        if (index == 1) {
          // The first record only fills in what the listed session lacks: a truthy listed value is
          // kept. If that record has no "cwd" either, the directory becomes "" and not null.
          if (!source_json::truthy(directory)) {
            const JsonValue* cwd = record.find("cwd");
            directory = cwd != nullptr ? *cwd : JsonValue("");
          }
          if (!source_json::truthy(version)) version = member(record, "version");
        }
        if (type_of(record) == "session_info") {
          const JsonValue& name = member(record, "name");
          // A name that cleans to nothing leaves the earlier title in place, so the last usable
          // name wins.
          if (auto cleaned = session::clean_title(name.is_string() ? *name.as_string() : "")) {
            title = std::move(*cleaned);
          }
        }
        auto converted = convert_entry(record, index);
        // The sink decides how to go on: success moves to the next record, an error ends the walk
        // and is returned below.
        if (!converted) return sink(Warning::PiRecordConvertFailed{converted.error()->text()});
        if (*converted) messages.push_back(std::move(**converted));
        // Runs for records that gave no message too, so a reply without parts still counts its
        // tokens.
        add_usage(stats, record);
        return {};
      });
  if (!walked) return std::unexpected(walked.error());

  // Must be taken before `messages` is moved into the payload on the next line.
  stats.message_count = messages.size();
  SessionData data = session.payload(std::move(messages), std::move(stats));
  data.title = std::move(title);
  data.directory = std::move(directory);
  data.version = std::move(version);
  return data;
}

}  // namespace quarlo::providers::pi::conversion
