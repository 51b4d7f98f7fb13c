/*
 * Reads chat topics and agent sessions from the Cherry Studio database and turns their rows into
 * sessions and messages. Listing and reading both start at session_rows, which checks the tables
 * and brings the two kinds into one row shape. message_rows then loads the messages of such a row,
 * and for a topic walk_branch reduces them to the active branch. Listing needs only enough columns
 * for a model and a count, while reading converts full rows with message_from_row. No state is
 * kept between calls; the caller supplies the connection.
 */
#include "core/providers/desktop/cherry.hpp"

#include <unordered_map>
#include <unordered_set>

#include "core/providers/desktop/common.hpp"
#include "core/providers/error.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/embedded.hpp"
#include "core/source_json/numbers.hpp"
#include "core/source_json/reader.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::providers::desktop::cherry {
namespace fs = std::filesystem;

namespace {

bool string_is(const JsonValue& value, std::string_view text) {
  const std::string* s = value.as_string();
  return s != nullptr && *s == text;
}

std::string_view tool_status(const JsonValue& state) {
  struct Mapping {
    std::string_view state;
    std::string_view status;
  };
  static constexpr Mapping kTable[] = {
      {"output-available", "completed"}, {"input-available", "running"},
      {"input-streaming", "pending"},    {"approval-requested", "pending"},
      {"approval-responded", "pending"}, {"output-error", "error"},
      {"output-denied", "error"},
  };
  // A state that is no text or is not in the table gives "unknown" and does not fail the message.
  if (const std::string* text = state.as_string()) {
    for (const auto& row : kTable) {
      if (row.state == *text) return row.status;
    }
  }
  return "unknown";
}

Part tool_part(const JsonObject& part, std::string name, std::int64_t time) {
  // Reached with an empty name by a part without a usable "toolName" and by the bare type "tool-".
  if (name.empty()) name = "unknown";
  JsonObject state{
      {"status", tool_status(member(part, "state"))},
      {"input", member(part, "input")},
      {"output", member(part, "output")},
      {"error", member(part, "errorText")},
      {"approval", member(part, "approval")},
  };
  return Part::tool(std::move(name), string_or_empty(member(part, "toolCallId")),
                    JsonValue(std::move(state)), time);
}

// The part of one element of data "parts".
Result<Part> part_from(const JsonObject& part, std::int64_t time) {
  const JsonValue* type_value = part.find("type");
  // A part without a type is kept as unknown, but a type that is there and is no text fails the
  // whole message.
  if (type_value == nullptr) {
    return Part::unknown(
        UnknownPart{.type = "unknown", .data = JsonValue(part), .time_created = time});
  }
  const std::string* type = type_value->as_string();
  if (type == nullptr) return fail("Invalid part type");
  if (*type == "text") return Part::text(string_or_empty(member(part, "text")), time);
  if (*type == "reasoning") return Part::reasoning(string_or_empty(member(part, "text")), time);
  // The two code-like types keep their text under "content", data-error keeps it under "message".
  const bool code = *type == "data-code" || *type == "data-translation";
  if (code || *type == "data-error") {
    auto data = json_object(member(part, "data"));
    if (!data) return fail(data.error());
    return Part::text(string_or_empty(member(*data, code ? "content" : "message")), time);
  }
  if (*type == "dynamic-tool")
    return tool_part(part, string_or_empty(member(part, "toolName")), time);
  // "tool-search" becomes a tool named "search"; 5 is the length of the prefix.
  if (type->starts_with("tool-")) return tool_part(part, type->substr(5), time);
  // Types not handled above keep the whole part as data, so nothing of it is lost.
  return Part::unknown(UnknownPart{.type = *type, .data = JsonValue(part), .time_created = time});
}

ErrorPtr branch_error(std::string_view text, const std::string& topic_id) {
  return ProviderError::cause("ValueError", std::string(text) + topic_id);
}

}  // namespace

Result<JsonObject> json_object(const JsonValue& value) {
  // Null counts as an empty object, so callers can look up members without testing for it first.
  if (value.is_null()) return JsonObject{};
  if (const JsonObject* object = value.as_object()) return *object;
  // Text is decoded once only: JSON text that holds another text, or an array, ends in the error
  // below.
  if (const std::string* text = value.as_string()) {
    auto parsed = source_json::from_slice(*text);
    if (!parsed) return fail(parsed.error());
    if (JsonObject* object = parsed->as_object()) return std::move(*object);
  }
  return fail("Expected a Cherry Studio JSON object");
}

