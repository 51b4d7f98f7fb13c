/*
 * Lists sessions from an OpenCode-style database in its v2 schema, its legacy schema, or both at
 * once. list_sessions checks which tables exist, builds a query for each schema and passes the
 * rows through append_rows to session_from_row. If both schemas hold the same id, the v2 row wins.
 * The whole row is kept in the session's metadata, where the reader of messages finds it again.
 */
#include "core/providers/sqlite/listing.hpp"

#include "core/providers/files.hpp"
#include "core/session/timestamp.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/embedded.hpp"
#include "core/source_json/numbers.hpp"
#include "core/source_json/reader.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::sqlite {
namespace fs = std::filesystem;
using connection::Row;

namespace {

// A stored time in epoch milliseconds; the epoch when it is no number or out
// of range.
Timestamp millis_time(const JsonValue& value) {
  const JsonNumber* number = value.as_number();
  const auto millis = number != nullptr ? number->as_double() : std::nullopt;
  if (!millis) return Timestamp();
  // Dividing by 1000.0 keeps the fraction: 1500 becomes 1.5 seconds.
  return session::epoch_seconds(*millis / 1000.0).value_or(Timestamp());
}

// Accepts whole, non-negative integers only. A number written as a float, such as 3.0, gives none,
// and so does the NULL selected when the message table is missing.
std::optional<std::uint64_t> count_of(const JsonValue& value) {
  const JsonNumber* number = value.as_number();
  if (number == nullptr || number->has_float_text()) return std::nullopt;
  const auto count = number->as_int64();
  if (!count || *count < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*count);
}

// The subtargets of a legacy "summary_files" value.
std::vector<std::string> subtargets_of(const JsonValue& value) {
  std::vector<std::string> out;
  // Drops blank items but keeps the others untrimmed.
  auto add_items = [&out](const JsonArray& items) {
    for (const JsonValue& item : items) {
      std::string text = source_json::string(item);
      if (!text::is_blank(text)) out.push_back(std::move(text));
    }
  };
  if (value.is_null()) return out;
  if (const std::string* stored = value.as_string()) {
    const std::string_view trimmed = text::trim(*stored);
    if (trimmed.empty()) return out;
    // Text may hold a JSON array or a plain name: '["a.ts"]' gives the item a.ts, while 'a.ts'
    // does not parse and is kept whole as one subtarget. JSON that is no array, such as an object,
    // is kept as its text too.
    auto parsed = source_json::from_slice(*stored);
    if (parsed && parsed->is_array()) {
      add_items(*parsed->as_array());
    } else {
      out.emplace_back(trimmed);
    }
    return out;
  }
  if (const JsonArray* items = value.as_array()) {
    add_items(*items);
    return out;
  }
  // Numbers, booleans and objects become a single entry in their text form.
  out.push_back(source_json::string(value));
  return out;
}

// The string member `key` of the JSON object stored as text in `value`.
std::optional<std::string> stored_object_member(const JsonValue& value, std::string_view key) {
  auto object = source_json::json_object(value);
  if (!object) return std::nullopt;
  const JsonValue* member = object->find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return *member->as_string();
}

// Success is always true; only the error carries information. The query finishes before the first
// session is appended, so a failure leaves `out` as it was.
Result<bool> append_rows(const connection::Connection& connection, const std::string& sql,
                         const connection::Param& param, const fs::path& database, bool v2,
                         std::vector<Session>& out) {
  auto rows = connection::query_rows(connection, sql, {param});
  if (!rows) return fail(rows.error());
  for (const Row& row : *rows) out.push_back(session_from_row(row, database, v2));
  return true;
}

}  // namespace

