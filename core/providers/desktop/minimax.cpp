/*
 * Turns rows of the MiniMax Code database into the shared session and message types. A listing
 * checks the schema, runs one query that adds a message count and a legacy flag to each session
 * row, and converts the rows one by one. Reading a session repeats that listing for its id, then
 * loads its message rows in id order and derives role, tokens, attachments and parts from the JSON
 * in each. No state is kept between calls; the connection and the rows are passed in.
 */
#include "core/providers/desktop/minimax.hpp"

#include <string>
#include <utility>

#include "core/providers/desktop/common.hpp"
#include "core/providers/error.hpp"
#include "core/session/titles.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/embedded.hpp"
#include "core/source_json/numbers.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::desktop::minimax {
namespace fs = std::filesystem;

namespace {

using sqlite::connection::Connection;
using sqlite::connection::Param;

// Required tables and their columns, checked in this order.
struct RequiredTable {
  std::string_view table;
  // Names are separated by exactly one blank. A doubled or leading blank would yield an empty
  // name, which matches no column and fails the check.
  std::string_view columns;
};
// The listing selects s.*, so a session column that is absent would not make the query fail but
// would merely be missing from the row. Listing the columns here turns that into a clear schema
// error. A column that new code starts to read belongs here too.
constexpr RequiredTable kSchema[] = {
    {"local_runtime_sessions",
     "session_id columnar_version runtime visibility session_kind archived title workspace_dir "
     "parent_session_id created_at_ms updated_at_ms extra_data_json"},
    {"local_runtime_message_rows",
     "id session_id msg_id role turn_id source created_at_ms data_json"},
    {"local_runtime_messages", "session_id display_messages_json"},
    {"local_runtime_message_row_migrations", "session_id"},
};

// The id names the offending record, as in "Invalid MiniMax Code attachments: m1".
ErrorPtr value_error(std::string_view what, const std::string& id) {
  return ProviderError::cause("ValueError",
                              "Invalid MiniMax Code " + std::string(what) + ": " + id);
}

// The integer value of a number written without fraction or exponent.
std::optional<std::int64_t> plain_integer(const JsonValue& value) {
  const JsonNumber* number = value.as_number();
  if (number == nullptr || number->has_float_text()) return std::nullopt;
  return number->as_int64();
}

bool string_is(const JsonValue& value, std::string_view text) {
  const std::string* s = value.as_string();
  return s != nullptr && *s == text;
}

// The first truthy alternative, else the last one.
JsonValue first_truthy(std::initializer_list<const JsonValue*> alternatives) {
  // The list must not be empty, because the final line dereferences this pointer. When nothing is
  // truthy the last alternative is returned as it is, so null followed by "" gives "".
  const JsonValue* last = nullptr;
  for (const JsonValue* value : alternatives) {
    last = value;
    if (source_json::truthy(*value)) return *value;
  }
  return *last;
}

// The schema check: the first table lacking a required column fails.
Status check_schema(const Connection& connection, const fs::path& database) {
  for (const auto& required : kSchema) {
    auto rows =
        query_objects(connection, "PRAGMA table_info(" + std::string(required.table) + ")", {});
    if (!rows) return fail(rows.error());
    std::string_view rest = required.columns;
    while (!rest.empty()) {
      // Takes one name per pass: "id role" gives "id" and leaves "role"; the next search finds no
      // blank, so the whole rest is the name and the loop ends.
      const auto blank = rest.find(' ');
      const std::string_view column = rest.substr(0, blank);
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
      bool present = false;
      for (const auto& row : *rows) present = present || string_is(member(row, "name"), column);
      if (present) continue;
      // The error names the database and the table but not the column.
      return fail(
          unsupported_schema(Msg::DIAG_MINIMAX_SCHEMA,
                             {storage::source_io::path_text(database), std::string(required.table)},
                             Msg::DIAG_MINIMAX_CURRENT_DATABASE_ONLY));
    }
  }
  return {};
}

// Tries the stored title, then a name derived from the workspace folder, then the id. A candidate
// for which the helper returns nothing falls through to the next, so the fixed text at the end is
// reached only when all three fail.
std::string title_of(const JsonObject& row, const std::string& id) {
  if (const std::string* title = member(row, "title").as_string()) {
    if (auto clean = session::clean_title(*title)) return std::move(*clean);
  }
  if (const std::string* folder = member(row, "workspace_dir").as_string()) {
    if (auto name = session::project_name(*folder)) return std::move(*name);
  }
  if (auto clean = session::clean_title(id)) return std::move(*clean);
  return "Untitled Session";
}

std::string role_of(const JsonObject& display, const JsonObject& row) {
  // A non-empty kind outranks both message type and role: "compaction_done" becomes "compaction",
  // and other kinds become "custom".
  if (const std::string* kind = member(display, "kind").as_string(); kind && !kind->empty()) {
    return kind->starts_with("compaction") ? "compaction" : "custom";
  }
  const JsonValue* type = display.find("msg_type");
  if (auto integer = type != nullptr ? plain_integer(*type) : std::nullopt) {
    // Type 3 settles the role at once, while 1 and 2 go on to the stored role below. Other whole
    // numbers, such as 7, are unknown.
    if (*integer == 3) return "system";
    if (*integer != 1 && *integer != 2) return "unknown";
  } else if (type != nullptr && !type->is_null() && !type->is_number()) {
    // Reached for a type that is neither null nor a number, such as the text "2". A number written
    // with a fraction, such as 2.0, does not land here and falls through to the stored role.
    return "unknown";
  }
  // A role key in the display record wins whenever it is present, whatever its value; the row's
  // column serves only when the key is absent.
  const JsonValue* stored = display.find("role");
  const std::string role = string_or_empty(stored != nullptr ? *stored : member(row, "role"));
  if (role != "user") return role;
  const std::string* content = member(display, "msg_content").as_string();
  // A user record whose text starts with this tag, leading white space aside, is not shown as user
  // text. As "custom" it is kept by message_from_row as a whole event instead of being split into
  // parts.
  if (content != nullptr &&
      quarlo::text::trim_start(*content).starts_with("<permission-response>")) {
    return "custom";
  }
  return role;
}

JsonObject tokens_of(const JsonValue& usage_value) {
  JsonObject tokens;
  const JsonObject* usage = usage_value.as_object();
  if (usage == nullptr) return tokens;
  auto qualifies = [&](std::string_view key) -> const JsonValue* {
    const JsonValue* value = usage->find(key);
    if (value == nullptr || !value->is_number()) return nullptr;
    // Judges the number by its written form: 120 qualifies, while -1, 1.0 and 1e3 do not. The
    // value itself is passed on, so its digits stay as stored.
    return value->as_number()->text().find_first_of("-.eE") == std::string::npos ? value : nullptr;
  };
  const std::pair<std::string_view, std::string_view> kCounts[] = {
      {"input", "input_tokens"}, {"output", "output_tokens"}, {"total", "total_tokens"}};
  for (const auto& [name, key] : kCounts) {
    // A count that does not qualify leaves its key out, so an unknown count cannot be mistaken for
    // zero. The cache group below likewise appears only when it has at least one entry.
    if (const JsonValue* value = qualifies(key)) tokens.insert(std::string(name), *value);
  }
  JsonObject cache;
  if (const JsonValue* read = qualifies("cache_read")) cache.insert("read", *read);
  if (const JsonValue* write = qualifies("cache_write")) cache.insert("write", *write);
  if (!cache.empty()) tokens.insert("cache", std::move(cache));
  return tokens;
}

std::string_view tool_status(const JsonValue& status) {
  static constexpr std::string_view kStatus[] = {"unknown", "running", "completed",
                                                 "error",   "pending", "pending"};
  // A status that gives no integer becomes 0 and so "unknown". The range test guards the array
  // index; codes 4 and 5 both mean "pending".
  const std::int64_t code = source_json::integer_or(status, 0);
  return code >= 1 && code <= 5 ? kStatus[code] : "unknown";
}

// The parts a display record gives a user, assistant or tool message: its
// reasoning and text, then its tool calls.
Result<std::vector<Part>> display_parts(const JsonObject& display, const std::string& id,
                                        std::int64_t time) {
  std::vector<Part> parts;
  // The order of the keys fixes the order of the parts, with reasoning ahead of the answer. Null
  // and empty values are skipped, but any other value that is not a string fails the message.
  for (std::string_view key : {"thinking_content", "msg_content"}) {
    const JsonValue& value = member(display, key);
    if (value.is_null()) continue;
    const std::string* text = value.as_string();
    if (text == nullptr) return fail(value_error(key, id));
    if (text->empty()) continue;
    parts.push_back(key == "msg_content" ? Part::text(*text, time) : Part::reasoning(*text, time));
  }
  const JsonValue* calls_value = display.find("tool_calls");
  // A record without the key is complete at this point; a value that cannot be read as a list of
  // objects is an error.
  if (calls_value == nullptr) return parts;
  auto calls = source_json::objects(*calls_value);
  if (!calls) return fail(value_error("tool_calls", id));
  for (const JsonObject* call : *calls) {
    const std::string* name = member(*call, "tool_name").as_string();
    const std::string* call_id = member(*call, "tool_call_id").as_string();
    // Name and call id are both required, and one bad call fails the whole message rather than
    // being dropped.
    if (name == nullptr || call_id == nullptr) return fail(value_error("tool call", id));
    // The delta is used only when the full arguments key is absent; a null stored under that key
    // does not trigger the fallback.
    const JsonValue* args = call->find("tool_call_args");
    JsonObject state{
        {"status", tool_status(member(*call, "tool_call_status"))},
        {"input",
         source_json::parse_json(args != nullptr ? *args : member(*call, "tool_call_args_delta"))},
        {"output", source_json::parse_json(member(*call, "tool_call_result_data"))},
        {"duration_ms", member(*call, "tool_call_duration_ms")},
    };
    parts.push_back(Part::tool(*name, *call_id, JsonValue(std::move(state)), time));
  }
  return parts;
}

}  // namespace

