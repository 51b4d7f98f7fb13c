/*
 * Turns the rows of DeepChat's SQLite tables into sessions, messages and parts. Listing checks the
 * tables, runs one joined query and hands its rows to summary_from_row; a full read starts from
 * such a listed session, loads its detail rows grouped by message id, then converts the message
 * rows in stored order. Rows and stored JSON are both handled as JsonObject, so the converters
 * need no connection. Detail rows go ahead of the JSON columns, but both origins end in the same
 * attachment and block_part code. Odd values mostly fall back to defaults, while assistant content
 * that is no array of objects fails its message.
 */
#include "core/providers/desktop/deepchat.hpp"

#include <utility>

#include "core/providers/desktop/common.hpp"
#include "core/providers/error.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/embedded.hpp"
#include "core/source_json/numbers.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::desktop::deepchat {
namespace fs = std::filesystem;

namespace {

// Null for a missing key as well as for a value that is not text. The pointer leads into the
// object's own storage, so callers copy the text before the object goes away.
const std::string* string_member(const JsonObject& object, std::string_view key) {
  return member(object, key).as_string();
}

// Looks up without inserting, so a message that has no rows in this table gives null and leaves
// the shared map as it was.
const std::vector<JsonObject>* rows_of(const DetailMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

// The match is exact and case-sensitive: "denied" gives "error" and "granted" gives "completed". A
// missing status, one that is not text and one outside the table all give "unknown". The returned
// view refers to a string literal, so it stays valid after the call.
std::string_view tool_status(const JsonValue& status) {
  struct Mapping {
    std::string_view stored;
    std::string_view status;
  };
  static constexpr Mapping kTable[] = {
      {"error", "error"},       {"denied", "error"},    {"success", "completed"},
      {"granted", "completed"}, {"pending", "pending"}, {"loading", "running"},
  };
  if (const std::string* text = status.as_string()) {
    for (const auto& row : kTable) {
      if (row.stored == *text) return row.status;
    }
  }
  return "unknown";
}

// The user message's text part, links and attachments.
void apply_user_rules(Message& message, const JsonObject& row, const Details& details,
                      const std::string& key) {
  JsonValue content = source_json::parse_json(member(row, "content"));
  // Content that is no object after parsing is wrapped as {"text": ...}, so the code below has one
  // shape to read. A string is kept as that text; a null, number or array becomes an empty text,
  // which makes no part.
  if (!content.is_object()) {
    const std::string* text = content.as_string();
    // The new object copies the string before the assignment replaces content, which `text` points
    // into.
    content = JsonObject{{"text", text != nullptr ? JsonValue(*text) : JsonValue("")}};
  }
  const JsonObject& fields = *content.as_object();
  const auto* user_rows = rows_of(details.user_messages, key);
  // One user_messages row switches text, links and files over together. A message that has such a
  // row but no link rows gets an empty list, even when its JSON content names links.
  const bool detail = user_rows != nullptr && !user_rows->empty();

  const JsonValue& text = detail ? member(user_rows->front(), "text") : member(fields, "text");
  if (const std::string* value = text.as_string(); value != nullptr && !value->empty()) {
    message.parts.push_back(Part::text(*value, message.time_created));
  }

  // Starts as an array so that the "links" extra is present even when neither origin has links.
  JsonValue links = JsonArray{};
  if (detail) {
    if (const auto* link_rows = rows_of(details.links, key)) {
      for (const auto& link : *link_rows) links.as_array()->push_back(member(link, "url"));
    }
  } else if (const JsonValue* stored = fields.find("links")) {
    // The stored value is taken over whatever its type, so a plain string stays a string here,
    // while detail rows give an array of their url values.
    links = *stored;
  }
  message.extra.insert("links", std::move(links));

  JsonArray attachments;
  // Entries that are not objects are dropped: files [3, {...}] give one attachment.
  auto add = [&](const JsonValue& entry) {
    if (auto object = attachment(entry)) attachments.emplace_back(std::move(*object));
  };
  if (detail) {
    if (const auto* file_rows = rows_of(details.files, key)) {
      for (const auto& file : *file_rows) add(JsonValue(file));
    }
  } else if (const JsonArray* files = member(fields, "files").as_array()) {
    for (const auto& entry : *files) add(entry);
  }
  message.extra.insert("attachments", std::move(attachments));
}

}  // namespace

Session summary_from_row(const JsonObject& row, const fs::path& database) {
  Session session;
  // The id goes through the display text: an integer 7 becomes "7" and a missing id becomes
  // "None".
  session.id = source_json::string(member(row, "id"));
  const JsonValue& title = member(row, "title");
  // Null, "" and 0 count as untitled, while 7 becomes "7" and " x " keeps its spaces.
  session.title = source_json::truthy(title) ? source_json::string(title) : "Untitled";
  session.path = database;
  if (const std::string* directory = string_member(row, "project_dir")) {
    session.directory = *directory;
  }
  if (const std::string* model = string_member(row, "model_id")) {
    session.model = std::string(quarlo::text::trim(*model));
  }
  if (const JsonNumber* count = member(row, "message_count").as_number()) {
    // Only a whole number from 0 up that carries no float text is taken. A count of -1 leaves
    // message_count unset; cast to unsigned it would turn into a huge number.
    if (auto value = count->as_int64(); value && *value >= 0 && !count->has_float_text()) {
      session.message_count = static_cast<std::uint64_t>(*value);
    }
  }
  session.created = millis_or_epoch(row.find("created_at"));
  session.updated = millis_or_epoch(row.find("updated_at"));
  // The whole row is kept because session_data later copies project_dir, model_id and
  // parent_session_id out of it by column name.
  session.metadata = row;
  return session;
}

// Serves columns holding JSON text as well as nested members that may already be objects. The
// result is moved out of a local copy, so it does not depend on `value` staying alive.
JsonObject object_or_empty(const JsonValue& value) {
  JsonValue parsed = source_json::parse_json(value);
  if (JsonObject* object = parsed.as_object()) return std::move(*object);
  return {};
}

// Gives a table row the same shape as a block stored in the JSON content, so that block_part can
// serve both.
JsonObject block_from_row(const JsonObject& row) {
  JsonObject extra = object_or_empty(member(row, "extra_json"));
  JsonObject tool = object_or_empty(member(extra, "toolCallExtra"));
  // The columns are inserted over the stored extras: a "name" of "old" in toolCallExtra gives way
  // to tool_name "grep", while a key without a column, such as "server", survives.
  tool.insert("id", member(row, "tool_call_id"));
  tool.insert("name", member(row, "tool_name"));
  tool.insert("params", member(row, "tool_params"));
  tool.insert("response", member(row, "tool_response"));
  // The time in extra_json goes first; updated_at is used only when that key is absent.
  const JsonValue* timestamp = extra.find("timestamp");
  return JsonObject{
      {"type", member(row, "block_type")},
      {"content", member(row, "text_content")},
      {"status", member(row, "status")},
      {"timestamp", timestamp != nullptr ? *timestamp : member(row, "updated_at")},
      {"tool_call", std::move(tool)},
      {"image_data", JsonObject{{"data", member(extra, "imageData")},
                                {"mimeType", member(row, "image_mime_type")}}},
      {"action_type", member(row, "action_type")},
      {"extra", member(extra, "extra")},
  };
}

Part block_part(const JsonObject& block, std::int64_t default_time) {
  // A numeric text counts too: "12" gives 12, while a missing timestamp takes default_time.
  const std::int64_t time = source_json::integer_or(member(block, "timestamp"), default_time);
  const std::string* content = string_member(block, "content");
  std::string text = content != nullptr ? *content : std::string();
  const std::string* type = string_member(block, "type");
  const std::string_view kind = type != nullptr ? std::string_view(*type) : std::string_view();

  // Error blocks become ordinary text parts, so {"type": "error", "content": "boom"} shows up as
  // the text "boom".
  if (kind == "content" || kind == "error") return Part::text(std::move(text), time);
  if (kind == "reasoning_content") return Part::reasoning(std::move(text), time);
  if (kind == "plan") {
    const std::string* status = string_member(block, "status");
    return Part::plan(PlanPart{
        .input = std::move(text),
        .output = member(block, "extra"),
        .approval_status = status != nullptr ? *status : std::string(),
        .time_created = time,
    });
  }
  if (kind == "image") {
    const JsonObject image = object_or_empty(member(block, "image_data"));
    // A MIME type that is not text, such as 3, is left out of the part, while the data is passed
    // on as stored.
    const std::string* mime = string_member(image, "mimeType");
    return Part::image(ImagePart{
        .mime_type = mime != nullptr ? std::optional<std::string>(*mime) : std::nullopt,
        .data = member(image, "data"),
        .time_created = time,
    });
  }
  if (kind == "tool_call") {
    // The call may be an object or JSON text, and its params may be JSON text once more: "{\"a\":
    // 1}" becomes the input {"a": 1}. The response stays as stored.
    const JsonObject call = object_or_empty(member(block, "tool_call"));
    JsonObject state{
        {"status", tool_status(member(block, "status"))},
        {"input", source_json::parse_json(member(call, "params"))},
        {"output", member(call, "response")},
    };
    // The key appears only for a real result, so a null mcpResult looks the same as none.
    if (const JsonValue* mcp = call.find("mcpResult"); mcp != nullptr && !mcp->is_null()) {
      state.insert("mcp_result", *mcp);
    }
    const std::string* name = string_member(call, "name");
    const std::string* id = string_member(call, "id");
    return Part::tool(name != nullptr ? *name : std::string(), id != nullptr ? *id : std::string(),
                      JsonValue(std::move(state)), time);
  }
  // The whole block is kept as data so that nothing of an unknown type is lost. A block without a
  // type is named "deepchat_None".
  return Part::unknown(UnknownPart{
      .type = "deepchat_" + source_json::string(member(block, "type")),
      .data = JsonValue(block),
      .time_created = time,
  });
}

std::optional<JsonObject> attachment(const JsonValue& entry) {
  const JsonObject* file = entry.as_object();
  if (file == nullptr) return std::nullopt;
  // The MIME type is the first truthy one of mime_type and mimeType, else type as it is. With
  // mime_type "" and mimeType "text/x" the result is "text/x".
  JsonValue mime = member(*file, "type");
  if (source_json::truthy(member(*file, "mime_type"))) {
    mime = member(*file, "mime_type");
  } else if (source_json::truthy(member(*file, "mimeType"))) {
    mime = member(*file, "mimeType");
  }
  return JsonObject{
      {"name", member(*file, "name")},
      {"path", member(*file, "path")},
      {"mime_type", std::move(mime)},
      {"size", member(*file, "size")},
  };
}

Result<Message> message_from_row(const JsonObject& row, const Details& details) {
  JsonObject meta = object_or_empty(member(row, "metadata"));
  const std::int64_t time = source_json::integer_or(member(row, "created_at"), 0);
  const std::string* stored_role = string_member(row, "role");
  std::string_view role = stored_role != nullptr ? std::string_view(*stored_role) : "";
  const std::string* type = string_member(meta, "messageType");
  // This changes only the role that is reported. Which rules read the content is decided further
  // down by the stored role, so a compaction turn stored as "user" still gets its links and
  // attachments.
  if (type != nullptr && *type == "compaction") role = "compaction";

  Message message = Message::make(source_json::string(member(row, "id")), role, time, {});
  if (const std::string* model = string_member(meta, "model")) message.model = JsonValue(*model);
  if (const std::string* provider = string_member(meta, "provider")) message.provider = *provider;
  message.tokens = JsonObject{
      {"input", source_json::integer_number(member(meta, "inputTokens"))},
      {"output", source_json::integer_number(member(meta, "outputTokens"))},
      {"cache",
       JsonObject{{"read", source_json::integer_number(member(meta, "cachedInputTokens"))},
                  {"write", source_json::integer_number(member(meta, "cacheWriteInputTokens"))}}},
  };
  // Gives meta away, so the model, provider and token counts must be read from it before this
  // line.
  message.metadata = std::move(meta);
  message.extra.insert("status", member(row, "status"));

  const std::string* id = string_member(row, "id");
  // Only a text id serves as the lookup key. An integer id leaves the key empty, and such a
  // message is read from its JSON content.
  const std::string key = id != nullptr ? *id : std::string();
  if (stored_role != nullptr && *stored_role == "user") {
    apply_user_rules(message, row, details, key);
    return message;
  }

  JsonValue blocks;
  if (const auto* block_rows = rows_of(details.blocks, key);
      block_rows != nullptr && !block_rows->empty()) {
    JsonArray built;
    built.reserve(block_rows->size());
    for (const auto& block_row : *block_rows) built.emplace_back(block_from_row(block_row));
    blocks = std::move(built);
  } else {
    blocks = source_json::parse_json(member(row, "content"));
  }
  // Holds pointers into `blocks`, which must stay alive and unchanged until the parts are built.
  // There is no value for null, a single object or [1]; an empty array is valid and gives a
  // message without parts.
  auto objects = source_json::objects(blocks);
  if (!objects) {
    return fail(ProviderError::cause("ValueError", "Invalid DeepChat assistant content: " +
                                                       source_json::string(member(row, "id"))));
  }
  message.parts.reserve(objects->size());
  // Blocks without a time of their own take the message's created_at.
  for (const JsonObject* block : *objects) message.parts.push_back(block_part(*block, time));
  return message;
}

SessionData session_data(const Session& listed, std::vector<Message> messages) {
  // The totals must be taken before the messages are moved into the payload.
  Stats stats = token_totals(messages);
  return payload_with_origin(listed, std::move(messages), std::move(stats), "project_dir",
                             "model_id");
}

Result<std::vector<Session>> list_sessions(const sqlite::connection::Connection& connection,
                                           const fs::path& database,
                                           std::optional<std::string_view> id,
                                           std::optional<std::int64_t> cutoff) {
  // The statement below names all three tables, so checking first turns a foreign or older layout
  // into a diagnostic instead of an SQL error.
  for (std::string_view table : {"new_sessions", "deepchat_sessions", "deepchat_messages"}) {
    auto exists = sqlite::connection::table_exists(connection, table);
    if (!exists) return fail(exists.error());
    if (*exists) continue;
    return fail(unsupported_schema(Msg::DIAG_DEEPCHAT_SCHEMA,
                                   {storage::source_io::path_text(database)},
                                   Msg::DIAG_DEEPCHAT_CURRENT_DATABASE_ONLY));
  }
  // The left join keeps sessions that have no deepchat_sessions row; their model columns are null
  // and the model stays empty.
  std::string sql =
      "SELECT s.*, d.model_id, d.provider_id, (SELECT COUNT(*) FROM deepchat_messages m WHERE "
      "m.session_id = s.id) AS message_count FROM new_sessions s LEFT JOIN deepchat_sessions d "
      "ON d.id = s.id WHERE s.is_draft = 0 AND ";
  std::vector<sqlite::connection::Param> params;
  // Each call adds its text and its bound value together, so the order of the calls is the order
  // of the placeholders. With a cut-off only, the statement reads "s.is_draft = 0 AND 1 AND
  // s.created_at >= ?".
  optional_condition(
      sql, params,
      "s.id =", id ? std::optional<sqlite::connection::Param>(std::string(*id)) : std::nullopt);
  sql += " AND ";
  optional_condition(sql, params, "s.created_at >=",
                     cutoff ? std::optional<sqlite::connection::Param>(*cutoff) : std::nullopt);
  // The id settles the order of sessions created in the same millisecond.
  sql += " ORDER BY s.created_at DESC, s.id";
  auto rows = query_objects(connection, sql, params);
  if (!rows) return fail(rows.error());
  std::vector<Session> sessions;
  sessions.reserve(rows->size());
  for (const auto& row : *rows) sessions.push_back(summary_from_row(row, database));
  return sessions;
}

Result<DetailMap> detail_rows(const sqlite::connection::Connection& connection,
                              std::string_view table, std::string_view order_column,
                              std::string_view session_id) {
  auto exists = sqlite::connection::table_exists(connection, table);
  if (!exists) return fail(exists.error());
  DetailMap map;
  // A missing detail table is no error: its map stays empty and the readers find no rows there.
  if (!*exists) return map;
  // The table and column names are this reader's own constants.
  std::string sql = "SELECT ";
  // message_id is needed for the grouping below; the other four are the fields attachment reads.
  // File rows thus have no "type" to fall back on, and an empty mime_type ends as null.
  sql += table == "deepchat_user_message_files"
             ? "detail.message_id, detail.name, detail.path, detail.mime_type, detail.size"
             : "detail.*";
  sql += " FROM ";
  sql += table;
  // The join limits the rows to one session. The text ends in "detail." and the order column
  // completes it, for example to "detail.block_index".
  sql +=
      " detail JOIN deepchat_messages m ON m.id = detail.message_id WHERE m.session_id = ? "
      "ORDER BY detail.message_id, detail.";
  sql += order_column;
  auto rows = query_objects(connection, sql, {std::string(session_id)});
  if (!rows) return fail(rows.error());
  for (auto& row : *rows) {
    // Grouping by display text puts the ids 7 and "7" into one group. Appending keeps the query
    // order, on which the order of blocks, files and links rests.
    map[source_json::string(member(row, "message_id"))].push_back(std::move(row));
  }
  return map;
}

namespace {

// The four detail tables of the session.
Result<Details> load_details(const sqlite::connection::Connection& connection,
                             std::string_view session_id) {
  // Ties a table and its order column to the Details map it fills; the order column has to exist
  // in that table.
  struct Table {
    std::string_view name;
    std::string_view order;
    DetailMap Details::*map;
  };
  static constexpr Table kTables[] = {
      {"deepchat_user_messages", "message_id", &Details::user_messages},
      {"deepchat_assistant_blocks", "block_index", &Details::blocks},
      {"deepchat_user_message_files", "ordinal", &Details::files},
      {"deepchat_user_message_links", "ordinal", &Details::links},
  };
  Details details;
  for (const auto& table : kTables) {
    Result<DetailMap> map = detail_rows(connection, table.name, table.order, session_id);
    if (!map) return fail(map.error());
    details.*table.map = std::move(*map);
  }
  return details;
}

}  // namespace

Result<SessionData> read_session(const sqlite::connection::Connection& connection,
                                 const Session& session) {
  // Without this check a session deleted since the listing would read as one with no messages.
  auto present = sqlite::connection::query_rows(
      connection, "SELECT 1 FROM new_sessions WHERE id = ?", {session.id});
  if (!present) return fail(present.error());
  if (present->empty())
    return fail(session_source_missing(kDeepChat, session.path, session.id, {}));

  // Loaded once for the whole session, so each message costs only map lookups instead of four
  // queries of its own.
  auto details = load_details(connection, session.id);
  if (!details) return fail(details.error());

  auto rows = query_objects(
      connection, "SELECT * FROM deepchat_messages WHERE session_id = ? ORDER BY order_seq, id",
      {session.id});
  if (!rows) return fail(rows.error());
  // The details are captured by reference, which holds because messages_of runs the conversion
  // before it returns.
  auto messages =
      messages_of(*rows, [&](const JsonObject& row) { return message_from_row(row, *details); });
  if (!messages) return fail(messages.error());
  return session_data(session, std::move(*messages));
}

}  // namespace quarlo::providers::desktop::deepchat
