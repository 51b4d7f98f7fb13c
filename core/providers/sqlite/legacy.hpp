// Reading one session of the older OpenCode schema (also ZCode's): rows of
// "message" and "part", each holding its record as JSON text in "data".
#pragma once

#include "core/error/error.hpp"
#include "core/output/warning.hpp"
#include "core/providers/sqlite/connection.hpp"
#include "core/session/model.hpp"

namespace quarlo::providers::sqlite::legacy {

// The whole session: messages by time, each with its parts (fetched in chunks
// of at most 500 message ids) by time; totals of cost and tokens. A message or
// part whose data is no JSON object is skipped after a warning to `sink` (a
// sink error ends the read). slug, directory and summary_files are copied from
// the listing row in `session.metadata`. Statement errors are returned.
Result<SessionData> read_messages(const connection::Connection& connection, const Session& session,
                                  const WarningSink& sink);

}  // namespace quarlo::providers::sqlite::legacy