JsonObject attachment(const JsonObject& stored) {
  const JsonValue& meta_value = member(stored, "meta");
  const JsonValue& local_value = member(stored, "local");
  const JsonValue& cloud_value = member(stored, "cloud");
  // Stands in for a section that is missing or no object, so the lookups below need no null tests.
  // The references bind to it, so it must live until the return.
  const JsonObject empty;
  const JsonObject& meta = meta_value.is_object() ? *meta_value.as_object() : empty;
  const JsonObject& local = local_value.is_object() ? *local_value.as_object() : empty;
  const JsonObject& cloud = cloud_value.is_object() ? *cloud_value.as_object() : empty;
  // The result has the same seven keys whatever the input holds. Nested values come first, then
  // flat snake_case names, then camelCase: with an empty meta, {"file_name": "a.png"} gives the
  // name "a.png".
  return JsonObject{
      {"name", first_truthy({&member(meta, "fileName"), &member(stored, "file_name"),
                             &member(stored, "fileName")})},
      {"path", first_truthy({&member(local, "filePath"), &member(stored, "file_path"),
                             &member(stored, "filePath")})},
      {"mime_type", first_truthy({&member(meta, "mimeType"), &member(stored, "mime_type"),
                                  &member(stored, "mimeType")})},
      {"type", first_truthy({&member(meta, "attachmentType"), &member(stored, "type")})},
      {"size", member(meta, "sizeBytes")},
      {"url", member(cloud, "url")},
      {"asset_id", first_truthy({&member(local, "assetId"), &member(stored, "asset_id"),
                                 &member(stored, "assetId")})},
  };
}

