/*
 * Reads composers and bubbles from the cursorDiskKV table and builds sessions from them. Keys
 * start with "composerData:" and the composer id, or with "bubbleId:", the composer id and the
 * bubble id, so one composer's bubbles form a key range. Listing builds sessions from the composer
 * rows, drops those before the cutoff and lets composer_counts supply message counts, request ids
 * and missing models. Finding tries the request ids in the bubbles first and falls back to the
 * full list.
 */
#include "core/providers/cursor/store.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <memory>
#include <unordered_set>

#include "core/providers/cursor/time.hpp"
#include "core/providers/records.hpp"
#include "core/source_json/display.hpp"
#include "core/source_json/numbers.hpp"
#include "core/source_json/reader.hpp"
#include "core/sql/error.hpp"
#include "core/sql/statement.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::cursor {
namespace fs = std::filesystem;
namespace conn = sqlite::connection;

namespace {

// Composers per statement. A full batch binds 200 parameters when counting and 300 when sampling,
// and joins 100 SELECTs; SQLite limits both numbers.
constexpr std::size_t kBatch = 100;
constexpr std::string_view kComposerPrefix = "composerData:";

using records::member;
using records::trimmed_string;

std::string bubble_lower(std::string_view composer_id) {
  return fmt::format("bubbleId:{}:", composer_id);
}
// ';' directly follows ':' in ASCII, so the keys from bubble_lower up to but not including this
// one are those that begin with "bubbleId:", the id and a colon. For the id "abc", a key of "abcd"
// lies outside, as 'd' sorts after ';'.
std::string bubble_upper(std::string_view composer_id) {
  return fmt::format("bubbleId:{};", composer_id);
}

// The object a stored value decodes to, if any.
std::optional<JsonObject> stored_object(sqlite3_stmt* statement, int column) {
  int type = sqlite3_column_type(statement, column);
  // Checked first because SQLite would convert a number to text on request; numbers and NULL count
  // as no object.
  if (type != SQLITE_TEXT && type != SQLITE_BLOB) return std::nullopt;
  const void* data = type == SQLITE_TEXT
                         ? static_cast<const void*>(sqlite3_column_text(statement, column))
                         : sqlite3_column_blob(statement, column);
  // The size is asked for after the pointer, since fetching the text may convert the value. The
  // pointer holds only until the statement moves on, so the bytes are parsed at once.
  int size = sqlite3_column_bytes(statement, column);
  if (!data || size <= 0) return std::nullopt;
  auto parsed = source_json::from_slice(std::string_view(static_cast<const char*>(data), size));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return std::move(*parsed->as_object());
}

// Whether a bubble's type counts it as a message: 1 or 2 (also 1.0), or true.
bool counted_type(const JsonValue& type) {
  // Has to agree with the SQL test in count_messages, where json_extract turns true into 1. The
  // text "1" counts in neither.
  if (const bool* b = type.as_bool()) return *b;
  if (const JsonNumber* n = type.as_number()) {
    auto value = n->as_double();
    return value && (*value == 1.0 || *value == 2.0);
  }
  return false;
}

// Binds `count` repetitions of the given texts in order.
std::vector<conn::Param> range_params(const std::vector<std::string>& ids, std::size_t begin,
                                      std::size_t end, bool with_id) {
  // The order must match the placeholders of the statement: lower and upper bound per id, with the
  // id itself in front if with_id is set. Two ids give 4 or 6 parameters.
  std::vector<conn::Param> params;
  for (std::size_t i = begin; i < end; ++i) {
    if (with_id) params.emplace_back(ids[i]);
    params.emplace_back(bubble_lower(ids[i]));
    params.emplace_back(bubble_upper(ids[i]));
  }
  return params;
}

// Three times "x" with " OR " between gives "x OR x OR x"; a count of 0 gives an empty text.
std::string joined(std::string_view piece, std::size_t count, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += separator;
    out += piece;
  }
  return out;
}

