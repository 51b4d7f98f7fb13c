// The run modes that a command line asks for, in their fixed priority order.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "app/cli/args.hpp"

namespace quarlo::command {

enum class RunMode {
  providers,
  config,
  collect,
  stats,
  reindex,
  session_uri,
  list,
  interactive,
  help
};

// One requested mode and the label that names the request in the
// ignored-options warning (empty for the implicit list and help entries).
struct ModeRequest {
  RunMode mode;
  std::string_view label;
  bool operator==(const ModeRequest&) const = default;
};

// Whether the positional URI is a query URI: it begins with exactly "agents://".
bool is_agents_uri(std::string_view uri);

// The requested modes in priority order; never empty (help when nothing else
// is asked for). The first entry's mode is the one that runs.
std::vector<ModeRequest> requested_modes(const cli::Args& args);

}  // namespace quarlo::command
