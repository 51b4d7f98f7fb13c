// The --reindex command: rebuilds the full-text index rows of the scanned
// agents.
#pragma once

#include <span>

#include "app/command/writer.hpp"
#include "core/error/error.hpp"
#include "core/query/scanner.hpp"

namespace quarlo::workflows::maintenance {

// Clears and rewrites the index rows of every agent in `agents` that listed
// sessions, reporting each agent and the total on `out`; warnings go to
// `err`. True when done, false after its own message, or an error.
Result<bool> reindex(std::span<const ScannedAgent> agents, bool zh, command::Writer& out,
                     command::Writer& err);

}  // namespace quarlo::workflows::maintenance