// Counts of type-1/2 bubbles per composer, batch by batch; none when a
// counting statement fails.
std::optional<std::unordered_map<std::string, std::uint64_t>> count_messages(
    const Connection& connection, const std::vector<std::string>& ids) {
  std::unordered_map<std::string, std::uint64_t> counts;
  for (std::size_t begin = 0; begin < ids.size(); begin += kBatch) {
    std::size_t end = std::min(ids.size(), begin + kBatch);
    // "bubbleId:" has 9 characters and SQL counts from 1, so the composer id starts at 10. For
    // "bubbleId:abc:1" the rest is "abc:1", its colon is at 4, and the length 3 cuts out "abc".
    std::string sql =
        "SELECT substr(key, 10, instr(substr(key, 10), ':') - 1) AS composer_id, COUNT(*) AS "
        "message_count FROM cursorDiskKV WHERE (" +
        joined("(key >= ? AND key < ?)", end - begin, " OR ") +
        ") AND json_extract(value, '$.type') IN (1, 2) GROUP BY composer_id";
    auto rows = conn::query_rows(connection, sql, range_params(ids, begin, end, false));
    // json_extract raises an error on malformed JSON, so a single broken value can fail the
    // statement. The counts of earlier batches are then dropped too, and composer_counts counts by
    // reading the bubbles.
    if (!rows) return std::nullopt;
    for (const conn::Row& row : *rows) {
      const JsonValue* id = row.json("composer_id");
      std::string key = id ? source_json::string(*id) : std::string("None");
      std::uint64_t count = 0;
      if (const JsonValue* value = row.json("message_count"); value && value->as_number()) {
        // Anything but a whole, non-negative number leaves the count at 0.
        auto n = value->as_number()->as_int64();
        if (n && *n >= 0 && !value->as_number()->has_float_text()) count = *n;
      }
      counts[key] = count;
    }
  }
  return counts;
}

}  // namespace

// Returns the first two columns of each row as key and decoded object, ignoring further columns. A
// value that is no JSON object leaves the row in place with an empty object, whereas a key that is
// not valid UTF-8 text fails the whole query.
Result<std::vector<KeyValue>> query_key_values(Connection& connection, const std::string& sql,
                                               const std::vector<std::string>& params) {
  auto statement = quarlo::sql::Statement::prepare(connection.handle(), sql);
  if (!statement) return fail(statement.error());
  // SQLite treats an unbound parameter as NULL, so a mismatch would otherwise just match no rows
  // and go unnoticed.
  if (statement->parameter_count() != static_cast<int>(params.size())) {
    return fail(quarlo::sql::Error::layer(fmt::format(
        "statement takes {} parameters, {} given", statement->parameter_count(), params.size())));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    // SQLite numbers its parameters from 1.
    if (auto bound = statement->bind(static_cast<int>(i + 1), params[i]); !bound) {
      return fail(bound.error());
    }
  }
  sqlite3_stmt* raw = statement->handle();
  if (sqlite3_column_count(raw) < 2) {
    return fail(quarlo::sql::Error::layer("Cursor key-value query returned fewer than 2 columns"));
  }
  std::vector<KeyValue> rows;
  for (;;) {
    auto stepped = statement->step();
    if (!stepped) return fail(stepped.error());
    if (!*stepped) break;
    int key_type = sqlite3_column_type(raw, 0);
    // Has to come before sqlite3_column_text, which would convert an integer or blob key to text
    // without an error.
    if (key_type != SQLITE_TEXT) {
      const char* name = sqlite3_column_name(raw, 0);
      return fail(quarlo::sql::Error::layer(
          fmt::format("column 0 ({}) holds {}, not TEXT", name ? name : "",
                      quarlo::sql::storage_class_name(key_type))));
    }
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 0));
    // The length comes from SQLite, so a key with a zero byte inside is kept whole.
    std::string key(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(raw, 0)));
    if (!text::utf8::is_valid(key)) {
      return fail(quarlo::sql::Error::layer("Cursor key is not valid UTF-8"));
    }
    rows.push_back({std::move(key), stored_object(raw, 1)});
  }
  return rows;
}

