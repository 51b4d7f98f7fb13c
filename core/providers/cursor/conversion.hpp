// A Cursor conversation (a composer) read in full: each stored bubble becomes
// messages and parts (bubble.hpp), tool calls attach to the message that asked
// for them, and sub-agent composers are read depth-first into one output
// message each.
#pragma once

#include "core/error/error.hpp"
#include "core/providers/sqlite/connection.hpp"
#include "core/session/model.hpp"

namespace quarlo::providers::cursor::conversion {

// Reads the composer of the listed `session` (its metadata "composer_id")
// and every sub-agent composer it starts, on the open connection. Fails with
// the first failing query's error.
Result<SessionData> read_session(sqlite::connection::Connection& connection,
                                 const Session& session);

}  // namespace quarlo::providers::cursor::conversion
