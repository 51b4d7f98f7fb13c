// Reading one session of OpenCode's newer schema: the "session_v2" row and its
// "session_message" rows in seq order, each converted strictly into one
// message; a row that cannot be converted fails the whole read with the
// "ValueError" "Invalid OpenCode V2 message <id>: <reason>".
#pragma once

#include "core/error/error.hpp"
#include "core/providers/sqlite/connection.hpp"
#include "core/session/model.hpp"

namespace quarlo::providers::sqlite::v2 {

// The session document of `session` from its "session_v2" row `row` (the
// result of "SELECT * FROM session_v2 WHERE id = ?"): listed fields from the
// row, messages by seq, totals from the row's cost and token columns, and the
// row itself (its JSON text columns parsed) as metadata. Reads only.
Result<SessionData> read_messages(const connection::Connection& connection, const Session& session,
                                  const connection::Row& row);

// One "session_message" row (id, type, seq, time_created, data) as a message,
// or the "Invalid OpenCode V2 message" error.
Result<Message> message_from_row(const connection::Row& row);

}  // namespace quarlo::providers::sqlite::v2