// There are three outcomes: an error for a row that cannot be used, an empty optional for a row
// left out on purpose, and a session.
Result<std::optional<Session>> session_from_row(const JsonObject& row, const fs::path& database) {
  const std::string id = source_json::string(member(row, "session_id"));
  // A missing version compares unequal to 3 and so fails as well. This test comes before the
  // filter below, so even a hidden session in the old format reports that migration is required.
  // The legacy_pending column is computed by the query in list_sessions.
  if (plain_integer(member(row, "columnar_version")) != 3 ||
      source_json::truthy(member(row, "legacy_pending"))) {
    return fail(ProviderError::message(Msg::DIAG_MINIMAX_MIGRATION_REQUIRED));
  }
  const std::string* kind = member(row, "session_kind").as_string();
  // Only "pi-agent" sessions that are not hidden and have one of three kinds are listed; a row
  // without a text kind is left out too.
  if (!string_is(member(row, "runtime"), "pi-agent") ||
      string_is(member(row, "visibility"), "hidden") || kind == nullptr ||
      (*kind != "task" && *kind != "unknown" && *kind != "conversation")) {
    return std::optional<Session>();
  }
  auto extra = sqlite::connection::json_loads(member(row, "extra_data_json"));
  if (!extra) return fail(extra.error());
  const JsonObject* extra_object = extra->as_object();
  // The metadata must be an object because the model is looked up in it below.
  if (extra_object == nullptr) {
    return fail(ProviderError::cause("ValueError", "Invalid MiniMax Code session metadata: " + id));
  }
  // An absent or null creation time falls back to the update time, matching the COALESCE in the
  // listing query, so filter, order and session use the same value. A creation time that is
  // present but unreadable does not fall back and fails the row.
  const JsonValue* created_value = row.find("created_at_ms");
  if (created_value == nullptr || created_value->is_null())
    created_value = row.find("updated_at_ms");
  auto created = created_value != nullptr ? millis_timestamp(*created_value) : std::nullopt;
  auto updated = millis_timestamp(member(row, "updated_at_ms"));
  if (!created || !updated) return fail("Invalid MiniMax Code session timestamp: " + id);

  Session session;
  session.id = id;
  session.title = title_of(row, id);
  session.path = database;
  session.directory = string_or_empty(member(row, "workspace_dir"));
  const JsonValue& model = member(*extra_object, "effectiveModel");
  // The session gets the trimmed text, while the metadata below keeps the stored value, even one
  // that is no string.
  if (const std::string* text = model.as_string()) {
    session.model = std::string(quarlo::text::trim(*text));
  }
  // The sign is tested before the cast to unsigned, where a negative count would turn into a huge
  // one.
  if (auto count = plain_integer(member(row, "message_count")); count && *count >= 0) {
    session.message_count = static_cast<std::uint64_t>(*count);
  }
  session.created = *created;
  session.updated = *updated;
  // The metadata is a copy of the whole row, including the computed columns message_count and
  // legacy_pending. The model is added because it sits inside extra_data_json and is no column of
  // its own.
  JsonObject metadata = row;
  metadata.insert("model", model);
  session.metadata = std::move(metadata);
  return std::optional<Session>(std::move(session));
}