// nullopt means either that there is no such row or that its value is no JSON object; callers
// cannot tell the two apart. An error is returned only when the query fails.
Result<std::optional<JsonObject>> composer_by_id(Connection& connection,
                                                 std::string_view composer_id) {
  auto rows = query_key_values(connection, "SELECT key, value FROM cursorDiskKV WHERE key = ?",
                               {std::string(kComposerPrefix) + std::string(composer_id)});
  if (!rows) return fail(rows.error());
  if (rows->empty()) return std::optional<JsonObject>();
  return std::move(rows->front().object);
}

Result<std::vector<std::pair<std::string, std::optional<JsonObject>>>> bubble_page(
    Connection& connection, std::string_view composer_id, BubbleOrder order) {
  std::string sql = "SELECT key, value FROM cursorDiskKV WHERE key >= ? AND key < ? ORDER BY ";
  // An ORDER BY column cannot be bound as a parameter, so one of two fixed texts is appended.
  sql += order == BubbleOrder::rowid ? "rowid ASC" : "key";
  auto rows =
      query_key_values(connection, sql, {bubble_lower(composer_id), bubble_upper(composer_id)});
  if (!rows) return fail(rows.error());
  std::vector<std::pair<std::string, std::optional<JsonObject>>> bubbles;
  bubbles.reserve(rows->size());
  for (KeyValue& row : *rows) {
    // The bubble id is what follows the last colon: "bubbleId:abc:7" gives "7".
    std::size_t colon = row.key.rfind(':');
    std::string id = colon == std::string::npos ? row.key : row.key.substr(colon + 1);
    bubbles.emplace_back(std::move(id), std::move(row.object));
  }
  return bubbles;
}

// The first non-blank value wins and is never replaced, so the outcome depends on the order in
// which bubbles are fed in; composer_counts feeds them in key order. Request id and model may come
// from different bubbles.
void absorb_bubble(ComposerInfo& info, const JsonObject& bubble) {
  if (!info.request_id) {
    std::string id = trimmed_string(member(bubble, "requestId"));
    if (!id.empty()) info.request_id = std::move(id);
  }
  if (info.model.empty())
    info.model = trimmed_string(member(member(bubble, "modelInfo"), "modelName"));
}

// Each given id gets an entry, even without bubbles. Normally SQL does the counting and a small
// sample of bubbles supplies request id and model; if the counting failed, all bubbles are read
// and counted here.
Result<std::unordered_map<std::string, ComposerInfo>> composer_counts(
    Connection& connection, const std::vector<std::string>& composer_ids) {
  auto counts = count_messages(connection, composer_ids);
  std::unordered_map<std::string, ComposerInfo> infos;
  for (const std::string& id : composer_ids) {
    ComposerInfo& info = infos[id];
    if (counts) {
      auto found = counts->find(id);
      info.message_count = found == counts->end() ? 0 : found->second;
    }
  }
  if (counts) {
    for (std::size_t begin = 0; begin < composer_ids.size(); begin += kBatch) {
      std::size_t end = std::min(composer_ids.size(), begin + kBatch);
      // The composer id stands in the first column, where query_key_values expects the key. Each
      // part is wrapped in its own SELECT because SQLite allows no ORDER BY or LIMIT directly
      // inside a UNION ALL. At most 20 bubbles per composer are decoded, and the final ordering
      // keeps them in key order for absorb_bubble.
      std::string sql =
          joined(
              "SELECT * FROM (SELECT ? AS composer_id, value, key FROM cursorDiskKV WHERE "
              "key >= ? AND key < ? ORDER BY key LIMIT 20)",
              end - begin, " UNION ALL ") +
          " ORDER BY composer_id, key";
      std::vector<std::string> params;
      for (const conn::Param& param : range_params(composer_ids, begin, end, true)) {
        params.push_back(std::get<std::string>(param));
      }
      auto rows = query_key_values(connection, sql, params);
      if (!rows) return fail(rows.error());
      for (const KeyValue& row : *rows) {
        if (!row.object) continue;
        // row.key is the composer id selected above, not a key of the table.
        auto found = infos.find(row.key);
        if (found != infos.end()) absorb_bubble(found->second, *row.object);
      }
    }
    return infos;
  }
  // The slower way takes broken values in its stride: they decode to no object and are skipped,
  // neither counted nor absorbed.
  for (const std::string& id : composer_ids) {
    auto bubbles = bubble_page(connection, id, BubbleOrder::key);
    if (!bubbles) return fail(bubbles.error());
    ComposerInfo& info = infos[id];
    for (const auto& [bubble_id, object] : *bubbles) {
      if (!object) continue;
      if (counted_type(member(*object, "type"))) ++info.message_count;
      absorb_bubble(info, *object);
    }
  }
  return infos;
}

