// The index rebuild of `--reindex`: the search index rows of every scanned
// agent that has sessions in the look-back window, written anew.
#pragma once

#include <span>

#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/query/scanner.hpp"
#include "core/text/lang.hpp"

namespace quarlo::workflows::maintenance {

// Starts a new index beside the one in place (outside every agent's source
// folder; see query::index::Rebuild, which keeps the rows of agents without
// listed sessions), prints the start line, then for each agent with listed
// sessions, in scan order, writes its rows from its sessions and prints its
// count; last the new index replaces the old one (whatever file or symbolic
// link is there) and the total is printed. Read failures are warned about on
// `err` and not counted. A folder, named pipe, socket or device at the index
// path or at the name of one of its files (query::index::place_taken) is
// named on `err` and left as it is: false (before anything is built, or when
// the build met one put there meanwhile). When the new index took its place
// but tidying up after the old one failed (query::index::TidyError), the
// total is printed and `err` says what could not be done: false. Fails with
// the index's error (nothing printed when the build cannot start) or a failed
// write; the index in place then stays.
Result<bool> rebuild_index(std::span<const ScannedAgent> agents, Lang lang, io::Sink& out,
                           io::Sink& err);

}  // namespace quarlo::workflows::maintenance