Result<Message> message_from_row(const JsonObject& row) {
  const std::string id = source_json::string(member(row, "msg_id"));
  auto loaded = sqlite::connection::json_loads(member(row, "data_json"));
  if (!loaded) return fail(loaded.error());
  const JsonObject* display = loaded->as_object();
  // The id inside the JSON must equal the one in the column, so content that belongs to another
  // message is refused.
  if (display == nullptr ||
      !session::json_equal(member(*display, "msg_id"), member(row, "msg_id"))) {
    return fail(value_error("display message", id));
  }
  // An unreadable time becomes 0 and does not fail the message, unlike a session's timestamps.
  const std::int64_t time = source_json::integer_or(member(row, "created_at_ms"), 0);
  const std::string role = role_of(*display, row);
  Message message = Message::make(id, role, time, {});
  message.extra.insert("turn_id", member(row, "turn_id"));
  message.extra.insert("source", member(row, "source"));
  message.extra.insert("kind", member(*display, "kind"));
  message.extra.insert("finish_reason", member(*display, "finish_reason"));

  const JsonValue* stored = display->find("attachments");
  // The list below holds pointers into the value it was made from, so this default is a named
  // local that outlives the loop. It lets a record without attachments still get an empty array.
  const JsonValue none = JsonArray{};
  auto attachments = source_json::objects(stored != nullptr ? *stored : none);
  if (!attachments) return fail(value_error("attachments", id));
  JsonArray normalised;
  normalised.reserve(attachments->size());
  for (const JsonObject* item : *attachments) normalised.emplace_back(attachment(*item));
  message.extra.insert("attachments", std::move(normalised));

  message.tokens = tokens_of(member(*display, "usage"));
  // These three roles are split into parts. The rest, such as "system", "custom" or "compaction",
  // keep the whole display record in one unknown part, so none of its fields are lost.
  if (message.role == "assistant" || message.role == "user" || message.role == "tool") {
    auto parts = display_parts(*display, id, time);
    if (!parts) return fail(parts.error());
    message.parts = std::move(*parts);
  } else {
    message.parts.push_back(
        Part::unknown(UnknownPart{.type = "minimax_event", .data = *loaded, .time_created = time}));
  }
  return message;
}

