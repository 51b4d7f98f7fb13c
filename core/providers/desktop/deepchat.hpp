// DeepChat's database (app_db/agent.db) as sessions: the listing of
// `new_sessions` (drafts left out) and the full read of one session from
// `deepchat_messages`, preferring the newer detail tables (user texts,
// assistant blocks, files, links) over the JSON columns when a message has
// rows there. Never writes, never warns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/providers/sqlite/connection.hpp"
#include "core/session/model.hpp"

namespace quarlo::providers::desktop::deepchat {

// One detail table's rows grouped by the display text of their message_id,
// in query order inside each group.
using DetailMap = std::unordered_map<std::string, std::vector<JsonObject>>;

// The four detail tables of one session; a missing table is an empty map.
struct Details {
  DetailMap user_messages;  // deepchat_user_messages
  DetailMap blocks;         // deepchat_assistant_blocks
  DetailMap files;          // deepchat_user_message_files
  DetailMap links;          // deepchat_user_message_links
};

// The listed session of one listing row (a new_sessions row joined with the
// model columns and message_count) in database `database`. Cannot fail:
// untitled sessions are "Untitled", unreadable times the epoch.
Session summary_from_row(const JsonObject& row, const std::filesystem::path& database);

// The value, or the JSON its text holds, when that is an object; else {}.
JsonObject object_or_empty(const JsonValue& value);

// The block object of one deepchat_assistant_blocks row: type, content,
// status, timestamp, tool_call, image_data, action_type, extra.
JsonObject block_from_row(const JsonObject& row);

// The part of one block object; `default_time` (epoch ms) stands in for a
// missing timestamp. Unknown block types are kept as "deepchat_<type>".
Part block_part(const JsonObject& block, std::int64_t default_time);

// The attachment object (name, path, mime_type, size) of one file entry;
// none when the entry is not an object.
std::optional<JsonObject> attachment(const JsonValue& entry);

// The message of one deepchat_messages row with the session's detail rows.
// Fails with ValueError "Invalid DeepChat assistant content: <id>" when a
// message other than a user message has no array of block objects.
Result<Message> message_from_row(const JsonObject& row, const Details& details);

// The full session from the listed session and its messages: totals with
// cost 0.0 and the message count; directory, "model" and "parent_session_id"
// from the listed row.
SessionData session_data(const Session& listed, std::vector<Message> messages);

// The listed sessions of `database` on its open connection: every session
// that is not a draft, with the id (find) or created at or after the cut-off
// in epoch ms (discover), newest created first. A database without the
// session tables gives the unsupported-tables diagnostic.
Result<std::vector<Session>> list_sessions(const sqlite::connection::Connection& connection,
                                           const std::filesystem::path& database,
                                           std::optional<std::string_view> id,
                                           std::optional<std::int64_t> cutoff);

// The full session. A session gone from the database gives
// session_source_missing; any SQLite error and the first failing message end
// the read.
Result<SessionData> read_session(const sqlite::connection::Connection& connection,
                                 const Session& session);

// One detail table's rows of the session grouped by message (empty when the
// table does not exist), ordered by message id and `order_column`.
Result<DetailMap> detail_rows(const sqlite::connection::Connection& connection,
                              std::string_view table, std::string_view order_column,
                              std::string_view session_id);

}  // namespace quarlo::providers::desktop::deepchat