// Works for both schemas, with `v2` choosing the columns to read. It has to match the query that
// produced the row, because each query selects columns the other lacks.
Session session_from_row(const Row& row, const fs::path& database, bool v2) {
  Session session;
  session.id = source_json::string(row.value("id"));
  const JsonValue title = row.value("title");
  session.title = source_json::truthy(title) ? source_json::string(title) : "Untitled";
  session.path = database;
  // Only a string is taken here; a value of another type is still available through the metadata
  // row.
  if (const JsonValue* directory = row.json("directory"); directory && directory->is_string()) {
    session.directory = *directory->as_string();
  }
  if (v2) {
    // The v2 row holds its model as a JSON object, and a missing or unusable one gives empty text.
    // The legacy branch leaves the model unset in that case.
    session.model = stored_object_member(row.value("model"), "id").value_or("");
  } else {
    auto model = stored_object_member(row.value("model_message_data"), "modelID");
    if (model) session.model = std::string(text::trim(*model));
  }
  session.version = row.value("version");
  session.message_count = count_of(row.value("message_count"));
  if (!v2) session.subtargets = subtargets_of(row.value("summary_files"));
  if (v2) {
    if (const JsonValue* project = row.json("project_id"); project && project->is_string()) {
      const std::string_view trimmed = text::trim(*project->as_string());
      if (!trimmed.empty()) session.project = std::string(trimmed);
    }
  }
  session.created = millis_time(row.value("time_created"));
  session.updated = millis_time(row.value("time_updated"));
  // read_messages copies slug, directory and summary_files from "row", so this key and the column
  // names must stay in step with it.
  session.metadata = JsonObject{{"schema", v2 ? "v2" : "legacy"}, {"row", row.to_object()}};
  return session;
}

Result<std::vector<Session>> list_sessions(const connection::Connection& connection,
                                           std::uint8_t flavour, const fs::path& database,
                                           std::string_view condition,
                                           const connection::Param& param) {
  std::vector<Session> sessions;
  bool has_v2 = false;
  // Other flavours are not checked for the v2 table and go straight to the legacy query.
  if (flavour == kOpenCode) {
    auto v2 = connection::table_exists(connection, "session_v2");
    if (!v2) return fail(v2.error());
    has_v2 = *v2;
  }
  if (has_v2) {
    auto messages = connection::table_exists(connection, "session_message");
    if (!messages) return fail(messages.error());
    // NULL keeps the column in the result, so the count reads as unknown instead of zero.
    const std::string count = *messages ? "(SELECT COUNT(*) FROM session_message m WHERE "
                                          "m.session_id = s.id)"
                                        : "NULL";
    // `condition` is SQL text used in both queries, so it may rely only on the alias s, on columns
    // both tables have, and on the one bound `param`.
    const std::string sql =
        "SELECT s.id, s.title, s.time_created, s.time_updated, s.slug, s.directory, s.version, "
        "s.summary_files, s.model, s.project_id, s.parent_id, " +
        count + " AS message_count FROM session_v2 s WHERE " + std::string(condition);
    if (auto added = append_rows(connection, sql, param, database, true, sessions); !added) {
      return fail(added.error());
    }
    auto legacy = connection::table_exists(connection, "session");
    if (!legacy) return fail(legacy.error());
    if (!*legacy) return sessions;
  }
  auto messages = connection::table_exists(connection, "message");
  if (!messages) return fail(messages.error());
  // The LIKE is a cheap text filter that picks the newest message mentioning "modelID";
  // session_from_row then parses it. If that member turns out not to be a string, no older message
  // is tried.
  const std::string message_columns =
      *messages ? "(SELECT COUNT(*) FROM message m WHERE m.session_id = s.id) AS message_count,\n"
                  "                 (SELECT m.data FROM message m WHERE m.session_id = s.id AND "
                  "m.data LIKE '%\"modelID\"%' ORDER BY m.time_created DESC LIMIT 1) AS "
                  "model_message_data"
                : "NULL AS message_count, NULL AS model_message_data";
  // The parentheses keep an OR inside the condition from escaping the NOT EXISTS clause added
  // below.
  std::string sql =
      "SELECT s.id, s.title, s.time_created, s.time_updated, s.slug, s.directory, s.version, "
      "s.summary_files, " +
      message_columns + " FROM session s WHERE (" + std::string(condition) + ")";
  // Leaves out legacy rows whose id is in session_v2, even when that v2 row did not meet the
  // condition.
  if (has_v2) sql += " AND NOT EXISTS (SELECT 1 FROM session_v2 v WHERE v.id = s.id)";
  sql += " ORDER BY s.time_created DESC";
  if (auto added = append_rows(connection, sql, param, database, false, sessions); !added) {
    return fail(added.error());
  }
  // The merged list has the v2 rows in front of the legacy ones, so the SQL order no longer holds
  // across it. With the legacy table alone, ORDER BY is enough.
  if (has_v2) sort_newest_first(sessions);
  return sessions;
}

}  // namespace quarlo::providers::sqlite