// Gives model id and provider, in that order. The snapshot's model wins when its id is truthy, and
// the "model_id" column is used only otherwise.
Result<std::pair<JsonValue, JsonValue>> message_model(const JsonObject& row) {
  auto snapshot = json_object(member(row, "message_snapshot"));
  if (!snapshot) return fail(snapshot.error());
  auto model = json_object(member(*snapshot, "model"));
  if (!model) return fail(model.error());
  if (source_json::truthy(member(*model, "id"))) {
    return std::pair{member(*model, "id"), member(*model, "provider")};
  }
  const std::string* model_id = member(row, "model_id").as_string();
  if (model_id != nullptr) {
    // "p::m" gives model "m" and provider "p". The cut is at the first "::", so "p::a::b" gives
    // "a::b". Without a "::" the whole text is the model and the provider stays null.
    if (auto split = model_id->find("::"); split != std::string::npos) {
      return std::pair{JsonValue(model_id->substr(split + 2)),
                       JsonValue(model_id->substr(0, split))};
    }
    if (!model_id->empty()) return std::pair{JsonValue(*model_id), JsonValue()};
  }
  return std::pair{JsonValue(), JsonValue()};
}

Result<Message> message_from_row(const JsonObject& row) {
  auto data = json_object(member(row, "data"));
  // Data without "parts" gives a message with no parts and not an error.
  JsonValue parts_value = JsonArray{};
  if (data) {
    if (const JsonValue* parts = data->find("parts")) parts_value = *parts;
  }
  // The result holds pointers to the objects inside parts_value, which must therefore stay alive
  // and unchanged until the loop at the end is done.
  auto parts = source_json::objects(parts_value);
  auto stats = json_object(member(row, "stats"));
  auto model = message_model(row);
  // The four decoding steps share one check, so a failure in any of them gives the same error with
  // the message's id. The details decoded afterwards pass on their own error.
  if (!data || !parts || !stats || !model) {
    return fail(ProviderError::cause(
        "ValueError", "Invalid Cherry Studio message: " + source_json::string(member(row, "id"))));
  }
  auto details = json_object(member(*stats, "inputTokenDetails"));
  if (!details) return fail(details.error());

  const std::int64_t time = source_json::integer_or(member(row, "created_at"), 0);
  Message message = Message::make(source_json::string(member(row, "id")),
                                  string_or_empty(member(row, "role")), time, {});
  // message_model may return a snapshot id that is no text; such an id is not stored.
  if (model->first.is_string()) message.model = model->first;
  if (const std::string* provider = model->second.as_string()) message.provider = *provider;
  message.tokens = JsonObject{
      {"input", source_json::integer_number(member(*stats, "inputTokens"))},
      {"output", source_json::integer_number(member(*stats, "outputTokens"))},
      {"cache",
       JsonObject{{"read", source_json::integer_number(member(*details, "cacheReadTokens"))},
                  {"write", source_json::integer_number(member(*details, "cacheWriteTokens"))}}},
  };
  message.extra.insert("status", member(row, "status"));
  // Missing costs become an empty array, while a stored value is kept as it is, even null.
  const JsonValue* costs = stats->find("costs");
  message.extra.insert("costs", costs != nullptr ? *costs : JsonValue(JsonArray{}));

  message.parts.reserve(parts->size());
  for (const JsonObject* part : *parts) {
    // Every part gets the message's own time, and a single part that cannot be converted fails the
    // message.
    auto converted = part_from(*part, time);
    if (!converted) return fail(converted.error());
    message.parts.push_back(std::move(*converted));
  }
  return message;
}

// Follows parent_id from the active node up to the root and returns the path oldest first, without
// the root. With b under a and a under root r, starting at b keeps b, then a, and returns a, b.
// Rows off this path are dropped.
Result<std::vector<JsonObject>> walk_branch(std::vector<JsonObject> rows,
                                            const std::string& active_id,
                                            const std::string& topic_id) {
  std::unordered_map<std::string, JsonObject> by_id;
  by_id.reserve(rows.size());
  for (auto& row : rows) {
    // The key is taken before the row is moved away. If an id occurs twice, the later row wins.
    std::string key = string_or_empty(member(row, "id"));
    by_id.insert_or_assign(std::move(key), std::move(row));
  }
  std::vector<JsonObject> kept;
  std::unordered_set<std::string> visited;
  std::string current = active_id;
  if (current.empty()) return fail(branch_error("Missing Cherry Studio root: ", topic_id));
  while (true) {
    auto found = by_id.find(current);
    // An id seen before means the parents form a cycle, which would otherwise loop forever. An id
    // not in the map means the chain leaves the loaded rows. Both give the same error.
    if (found == by_id.end() || !visited.insert(current).second) {
      return fail(branch_error("Invalid Cherry Studio active branch: ", topic_id));
    }
    JsonObject& row = found->second;
    const JsonValue& parent = member(row, "parent_id");
    if (string_is(member(row, "role"), "root")) {
      // This is the only successful way out: a row with role "root" and no parent.
      if (parent.is_null()) break;
      return fail(branch_error("Invalid Cherry Studio root: ", topic_id));
    }
    // Only the active node can be left out, and only when it is a user message without parts. The
    // walk still goes on to its parent. This has to be worked out before `current` moves on.
    const bool pending = current == active_id && string_is(member(row, "role"), "user") &&
                         !source_json::truthy(member(row, "parts_count"));
    const std::string* next = parent.as_string();
    if (next == nullptr || next->empty()) {
      return fail(branch_error("Missing Cherry Studio root: ", topic_id));
    }
    // `next` points into the row, so the id is copied before the row is moved into `kept`.
    current = *next;
    if (!pending) kept.push_back(std::move(row));
  }
  return std::vector<JsonObject>(std::make_move_iterator(kept.rbegin()),
                                 std::make_move_iterator(kept.rend()));
}

