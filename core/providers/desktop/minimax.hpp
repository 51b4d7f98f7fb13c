// MiniMax Code's database (v2/sqlite/runtime-state.sqlite) as sessions:
// `local_runtime_sessions` rows that use the current display-message storage,
// each message one JSON document in `local_runtime_message_rows`. Sessions of
// an older storage, or whose migration is pending, are refused with a notice
// instead of being guessed at. Never writes, never warns.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/providers/contract.hpp"
#include "core/providers/sqlite/connection.hpp"
#include "core/session/model.hpp"

namespace quarlo::providers::desktop::minimax {

// The listed session of one listing row, none for a row passed over silently
// (another runtime, hidden, another kind of session). Fails for an
// unsupported or unmigrated storage (the bilingual notice), unreadable
// extra_data_json and unreadable times.
Result<std::optional<Session>> session_from_row(const JsonObject& row,
                                                const std::filesystem::path& database);

// The message of one message row (msg_id, role, turn_id, source,
// created_at_ms, data_json). Fails with the ValueError naming what is
// malformed and the message id.
Result<Message> message_from_row(const JsonObject& row);

// The normalised attachment (name, path, mime_type, type, size, url,
// asset_id) of one stored attachment object.
JsonObject attachment(const JsonObject& stored);

// The full session from the session listed again and its messages.
SessionData session_data(const Session& listed, std::vector<Message> messages);

// The listed sessions after the schema check: with the id (find and read)
// the first failing row is the call's error; without (discover) it is a
// failure of its own and listing goes on. Newest created first.
Result<Discovery> list_sessions(const sqlite::connection::Connection& connection,
                                const std::filesystem::path& database,
                                std::optional<std::string_view> id,
                                std::optional<std::int64_t> cutoff);

// The full session as it stands now. A session gone or no longer listed
// gives session_source_missing; the first malformed message ends the read.
Result<SessionData> read_session(const sqlite::connection::Connection& connection,
                                 const Session& session);

}  // namespace quarlo::providers::desktop::minimax
