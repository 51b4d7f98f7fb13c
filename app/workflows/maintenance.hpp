// The providers table, the statistics command and the index rebuild (the
// last two share their start: the agent scan and the report of an empty
// scan).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "app/cli/options.hpp"
#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/providers/contract.hpp"
#include "core/query/filter.hpp"
#include "core/query/query.hpp"
#include "core/query/scanner.hpp"
#include "core/session/calendar.hpp"
#include "core/text/lang.hpp"

namespace quarlo::workflows::maintenance {

// Writes the capability table of every registered source (formats it can
// export and cannot, how many of its search roots exist) and then each
// source's search roots marked found or missing. Each row is written before
// the next provider is opened. True when all was written; otherwise the error
// of a provider that cannot be opened or list its roots (the rows before it
// stay written) or of a write.
Result<bool> providers(Lang lang, io::Sink& out);

// As above over the given table (tests use their own providers).
Result<bool> providers(std::span<const Registration> table, Lang lang, io::Sink& out);

// Scans the sources for options.days days (scan warnings to `err`). An empty
// scan writes only the empty-list diagnostic and gives true when the query
// names providers, false otherwise. Then prints the statistics of the
// sessions that the query selects (all without a query). Errors: a failed
// scan, filter or write, the search roots of the diagnostic, or a session
// date outside the calendar.
Result<bool> stats(const cli::StatsOptions& options, Lang lang, io::Sink& out, io::Sink& err);

// The same scan and empty-scan report, then the index rebuild of the scanned
// agents (rebuild_index). Errors: a failed scan, the search roots of the
// diagnostic, or the rebuild's.
Result<bool> reindex(const cli::ReindexOptions& options, Lang lang, io::Sink& out, io::Sink& err);

struct AgentStats {
  std::uint64_t sessions = 0;
  std::uint64_t messages = 0;          // sum of the known message counts
  std::uint64_t unknown_sessions = 0;  // sessions without a message count
};

struct Statistics {
  // By display name, in byte order; only agents with counted sessions.
  std::map<std::string, AgentStats> agents;
  AgentStats total;
  std::array<std::uint64_t, 5> ages{};  // indexed by calendar::Age
};

// Counts the sessions of `agents` that `selected` holds (every session when
// null) against `today`, by the local date of their created time. Fails for a
// created time whose local date lies outside the years 1 to 9999.
Result<Statistics> count(std::span<const ScannedAgent> agents, const FilterResult* selected,
                         const CivilDate& today);

// The statistics report for `days`, or the no-sessions line when nothing was
// counted.
std::string render(const Statistics& stats, std::int64_t days, Lang lang);

}  // namespace quarlo::workflows::maintenance
