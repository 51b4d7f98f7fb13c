// Cursor's key-value table `cursorDiskKV`: composers under
// "composerData:<id>", bubbles under "bubbleId:<composer id>:<bubble id>".
// Every function takes an open read-only connection and fails with the
// first SQLite error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/providers/sqlite/connection.hpp"
#include "core/session/model.hpp"

namespace quarlo::providers::cursor {

using Connection = sqlite::connection::Connection;

// A stored key and its value when that decodes to a JSON object.
struct KeyValue {
  std::string key;
  std::optional<JsonObject> object;
};

// What the listing learns of one composer from its bubbles.
struct ComposerInfo {
  std::string model;                      // first non-blank model name; "" when none
  std::optional<std::string> request_id;  // first non-blank request id
  std::uint64_t message_count = 0;        // bubbles of type 1 or 2
};

enum class BubbleOrder { rowid, key };

// Runs one statement whose first two columns are a text key and a stored
// value, binding `params` as texts. Values that are no JSON object leave the
// row without one; a key that is not TEXT fails the call.
Result<std::vector<KeyValue>> query_key_values(Connection& connection, const std::string& sql,
                                               const std::vector<std::string>& params);

// The stored composer object, or none.
Result<std::optional<JsonObject>> composer_by_id(Connection& connection,
                                                 std::string_view composer_id);

// Every bubble of the composer as (bubble id, object), in rowid or key order.
Result<std::vector<std::pair<std::string, std::optional<JsonObject>>>> bubble_page(
    Connection& connection, std::string_view composer_id, BubbleOrder order);

// One entry per given id: counts computed in SQLite in batches of 100, the
// request id and model from each composer's first 20 bubbles by key; when a
// counting statement fails, every bubble of each composer is read instead.
Result<std::unordered_map<std::string, ComposerInfo>> composer_counts(
    Connection& connection, const std::vector<std::string>& composer_ids);

// Takes the bubble's request id and model while the record has none.
void absorb_bubble(ComposerInfo& info, const JsonObject& bubble);

// The listed session of a composer (session id `session_id`); never fails.
Session session_from_composer(const std::filesystem::path& database, const std::string& composer_id,
                              const std::string& session_id, const JsonObject& composer);

// Every composer created at or after `cutoff` (all without one), newest
// inserted first, with ids, models and message counts from its bubbles.
Result<std::vector<Session>> list_composers(Connection& connection,
                                            const std::filesystem::path& database,
                                            std::optional<Timestamp> cutoff);

// The session whose first request id or composer id is `id`, or none.
Result<std::optional<Session>> find_session(Connection& connection,
                                            const std::filesystem::path& database,
                                            std::string_view id);

}  // namespace quarlo::providers::cursor