// Builds a session from the composer object alone. The message count is left to the caller, as is
// a model the composer does not name.
Session session_from_composer(const fs::path& database, const std::string& composer_id,
                              const std::string& session_id, const JsonObject& composer) {
  Session session;
  session.id = session_id;
  std::string title = trimmed_string(member(composer, "name"));
  if (title.empty()) title = trimmed_string(member(composer, "title"));
  if (title.empty()) {
    std::size_t end = 0;
    // Takes the first eight characters of the id, stepping by whole UTF-8 characters so that none
    // is cut in half.
    for (int i = 0; i < 8 && end < composer_id.size(); ++i) {
      end = text::utf8::char_end(composer_id, end);
    }
    title = "Cursor Session " + composer_id.substr(0, end);
  }
  session.title = std::move(title);
  session.path = database;
  session.model = trimmed_string(member(member(composer, "modelConfig"), "modelName"));
  // The sub-agent ids are kept twice, in session.subtargets and in the metadata; entries that are
  // not text are skipped in both.
  JsonArray subtargets;
  if (const JsonArray* ids = member(composer, "subagentComposerIds").as_array()) {
    for (const JsonValue& id : *ids) {
      if (const std::string* text = id.as_string()) {
        session.subtargets.push_back(*text);
        subtargets.emplace_back(*text);
      }
    }
  }
  std::optional<Timestamp> updated;
  // The first key with a truthy value decides. If that value cannot be read as a time, the later
  // keys are not tried.
  for (std::string_view key : {"updatedAt", "lastUpdatedAt", "lastSendTime"}) {
    const JsonValue& value = member(composer, key);
    if (source_json::truthy(value)) {
      updated = json_time(value);
      break;
    }
  }
  std::optional<Timestamp> created = json_time(member(composer, "createdAt"));
  // Each time stands in for the other: a composer with only updatedAt gets that time as its
  // creation time too, and this is what the cutoff in list_composers compares.
  session.created = created ? *created : updated ? *updated : Timestamp();
  session.updated = updated ? *updated : session.created;
  const JsonValue& parent_value = member(member(composer, "subagentInfo"), "parentComposerId");
  const std::string* parent_text = parent_value.as_string();
  // request_id starts out as the session id and may be replaced in list_composers. usage_data is
  // kept for the conversion, which moves its context figures into the stats.
  session.metadata = JsonValue(JsonObject{
      {"composer_id", JsonValue(composer_id)},
      {"request_id", JsonValue(session_id)},
      {"parent_composer_id",
       parent_text && !parent_text->empty() ? JsonValue(*parent_text) : JsonValue()},
      {"subagent_composer_ids", JsonValue(std::move(subtargets))},
      {"usage_data", member(composer, "usageData")},
  });
  return session;
}

