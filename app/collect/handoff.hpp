// The hand-off prompt of --collect --emit-prompt: the instructions for an
// external agent, a manifest of the task and one entry per picked session
// with the exact command that prints its transcript. Nothing is read and no
// file is written here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "app/cli/args.hpp"
#include "app/collect/sessions.hpp"
#include "core/error/error.hpp"
#include "core/query/scanner.hpp"
#include "core/session/timestamp.hpp"

namespace quarlo::collect::handoff {

// The last line of every hand-off prompt.
inline constexpr std::string_view kEndMarker = "<!-- quarlo:collect-manifest-end -->";

// What the prompt takes from the running process.
struct Platform {
  Timestamp now;
  std::filesystem::path working_directory;
  std::filesystem::path executable;  // the running program
};

// The current time, folder and executable path; fails when the folder or the
// executable cannot be determined.
Result<Platform> current_platform();

// `text` unchanged when it is not empty and holds only ASCII letters, digits
// and "_@%+=:,./-"; otherwise in single quotes, each ' written as '"'"'.
std::string shell_quote(std::string_view text);

// Whether pick `a` goes before pick `b`: earlier created, then smaller
// registry name, then smaller session id (bytes compared).
bool session_order(std::span<const ScannedAgent> agents, const Pick& a, const Pick& b);

// The prompt: the mode's hand-off template for the period, the
// untrusted-input line, the collect_task envelope of the manifest, one
// collect_session envelope per pick in session_order, and kEndMarker, without
// a final line feed. `report_path` is resolved with query::project_path (its
// failure is returned); `query_read_failed` counts the sessions the query
// filter could not read.
Result<std::string> build_prompt(cli::CollectMode mode, const AgentScan& scan,
                                 std::span<const Pick> picks, const CivilDate& since,
                                 const CivilDate& until, const std::filesystem::path& report_path,
                                 std::size_t query_read_failed, const Platform& platform);

}  // namespace quarlo::collect::handoff
