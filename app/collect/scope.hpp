// Places and dates of a collect run: where the report goes, which output
// paths are refused (inside a scanned source folder), how far back discovery
// looks, and which listed sessions belong to the period and are not denied.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error/error.hpp"
#include "core/query/scanner.hpp"
#include "core/session/timestamp.hpp"

namespace quarlo::collect {

// "YYYY-MM-DD", the year with at least four digits.
std::string date_text(const CivilDate& date);

// "quarlo-collect-<since>-<until>.md", the dates as YYYYMMDD.
std::string default_report_name(const CivilDate& since, const CivilDate& until);

// The report path. Without `save`: the current folder joined with the
// default name (fails when the current folder is unknown). With `save`, taken
// as written: an existing folder (links followed) gets the default name
// inside it; any other existing path is the report itself; a path that does
// not exist is the report itself when its extension is "md" in any letter
// case, else a folder (created on writing) that gets the default name.
Result<std::filesystem::path> output_path(const std::optional<std::string>& save,
                                          const CivilDate& since, const CivilDate& until);

// Refuses a path that lies inside the source folder of a scanned agent or the
// root of any registered source, found or not (output::exports::source_roots):
// "Collect output must be outside the Provider source directory". The path is
// judged as written, the value the write opens (output::exports::
// check_outside: no "~" expansion, no trimming); a link on the way that leads
// nowhere fails with the file error naming it, another resolution failure
// with its error.
Status check_output_path(const std::filesystem::path& path, std::span<const ScannedAgent> agents);

// Days of discovery for a period that begins on `since`, seen at `now`: the
// days from since to today's local date plus one, at least 1, and enough
// whole days of 24 hours to reach back to the local midnight of `since` even
// when a daylight-saving change made a day longer.
std::int64_t lookback_days(const CivilDate& since, const Timestamp& now);

// The deny paths resolved with query::project_path, in order; the first
// failure is returned.
Result<std::vector<std::filesystem::path>> resolve_deny(std::span<const std::string> deny);

// Whether the session stays: its local creation date lies in [since, until]
// and its directory (trimmed) is empty, cannot be resolved, or lies inside
// none of the resolved `deny` paths.
bool in_period(const CivilDate& since, const CivilDate& until,
               std::span<const std::filesystem::path> deny, const Session& session);

}  // namespace quarlo::collect