Result<std::vector<Session>> list_composers(Connection& connection, const fs::path& database,
                                            std::optional<Timestamp> cutoff) {
  auto rows = query_key_values(connection,
                               "SELECT key, value FROM cursorDiskKV WHERE key >= 'composerData:' "
                               "AND key < 'composerData;' ORDER BY rowid DESC",
                               {});
  if (!rows) return fail(rows.error());
  std::vector<Session> sessions;
  std::vector<std::string> ids;
  for (const KeyValue& row : *rows) {
    if (!row.object) continue;
    std::size_t colon = row.key.find(':');
    std::string id = colon == std::string::npos ? std::string() : row.key.substr(colon + 1);
    Session session = session_from_composer(database, id, id, *row.object);
    // Dropping old composers before counting saves the queries on their bubbles. A session created
    // exactly at the cutoff stays.
    if (cutoff && session.created < *cutoff) continue;
    // Both lists grow together, so ids[i] belongs to sessions[i] in the loop below. The ids are
    // needed there because session.id may change.
    ids.push_back(std::move(id));
    sessions.push_back(std::move(session));
  }
  auto infos = composer_counts(connection, ids);
  if (!infos) return fail(infos.error());
  for (std::size_t i = 0; i < sessions.size(); ++i) {
    Session& session = sessions[i];
    const ComposerInfo& info = (*infos)[ids[i]];
    // The session is then known by its request id, while composer_id in the metadata still leads
    // to its bubbles. Without a request id it keeps the composer id.
    if (info.request_id) {
      session.id = *info.request_id;
      (*session.metadata.as_object())["request_id"] = JsonValue(*info.request_id);
    }
    // A model from the bubbles only fills a gap; the composer's own one has priority.
    if (session.model.empty()) session.model = info.model;
    session.message_count = info.message_count;
  }
  return sessions;
}

Result<std::optional<Session>> find_session(Connection& connection, const fs::path& database,
                                            std::string_view id) {
  // instr is a rough filter on the raw value, which spares decoding most bubbles but also matches
  // the id in other fields or inside a longer text. Newest rows come first, so the last inserted
  // bubble with this request id decides.
  auto rows = query_key_values(connection,
                               "SELECT key, value FROM cursorDiskKV WHERE key >= 'bubbleId:' AND "
                               "key < 'bubbleId;' AND instr(value, ?) > 0 ORDER BY rowid DESC",
                               {std::string(id)});
  if (!rows) return fail(rows.error());
  for (const KeyValue& row : *rows) {
    if (!row.object) continue;
    const std::string* request = member(*row.object, "requestId").as_string();
    // The exact comparison that the rough filter leaves open.
    if (!request || *request != id) continue;
    std::size_t first = row.key.find(':');
    std::string composer_id;
    if (first != std::string::npos) {
      // The composer id lies between the first and second colon: "bubbleId:abc:7" gives "abc".
      std::size_t second = row.key.find(':', first + 1);
      composer_id = second == std::string::npos ? row.key.substr(first + 1)
                                                : row.key.substr(first + 1, second - first - 1);
    }
    auto composer = composer_by_id(connection, composer_id);
    if (!composer) return fail(composer.error());
    if (*composer) {
      Session session = session_from_composer(database, composer_id, std::string(id), **composer);
      auto infos = composer_counts(connection, {composer_id});
      if (!infos) return fail(infos.error());
      const ComposerInfo& info = (*infos)[composer_id];
      if (session.model.empty()) session.model = info.model;
      session.message_count = info.message_count;
      return std::optional<Session>(std::move(session));
    }
    // The bubble matched but its composer has no usable object. Older bubbles are not tried; the
    // search goes on in the list.
    break;
  }
  // Reached when no bubble settled the matter. This finds composers listed under their composer id
  // for want of a request id, with no cutoff, so age does not matter.
  auto sessions = list_composers(connection, database, std::nullopt);
  if (!sessions) return fail(sessions.error());
  for (Session& session : *sessions) {
    if (session.id == id) return std::optional<Session>(std::move(session));
  }
  return std::optional<Session>();
}

}  // namespace quarlo::providers::cursor
