// The two routes of the session filter. Internal to the filter; the index
// route lives in filter_index.cpp beside the full-text index it serves.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/query/filter.hpp"
#include "core/query/keyword.hpp"
#include "core/text/lang.hpp"

namespace quarlo::query::filter {

// The hits of one route, in the route's own order.
struct Routed {
  std::vector<SessionHit> hits;
  std::set<SessionKey> failed;
};

// A listed session: its agent's index in the scan and its own in the agent's
// list.
struct Position {
  std::size_t agent = 0;
  std::size_t session = 0;
};

// Whether `session` lies inside the query's project folder.
bool is_candidate(const Query& query, const Session& session);

// Answers a keyword query without roles from the full-text index, refreshed
// for every scanned agent first. Nothing when the index cannot serve the
// query; any index failure has then been reported on `err` as the
// index-unusable warning. The errors are a failed write to `err` and memory
// that ran out (is_out_of_memory) in the index or its refresh: the search
// fails rather than answer by reading.
Result<std::optional<Routed>> index_route(std::span<const ScannedAgent> agents, const Query& query,
                                          const TextQuery& text, Lang lang, io::Sink& err);

// The line (without its line break) that reports an index failure before the
// filter falls back to reading. A folder, named pipe, socket or device at one
// of the index's names (index::place_taken), which a rebuild would refuse as
// well, is named with the advice to move it. Else the line holds the first
// scanned agent's display name (the agents must not be empty), the error's
// type ("DatabaseError" for SQLite
// errors, the kind of a file error, else "OSError") and its text, with the
// advice to rebuild. Not for memory that ran out, which is no damage.
std::string index_unusable_warning(std::span<const ScannedAgent> agents, const Error& error,
                                   Lang lang);

// Reads the candidate sessions (none when there are no terms and no roles)
// and matches roles and terms. The error is a failed write to `err`, or the
// error of a read that ran out of memory (is_out_of_memory), after its
// read-skipped line.
Result<Routed> reading_route(std::span<const ScannedAgent> agents, const Query& query,
                             const TextQuery& text, Lang lang, io::Sink& err);

// Reads the sessions at `positions` (in `agents`) on several threads and
// matches roles and terms (`text` must have terms or the query roles); hits,
// failures, warnings and read-skipped lines come in the order of
// `positions`. The error is a failed write to `err`, or the error of a read
// that ran out of memory (is_out_of_memory), after its read-skipped
// line.
Result<Routed> read_sessions(std::span<const ScannedAgent> agents,
                             std::span<const Position> positions, const Query& query,
                             const TextQuery& text, Lang lang, io::Sink& err);

}  // namespace quarlo::query::filter
