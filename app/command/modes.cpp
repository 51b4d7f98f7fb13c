/*
 * Derives the run modes from the options that are set, using a fixed table whose row order is the
 * priority. The positional URI is first sorted into query or session kind through is_agents_uri.
 */
#include "app/command/modes.hpp"

namespace quarlo::command {

bool is_agents_uri(std::string_view uri) { return uri.starts_with("agents://"); }

std::vector<ModeRequest> requested_modes(const cli::Args& args) {
  const std::string_view uri = args.uri ? std::string_view(*args.uri) : std::string_view{};
  const bool agents_uri = args.uri && is_agents_uri(uri);
  const bool session_uri = !uri.empty() && !agents_uri;
  const bool agents_query = agents_uri && !args.collect;

  const std::pair<bool, ModeRequest> rows[] = {
      {args.providers, {RunMode::providers, "--providers"}},
      {args.config.has_value(), {RunMode::config, "--config"}},
      {args.collect, {RunMode::collect, "--collect"}},
      {args.stats, {RunMode::stats, "--stats"}},
      {args.reindex, {RunMode::reindex, "--reindex"}},
      {session_uri, {RunMode::session_uri, "session URI"}},
      {args.search && !args.search->empty(), {RunMode::list, "--search"}},
      {args.list, {RunMode::list, "--list"}},
      {args.interactive, {RunMode::interactive, "--interactive"}},
      {agents_query, {RunMode::list, "agents:// query URI"}},
  };
  std::vector<ModeRequest> modes;
  for (const auto& [requested, entry] : rows) {
    if (requested) modes.push_back(entry);
  }
  // Goes last, so explicit modes win: --stats with --days 3 gives stats, then an unlabelled list.
  // An empty --query adds nothing.
  bool implicit_list =
      (args.days.has_value() || (args.query && !args.query->empty())) && !agents_query;
  if (implicit_list) modes.push_back({RunMode::list, ""});
  if (modes.empty()) modes.push_back({RunMode::help, ""});
  return modes;
}

}  // namespace quarlo::command