Result<std::string> session_model(const std::vector<JsonObject>& message_rows) {
  // Goes from the newest message back, so the latest assistant message with a model decides.
  // Assistant messages without one are passed over, and with none left the result is empty.
  for (auto it = message_rows.rbegin(); it != message_rows.rend(); ++it) {
    if (!string_is(member(*it, "role"), "assistant")) continue;
    auto model = message_model(*it);
    if (!model) return fail(model.error());
    // A model id that is truthy but no text also ends the search, with an empty result.
    if (source_json::truthy(model->first)) return string_or_empty(model->first);
  }
  return std::string();
}

Session summary_from_row(const JsonObject& row, const fs::path& database, std::string model,
                         std::uint64_t message_count) {
  Session session;
  session.id = source_json::string(member(row, "session_id"));
  const JsonValue& name = member(row, "name");
  // A null or empty name gives "Untitled"; session_data applies the same rule, so both show one
  // title.
  session.title = source_json::truthy(name) ? source_json::string(name) : "Untitled";
  session.path = database;
  session.directory = string_or_empty(member(row, "directory"));
  session.model = std::move(model);
  session.message_count = message_count;
  session.created = millis_or_epoch(row.find("created_at"));
  session.updated = millis_or_epoch(row.find("updated_at"));
  return session;
}

SessionData session_data(const Session& listed, const JsonObject& row,
                         std::vector<Message> messages) {
  // Must come before the next line, which moves the messages away.
  Stats stats = token_totals(messages);
  SessionData data = listed.payload(std::move(messages), std::move(stats));
  const JsonValue& name = member(row, "name");
  data.title = source_json::truthy(name) ? source_json::string(name) : "Untitled";
  // Taken from the row again, because the listed session holds "" where the row has no directory
  // text, and here the row's own value is wanted.
  data.directory = member(row, "directory");
  data.time_created = source_json::integer_or(member(row, "created_at"), 0);
  data.time_updated = source_json::integer_or(member(row, "updated_at"), 0);
  return data;
}

Result<std::vector<JsonObject>> session_rows(const sqlite::connection::Connection& connection,
                                             const fs::path& database,
                                             std::optional<std::string_view> id,
                                             std::optional<std::int64_t> cutoff) {
  // Checked before any query, so a database with other tables gives a schema diagnostic and not a
  // bare SQL error.
  for (std::string_view table :
       {"topic", "message", "agent_session", "agent_session_message", "agent_workspace"}) {
    auto exists = sqlite::connection::table_exists(connection, table);
    if (!exists) return fail(exists.error());
    if (*exists) continue;
    return fail(unsupported_schema(Msg::DIAG_CHERRY_SCHEMA,
                                   {storage::source_io::path_text(database)},
                                   Msg::DIAG_CHERRY_CURRENT_DATABASE_ONLY));
  }
  auto columns = query_objects(connection, "PRAGMA table_info(agent_session)", {});
  if (!columns) return fail(columns.error());
  // The column is looked up because a statement that names a missing column fails as a whole. The
  // filter is added only where agent_session has it.
  bool deletion = false;
  for (const auto& column : *columns)
    deletion = deletion || string_is(member(column, "name"), "deleted_at");

  // Prefixes keep the two kinds apart: id 7 becomes "topic-7" or "session-7". The columns of both
  // halves must match in number and order, since the names come from the first SELECT. The LEFT
  // JOIN keeps sessions without a workspace, with a NULL directory.
  std::string sql =
      "SELECT * FROM (SELECT 'topic-' || id AS session_id, 'topic' AS kind, id, name, created_at, "
      "updated_at, active_node_id, NULL AS directory FROM topic WHERE deleted_at IS NULL UNION ALL "
      "SELECT 'session-' || s.id, 'session', s.id, s.name, s.created_at, s.updated_at, NULL, "
      "w.path FROM agent_session s LEFT JOIN agent_workspace w ON w.id = s.workspace_id ";
  if (deletion) sql += "WHERE s.deleted_at IS NULL";
  sql += ") WHERE ";
  std::vector<sqlite::connection::Param> params;
  // WHERE and AND are written whether or not an id or cutoff is given, so each call must leave a
  // complete condition in the text, even for none.
  optional_condition(
      sql, params, "session_id =",
      id ? std::optional<sqlite::connection::Param>(std::string(*id)) : std::nullopt);
  sql += " AND ";
  optional_condition(sql, params, "created_at >=",
                     cutoff ? std::optional<sqlite::connection::Param>(*cutoff) : std::nullopt);
  // Rows with the same time are ordered by session_id, so the order stays the same from call to
  // call.
  sql += " ORDER BY created_at DESC, session_id";
  return query_objects(connection, sql, params);
}

