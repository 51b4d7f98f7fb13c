/*
 * Turns a stored session row and its message rows into one session document. read_messages queries
 * the rows by seq and hands them to message_from_row, which runs convert: that decodes the data
 * column, fills the message fields and has parts_of build the parts for the row's type. Failures
 * travel up as plain reason strings until message_from_row adds the row's id and the error kind,
 * and the first one ends the read. Decoded JSON is taken apart on the way, with texts and tool
 * states moved out, so fields must be read before the step that moves them.
 */
#include "core/providers/sqlite/v2.hpp"

#include <array>
#include <string>
#include <utility>

#include "core/providers/cost.hpp"
#include "core/providers/error.hpp"
#include "core/providers/records.hpp"
#include "core/providers/sqlite/listing.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/embedded.hpp"
#include "core/source_json/numbers.hpp"

namespace quarlo::providers::sqlite::v2 {
namespace {

using connection::Row;
// The reason a row cannot be converted.
template <class T>
using Checked = std::expected<T, std::string>;

// Maps a stored type to a message role; several types share one. Keep the array size equal to the
// number of entries: a surplus slot would be a pair of empty strings, and convert passes an empty
// type for a non-string column, which would then match that slot instead of falling through to
// "unknown".
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kRoles{{
    {"user", "user"},
    {"assistant", "assistant"},
    {"system", "system"},
    {"skill", "system"},
    {"shell", "tool"},
    {"compaction", "compaction"},
    {"synthetic", "custom"},
    {"idle", "custom"},
    {"agent-switched", "custom"},
    {"model-switched", "custom"},
    {"location-switched", "custom"},
}};

std::string_view role_of(std::string_view type) {
  for (const auto& [name, role] : kRoles) {
    if (name == type) return role;
  }
  return "unknown";
}

// Copies the member. A missing key and a stored null look the same to the caller.
JsonValue member_or_null(const JsonObject& object, std::string_view key) {
  const JsonValue* member = object.find(key);
  return member != nullptr ? *member : JsonValue();
}

// Copies the text and leaves the object whole, which matters where the same record later becomes
// metadata.
Checked<std::string> required_string(const JsonObject& object, std::string_view key) {
  const JsonValue* member = object.find(key);
  if (member == nullptr || !member->is_string()) {
    return std::unexpected(std::string(key) + " must be a string");
  }
  return *member->as_string();
}

// required_string for a record that is dropped afterwards: the text is moved
// out, not copied.
Checked<std::string> take_string(JsonObject& object, std::string_view key) {
  JsonValue* member = object.find(key);
  std::string* text = member != nullptr ? member->as_string() : nullptr;
  if (text == nullptr) return std::unexpected(std::string(key) + " must be a string");
  // The key stays in the object with an unspecified text, so the caller has to drop that member or
  // the whole record afterwards.
  return std::move(*text);
}

JsonObject object_or_empty(const JsonValue* value) {
  return value != nullptr && value->is_object() ? *value->as_object() : JsonObject();
}

// object_or_empty for a record that is dropped afterwards.
JsonObject take_object_or_empty(JsonValue* value) {
  JsonObject* object = value != nullptr ? value->as_object() : nullptr;
  return object != nullptr ? std::move(*object) : JsonObject();
}

// The elements of an array made only of objects, which the caller may take.
Checked<std::vector<JsonObject*>> content_objects(JsonValue* value) {
  // The returned pointers lead into the caller's array, which must stay alive and unresized while
  // they are used. A missing value, a non-array or a single element that is no object refuses the
  // whole content; an empty array is accepted and gives an empty list.
  const auto refused = std::unexpected(std::string("content must be an array of objects"));
  JsonArray* items = value != nullptr ? value->as_array() : nullptr;
  if (items == nullptr) return refused;
  std::vector<JsonObject*> objects;
  objects.reserve(items->size());
  for (JsonValue& item : *items) {
    JsonObject* object = item.as_object();
    if (object == nullptr) return refused;
    objects.push_back(object);
  }
  return objects;
}

// A tool element of an assistant message; the element is taken apart.
Checked<Part> tool_part(JsonObject& element, std::int64_t message_time) {
  // The order of the checks decides which reason is reported when several things are wrong: state,
  // status, input, content, then name and id. An element lacking both a status and a name is
  // reported for its status.
  JsonValue* stored_state = element.find("state");
  if (stored_state == nullptr || !stored_state->is_object()) {
    return std::unexpected(std::string("tool state must be an object"));
  }
  JsonObject state = std::move(*stored_state->as_object());
  const JsonValue* status = state.find("status");
  if (status == nullptr || !status->is_string()) {
    return std::unexpected(std::string("status must be a string"));
  }
  const JsonValue* input = state.find("input");
  if (input == nullptr || !(input->is_string() || input->is_object())) {
    return std::unexpected(std::string("tool input must be an object or streaming string"));
  }
  JsonValue* stored_content = state.find("content");
  // A missing content counts as an empty array, while a present value that is no array is refused
  // below. The value is moved to a local because the items point into it, and its key is then
  // removed, since the items are stored under "output" instead. stored_content must not be used
  // after that removal.
  JsonValue content = stored_content != nullptr ? std::move(*stored_content) : JsonArray();
  records::swap_remove(state, "content");
  auto items = content_objects(&content);
  if (!items) return std::unexpected(items.error());
  JsonArray output;
  for (JsonObject* item : *items) {
    const JsonValue* type = item->find("type");
    const std::string* type_text = type != nullptr ? type->as_string() : nullptr;
    // Text and file items must carry their text or uri. Items of another type, or with none, pass
    // through unchecked.
    if (type_text != nullptr && *type_text == "text") {
      if (auto text = required_string(*item, "text"); !text) return std::unexpected(text.error());
    } else if (type_text != nullptr && *type_text == "file") {
      if (auto uri = required_string(*item, "uri"); !uri) return std::unexpected(uri.error());
    }
    output.emplace_back(std::move(*item));
  }
  // An error message joins the output as a last text item: {"message": "boom"} adds {"type":
  // "text", "text": "boom"} after the stored content.
  if (const JsonValue* error = state.find("error")) {
    if (auto message = error->get_string("message")) {
      output.emplace_back(JsonObject{{"type", "text"}, {"text", *message}});
    }
  }
  // With nothing collected, an "output" already stored in the state is left as it is.
  if (!output.empty()) state.insert("output", std::move(output));
  JsonObject time = take_object_or_empty(element.find("time"));
  // The part uses the message time unless the element has its own "created". One that cannot be
  // read as an integer gives 0, not the message time; the string "250" gives 250.
  std::int64_t part_time = message_time;
  if (const JsonValue* created = time.find("created")) {
    part_time = source_json::integer_or(*created, 0);
  }
  state.insert("time", std::move(time));
  // Moves these members from the element into the state when present; absent ones are not added as
  // null.
  for (std::string_view key : {"executed", "providerState", "providerResultState"}) {
    if (JsonValue* value = element.find(key)) state.insert(std::string(key), std::move(*value));
  }
  auto name = take_string(element, "name");
  if (!name) return std::unexpected(name.error());
  auto id = take_string(element, "id");
  if (!id) return std::unexpected(id.error());
  // The tool name doubles as the title, and is copied here because the name itself is moved into
  // the part.
  std::string title = *name;
  return Part::tool(ToolPart{.subagent_type = std::nullopt,
                             .tool = std::move(*name),
                             .call_id = std::move(*id),
                             .title = std::move(title),
                             .state = std::move(state),
                             .time_created = part_time});
}

// Takes the record as const and copies from it, because convert still turns that record into
// metadata afterwards. Status and exit come from the record itself, output and truncated from its
// nested "output" object; those that are missing appear in the state as null.
Checked<Part> shell_part(const JsonObject& body, std::int64_t time) {
  auto command = required_string(body, "command");
  if (!command) return std::unexpected(command.error());
  auto shell_id = required_string(body, "shellID");
  if (!shell_id) return std::unexpected(shell_id.error());
  const JsonValue* output = body.find("output");
  auto output_member = [output](std::string_view key) {
    const JsonValue* member = output != nullptr ? output->get(key) : nullptr;
    return member != nullptr ? *member : JsonValue();
  };
  JsonObject state{
      {"status", member_or_null(body, "status")}, {"input", JsonObject{{"command", *command}}},
      {"output", output_member("output")},        {"exit", member_or_null(body, "exit")},
      {"truncated", output_member("truncated")},  {"time", object_or_empty(body.find("time"))},
  };
  std::string title = *command;
  return Part::tool(ToolPart{.subagent_type = std::nullopt,
                             .tool = "shell",
                             .call_id = std::move(*shell_id),
                             .title = std::move(title),
                             .state = std::move(state),
                             .time_created = time});
}

// The parts of a message of `type`, adding to `metadata` what the type asks.
// Its "text" and "content" may be taken out of `body` (the metadata leaves
// them out); everything else in it is left as stored.
Checked<std::vector<Part>> parts_of(std::string_view type, JsonObject& body, std::int64_t time,
                                    JsonObject& metadata) {
  std::vector<Part> parts;
  if (type == "user" || type == "skill" || type == "system" || type == "synthetic") {
    auto text = take_string(body, "text");
    if (!text) return std::unexpected(text.error());
    parts.push_back(Part::text(std::move(*text), time));
  } else if (type == "assistant") {
    auto elements = content_objects(body.find("content"));
    if (!elements) return std::unexpected(elements.error());
    JsonArray unmapped;
    for (JsonObject* element : *elements) {
      // The type is copied, not taken, so that an element of an unmapped kind still has it when it
      // is moved whole into the list below.
      auto kind = required_string(*element, "type");
      if (!kind) return std::unexpected(kind.error());
      if (*kind == "reasoning" || *kind == "text") {
        auto text = take_string(*element, "text");
        if (!text) return std::unexpected(text.error());
        parts.push_back(*kind == "text" ? Part::text(std::move(*text), time)
                                        : Part::reasoning(std::move(*text), time));
      } else if (*kind == "tool") {
        auto part = tool_part(*element, time);
        if (!part) return std::unexpected(part.error());
        parts.push_back(std::move(*part));
      } else {
        unmapped.emplace_back(std::move(*element));
      }
    }
    // Content is removed from the metadata later, so elements that become no part are kept under
    // this key; without it they would be lost.
    if (!unmapped.empty()) metadata.insert("unmapped_content", std::move(unmapped));
  } else if (type == "shell") {
    auto part = shell_part(body, time);
    if (!part) return std::unexpected(part.error());
    parts.push_back(std::move(*part));
  } else if (type == "compaction") {
    // An absent key is skipped, but a present one must be a string, so {"summary": null} fails the
    // message. The texts are copied because both keys also stay in the metadata.
    for (std::string_view key : {"summary", "recent"}) {
      if (!body.contains(key)) continue;
      auto text = required_string(body, key);
      if (!text) return std::unexpected(text.error());
      parts.push_back(Part::text(std::move(*text), time));
    }
  } else {
    // Types without a branch above, whether or not the role table knows them, get no parts. Their
    // members go to the metadata instead, including a "text" or "content", which convert strips
    // from the record but then puts back from here.
    for (const auto& [key, value] : body) metadata.insert(key, value);
  }
  return parts;
}

Checked<Message> convert(const Row& row, std::string id) {
  const connection::Cell* data = row.find("data");
  // A row without a data column is decoded as a null value, so that case also yields a reason from
  // json_loads.
  auto decoded =
      data != nullptr ? connection::json_loads(*data) : connection::json_loads(JsonValue());
  if (!decoded) return std::unexpected(decoded.error()->text());
  // body points into decoded, which therefore has to outlive its uses below.
  JsonObject* body = decoded->as_object();
  if (body == nullptr) return std::unexpected(std::string("message data must be an object"));

  const JsonValue type_value = row.value("type");
  // A type that is no string becomes empty and so gets the role "unknown", while entry_type
  // further down keeps the stored value.
  const std::string type = type_value.is_string() ? *type_value.as_string() : std::string();
  const std::int64_t time = source_json::integer_or(row.value("time_created"), 0);
  Message message = Message::make(std::move(id), role_of(type), time, {});
  message.agent = decoded->get_string("agent").transform([](auto s) { return std::string(s); });
  if (const JsonValue* model = body->find("model")) {
    // A model id that is no string leaves the model unset, and the provider is read independently
    // of it.
    if (auto model_id = model->get_string("id")) message.model = JsonValue(*model_id);
    message.provider =
        model->get_string("providerID").transform([](auto s) { return std::string(s); });
  }
  const JsonValue* completed = decoded->path({"time", "completed"});
  // A null completion time leaves the field unset; a non-null value that is no integer gives 0.
  if (completed != nullptr && !completed->is_null()) {
    message.time_completed = JsonValue(source_json::integer_or(*completed, 0));
  }
  // Tokens and cost have to be read before the record is moved into the metadata.
  message.tokens = object_or_empty(body->find("tokens"));
  message.cost = cost::cost_number(member_or_null(*body, "cost"));
  message.entry_type = type_value;

  // Collected apart from the record because parts_of may walk the record while adding here, and
  // because these entries must come after seq.
  JsonObject added;
  auto parts = parts_of(type, *body, time, added);
  if (!parts) return std::unexpected(parts.error());
  // The stored record without its text and content, then seq, then what the
  // type added. The record is not used again, so it is moved, not copied.
  JsonObject metadata = std::move(*body);
  // Removal moves the last member into the gap, which changes the order: a, text, b, c, cost
  // becomes a, cost, b, c.
  records::swap_remove(metadata, "text");
  records::swap_remove(metadata, "content");
  metadata.insert("seq", row.value("seq"));
  for (auto& [key, value] : added) metadata.insert(key, std::move(value));
  message.parts = std::move(*parts);
  message.metadata = std::move(metadata);
  return message;
}

}  // namespace

Result<Message> message_from_row(const Row& row) {
  // The id is turned into text before the conversion, and convert gets a copy, so the error can
  // name the row even when its data is unreadable. A numeric id of 17 appears as "17".
  std::string id = source_json::string(row.value("id"));
  auto message = convert(row, id);
  if (!message) {
    return fail(ProviderError::cause("ValueError",
                                     "Invalid OpenCode V2 message " + id + ": " + message.error()));
  }
  return std::move(*message);
}

Result<SessionData> read_messages(const connection::Connection& connection, const Session& session,
                                  const Row& row) {
  const Session record = session_from_row(row, session.path, true);
  auto rows = connection::query_rows(
      connection,
      "SELECT id, type, seq, time_created, data FROM session_message WHERE session_id = ? "
      "ORDER BY seq ASC",
      {session.id});
  if (!rows) return fail(rows.error());
  std::vector<Message> messages;
  messages.reserve(rows->size());
  for (const Row& message_row : *rows) {
    // One bad row ends the read with its error, and the messages converted so far are discarded.
    auto message = message_from_row(message_row);
    if (!message) return fail(message.error());
    messages.push_back(std::move(*message));
  }
  Stats stats;
  stats.total_cost = cost::cost_number(row.value("cost"));
  stats.total_input_tokens = source_json::integer_number(row.value("tokens_input"));
  stats.total_output_tokens = source_json::integer_number(row.value("tokens_output"));
  // The count has to be taken before the messages are moved into the payload on the next line.
  stats.message_count = messages.size();
  SessionData data = record.payload(std::move(messages), std::move(stats));
  data.slug = row.value("slug");
  data.directory = row.value("directory");
  data.time_created = source_json::integer_or(row.value("time_created"), 0);
  data.time_updated = source_json::integer_or(row.value("time_updated"), 0);
  data.summary_files = row.value("summary_files");
  // The metadata starts as a copy of the whole row, so columns that also fill fields above appear
  // in it again.
  JsonObject metadata = row.to_object();
  // These columns are replaced by their parsed object, or by null when json_object yields none; a
  // column the row lacks is not added. Unlike a bad message row, bad text here does not fail the
  // read.
  for (std::string_view key : {"model", "metadata", "revert", "fork_boundary"}) {
    if (JsonValue* value = metadata.find(key)) {
      auto parsed = source_json::json_object(*value);
      *value = parsed ? JsonValue(std::move(*parsed)) : JsonValue();
    }
  }
  data.metadata = JsonValue(std::move(metadata));
  return data;
}

}  // namespace quarlo::providers::sqlite::v2
