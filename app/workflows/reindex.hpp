// The index rebuild of `--reindex`: clear and refresh the search index rows
// of every scanned agent that has sessions in the look-back window.
#pragma once

#include <span>

#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/query/scanner.hpp"
#include "core/text/lang.hpp"

namespace quarlo::workflows::maintenance {

// Opens the index (outside every agent's source folder), prints the start
// line, then for each agent with listed sessions, in scan order, clears its
// rows, refreshes them from its sessions and prints its count; last the
// total. An index file that SQLite cannot use (no database, damaged) is
// replaced by a new one; a symbolic link at its place is refused. Read
// failures are warned about on `err` and not counted. Fails with the index's
// error (nothing printed when opening fails) or a failed write.
Result<bool> rebuild_index(std::span<const ScannedAgent> agents, Lang lang, io::Sink& out,
                           io::Sink& err);

}  // namespace quarlo::workflows::maintenance