Result<std::vector<JsonObject>> message_rows(const sqlite::connection::Connection& connection,
                                             const JsonObject& listing_row, Columns columns) {
  // The listing columns are what session_model needs; the larger message data is left out.
  const std::string_view column_text =
      columns == Columns::listing ? "m.id, m.role, m.model_id, m.message_snapshot" : "m.*";
  const std::string raw_id = string_or_empty(member(listing_row, "id"));
  // Agent sessions have no branches, so time order with the id as tie-break is enough.
  if (string_is(member(listing_row, "kind"), "session")) {
    return query_objects(connection,
                         "SELECT " + std::string(column_text) +
                             " FROM agent_session_message m WHERE session_id = ? ORDER BY "
                             "created_at, id",
                         {raw_id});
  }
  const JsonValue& active = member(listing_row, "active_node_id");
  // A topic without an active node has no branch to follow and counts as having no messages.
  if (!source_json::truthy(active)) return std::vector<JsonObject>{};
  const std::string active_id = string_or_empty(active);
  // Starts at the active node and climbs by parent_id. Topic and deletion are tested at every
  // step, so the climb cannot enter another topic. UNION drops repeated rows, which ends the
  // recursion on a parent cycle; walk_branch then reports it. There is no ORDER BY because
  // walk_branch sets the order. SQLite counts the parts itself, so the listing can recognise a
  // message without parts while not loading its data.
  const std::string sql =
      "WITH RECURSIVE branch(id, parent_id) AS (SELECT id, parent_id FROM message WHERE id = ? AND "
      "topic_id = ? AND deleted_at IS NULL UNION SELECT m.id, m.parent_id FROM message m JOIN "
      "branch b ON m.id = b.parent_id WHERE m.topic_id = ? AND m.deleted_at IS NULL) SELECT " +
      std::string(column_text) +
      ", m.parent_id, json_array_length(m.data, '$.parts') AS parts_count FROM message m JOIN "
      "branch b ON m.id = b.id";
  // The topic id is bound twice, for the starting row and for each step.
  auto rows = query_objects(connection, sql, {active_id, raw_id, raw_id});
  if (!rows) return fail(rows.error());
  return walk_branch(std::move(*rows), active_id, raw_id);
}

namespace {

// The listed session of one listing row (never none), or the error of its
// messages or model.
Result<std::optional<Session>> listed_session(const sqlite::connection::Connection& connection,
                                              const JsonObject& row, const fs::path& database) {
  auto messages = message_rows(connection, row, Columns::listing);
  if (!messages) return fail(messages.error());
  auto model = session_model(*messages);
  if (!model) return fail(model.error());
  // The count is taken after walk_branch, so a topic's root and a left-out active message are not
  // in it.
  return std::optional<Session>(
      summary_from_row(row, database, std::move(*model), messages->size()));
}

}  // namespace

Result<Discovery> list_sessions(const sqlite::connection::Connection& connection,
                                const fs::path& database, std::optional<std::string_view> id,
                                std::optional<std::int64_t> cutoff) {
  // An error here fails the whole listing, while an error of a single row goes to discovery_of
  // through the callback.
  auto rows = session_rows(connection, database, id, cutoff);
  if (!rows) return fail(rows.error());
  return discovery_of(*rows, id.has_value(), [&](const JsonObject& row) {
    return listed_session(connection, row, database);
  });
}

Result<SessionData> read_session(const sqlite::connection::Connection& connection,
                                 const Session& session) {
  // The row is queried again by the prefixed id, so reading uses the current state and not what
  // was listed. No cutoff applies.
  auto rows = session_rows(connection, session.path, session.id, std::nullopt);
  if (!rows) return fail(rows.error());
  // The session may have been deleted since it was listed; that gives a diagnostic and not an
  // empty session.
  if (rows->empty()) return fail(session_source_missing(kCherry, session.path, session.id, {}));
  const JsonObject& row = rows->front();
  auto message_list = message_rows(connection, row, Columns::reading);
  if (!message_list) return fail(message_list.error());
  auto messages = messages_of(*message_list, message_from_row);
  if (!messages) return fail(messages.error());
  return session_data(session, row, std::move(*messages));
}

}  // namespace quarlo::providers::desktop::cherry