SessionData session_data(const Session& listed, std::vector<Message> messages) {
  Stats stats;
  // The count must be taken before the messages are moved away in the call below.
  stats.message_count = messages.size();
  return payload_with_origin(listed, std::move(messages), std::move(stats), "workspace_dir",
                             "model");
}

Result<Discovery> list_sessions(const Connection& connection, const fs::path& database,
                                std::optional<std::string_view> id,
                                std::optional<std::int64_t> cutoff) {
  // Runs before the query so that an unsupported database gives the schema diagnostic and not a
  // bare SQL error about a missing table or column.
  if (auto checked = check_schema(connection, database); !checked) return fail(checked.error());
  // legacy_pending is true when a session has no migration record but does have an old message row
  // whose list is not "[]". Its messages then exist only in the old form, and session_from_row
  // refuses it. A session whose old list is empty has nothing to migrate and passes.
  std::string sql =
      "SELECT s.*, (SELECT COUNT(*) FROM local_runtime_message_rows m WHERE m.session_id = "
      "s.session_id) AS message_count, (NOT EXISTS (SELECT 1 FROM "
      "local_runtime_message_row_migrations r WHERE r.session_id = s.session_id) AND EXISTS "
      "(SELECT 1 FROM local_runtime_messages l WHERE l.session_id = s.session_id AND "
      "trim(l.display_messages_json) <> '[]')) AS legacy_pending FROM local_runtime_sessions s "
      "WHERE ";
  // Values are bound by position, so they must be added in the order of their conditions in the
  // text: the id first, then the cut-off.
  std::vector<Param> params;
  // Both calls are made even without a value, because the WHERE before and the AND between them
  // are already in the text.
  optional_condition(sql, params,
                     "s.session_id =", id ? std::optional<Param>(std::string(*id)) : std::nullopt);
  sql += " AND ";
  // The cut-off is inclusive: a session created at exactly that millisecond is listed.
  optional_condition(sql, params, "COALESCE(s.created_at_ms, s.updated_at_ms) >=",
                     cutoff ? std::optional<Param>(*cutoff) : std::nullopt);
  // The id breaks ties, so sessions with the same time come out in the same order on each run.
  sql += " ORDER BY COALESCE(s.created_at_ms, s.updated_at_ms) DESC, s.session_id";
  auto rows = query_objects(connection, sql, params);
  if (!rows) return fail(rows.error());

  return discovery_of(*rows, id.has_value(),
                      [&](const JsonObject& row) { return session_from_row(row, database); });
}

Result<SessionData> read_session(const Connection& connection, const Session& session) {
  // Lists the session again instead of relying on the caller's copy, which may be outdated. This
  // also repeats the schema and migration checks before any message is read.
  auto listed = list_sessions(connection, session.path, session.id, std::nullopt);
  if (!listed) return fail(listed.error());
  // Empty when the row was deleted since the listing or is now filtered out, for example because
  // it became hidden.
  if (listed->sessions.empty()) {
    return fail(session_source_missing(kMiniMax, session.path, session.id, {}));
  }
  // Ordered by row id and not by time, so messages with equal or unreadable times keep a fixed
  // order.
  auto rows = query_objects(connection,
                            "SELECT msg_id, role, turn_id, source, created_at_ms, data_json FROM "
                            "local_runtime_message_rows WHERE session_id = ? ORDER BY id",
                            {session.id});
  if (!rows) return fail(rows.error());
  auto messages = messages_of(*rows, message_from_row);
  // An error here ends the read; no partial session is returned.
  if (!messages) return fail(messages.error());
  // Title, times and metadata come from the row just listed, not from the session passed in.
  return session_data(listed->sessions.front(), std::move(*messages));
}

}  // namespace quarlo::providers::desktop::minimax
