// The steps of one collect run that the dry run, the hand-off and the full
// run share, and the state they hand on. Internal to the collect workflow.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cli/options.hpp"
#include "app/collect/sessions.hpp"
#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/query/scanner.hpp"
#include "core/session/timestamp.hpp"
#include "core/text/lang.hpp"

namespace quarlo::workflows::collect {

struct RunState {
  cli::CollectOptions options;
  Lang lang = Lang::en;
  io::Sink& out;
  io::Sink& err;

  // The period and the configuration, set before any of the steps below.
  CivilDate since;
  CivilDate until;
  Config config;

  // Set by find_picks.
  CollectSettings settings;
  AgentScan scan;
  std::vector<quarlo::collect::Pick> picks;
  std::size_t filter_read_failed = 0;  // sessions the query filter could not read
  std::filesystem::path report_path;

  // A message of the workflow: on standard error under --emit-prompt, else on
  // standard output.
  Status line(std::string_view text);
};

// The agent breakdown: display name and number of read sessions, in order of
// first appearance.
using Breakdown = std::vector<std::pair<std::string, std::size_t>>;

// What the planning lines counted.
struct Plan {
  std::size_t chunk_total = 0;
  Breakdown breakdown;
};

// The collect settings, the start line, the scan over the look-back days, the
// period and deny filter, the picks and the report path. False after the
// no-agent message.
Result<bool> find_picks(RunState& run);

// Reads the picks (collect::sessions::scan; `log` receives its events, and
// "collect_run_fail" with phase "read" when the reading fails). None after
// the read-failure or no-session message on standard output; fails with the
// memory error instead of that message when a read ran out of memory.
Result<std::optional<quarlo::collect::SessionScan>> read_sessions(
    RunState& run, const quarlo::collect::EventLog* log);

// The planning progress lines and the overview line on standard error.
Result<Plan> plan(RunState& run, const quarlo::collect::SessionScan& sessions);

// "<name> <count>" entries joined by ", ".
std::string breakdown_text(const Breakdown& breakdown);

// The full run, from the AI settings check on (it calls find_picks, reads
// the picks with the run log, and calls plan itself).
Result<bool> run_full(RunState& run);

// The final report of `prompt` (consumed) through
// llm::complete_with_retry with `timeout_seconds`.
Result<std::string> request_final_report(const AiSettings& ai, std::uint64_t timeout_seconds,
                                         std::string prompt);

}  // namespace quarlo::workflows::collect
