// Cherry Studio's database (Data/cherrystudio.sqlite) as sessions: topics,
// whose messages form a tree read along the active branch ("topic-<id>"),
// and agent sessions, linear message lists that may belong to a workspace
// folder ("session-<id>"). Never writes, never warns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/providers/contract.hpp"
#include "core/providers/sqlite/connection.hpp"
#include "core/session/model.hpp"

namespace quarlo::providers::desktop::cherry {

// A stored JSON object: null is {}, a text is parsed (its JSONDecodeError
// returned), an object is itself; anything else, or a text holding no
// object, is the plain error "Expected a Cherry Studio JSON object".
Result<JsonObject> json_object(const JsonValue& value);

// The (id, provider) pair of a message's model: the snapshot's model when
// its id is truthy, else `model_id` split at the first "::" as
// "provider::model", else `model_id` alone. Fails with json_object's error.
Result<std::pair<JsonValue, JsonValue>> message_model(const JsonObject& row);

// The message of one message row. A row whose data, parts, stats or model
// cannot be read fails with ValueError "Invalid Cherry Studio message: <id>";
// a part type that is not a text with the plain error "Invalid part type".
Result<Message> message_from_row(const JsonObject& row);

// The rows of a topic's branch query walked from `active_id` to the root:
// oldest first, the root left out, an empty pending user turn at the active
// end dropped. A cycle or a missing message is ValueError "Invalid Cherry
// Studio active branch: <topic>"; a message without parent "Missing Cherry
// Studio root: <topic>"; a root with a parent "Invalid Cherry Studio root:
// <topic>".
Result<std::vector<JsonObject>> walk_branch(std::vector<JsonObject> rows,
                                            const std::string& active_id,
                                            const std::string& topic_id);

// The session's model text: the id of the latest assistant message whose
// model id is truthy (a non-text id gives ""); "" when none.
Result<std::string> session_model(const std::vector<JsonObject>& message_rows);

// The listed session of a listing row with its model and message count.
Session summary_from_row(const JsonObject& row, const std::filesystem::path& database,
                         std::string model, std::uint64_t message_count);

// The full session from the listed session, the messages and the listing
// row fetched again (title, directory and the stored millisecond times).
SessionData session_data(const Session& listed, const JsonObject& row,
                         std::vector<Message> messages);

// The listing rows of topics (not deleted) and agent sessions (not deleted
// when the table records deletion): session_id, kind, id, name, created_at,
// updated_at, active_node_id, directory; with the prefixed id (find) or
// created at or after the cut-off in epoch ms (discover); newest created
// first, ties by session_id. A database lacking one of the five tables gives
// the unsupported-tables diagnostic.
Result<std::vector<JsonObject>> session_rows(const sqlite::connection::Connection& connection,
                                             const std::filesystem::path& database,
                                             std::optional<std::string_view> id,
                                             std::optional<std::int64_t> cutoff);

// Which message columns message_rows fetches.
enum class Columns { listing, reading };

// The message rows of one listing row in conversation order: an agent
// session's rows by time, a topic's active branch (walk_branch).
Result<std::vector<JsonObject>> message_rows(const sqlite::connection::Connection& connection,
                                             const JsonObject& listing_row, Columns columns);

// The listed sessions. A session whose messages or model cannot be read is a
// failure of its own while discovering (no id), the call's error with an id.
Result<Discovery> list_sessions(const sqlite::connection::Connection& connection,
                                const std::filesystem::path& database,
                                std::optional<std::string_view> id,
                                std::optional<std::int64_t> cutoff);

// The full session, from its listing row fetched again. A session gone from
// the database gives session_source_missing; the first failing message ends
// the read.
Result<SessionData> read_session(const sqlite::connection::Connection& connection,
                                 const Session& session);

}  // namespace quarlo::providers::desktop::cherry
