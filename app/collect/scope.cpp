/*
 * Settles where a collect report is written and which sessions it covers. The functions keep no
 * state and create nothing on disk; they read only the clock value passed in, the local time zone
 * and the file system. The deny list given to in_period must come from resolve_deny, since both
 * sides of its comparison have to be resolved the same way. lookback_days may reach further back
 * than the period, and in_period then decides by local date.
 */
#include "app/collect/scope.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

#include "core/output/export_guard.hpp"
#include "core/providers/registry.hpp"
#include "core/query/project_path.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/private_files.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/lower.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::collect {
namespace {

namespace fs = std::filesystem;
using storage::paths::lies_inside;

// A day of exactly 24 hours; a local calendar day can be longer or shorter.
constexpr std::int64_t kDaySeconds = 86400;

std::string compact_date(const CivilDate& date) {
  return fmt::format("{:04}{:02}{:02}", date.year, date.month, date.day);
}

// The extension of the last component ("md" of "notes/out.MD"): the text
// after its last "."; none when that "." is the component's first character.
std::string extension(std::string_view text) {
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  // Trailing slashes are gone by now, so "a/b.md/" gives "b.md"; a lone "/" gives an empty name
  // and thus no extension.
  std::string_view name =
      text.substr(text.rfind('/') == std::string_view::npos ? 0 : text.rfind('/') + 1);
  if (name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot + 1));
}

}  // namespace

std::string date_text(const CivilDate& date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

std::string default_report_name(const CivilDate& since, const CivilDate& until) {
  return "quarlo-collect-" + compact_date(since) + "-" + compact_date(until) + ".md";
}

Result<fs::path> output_path(const std::optional<std::string>& save, const CivilDate& since,
                             const CivilDate& until) {
  const std::string name = default_report_name(since, until);
  if (!save) {
    // With an error code the lookup reports failure here instead of throwing.
    std::error_code error;
    fs::path current = fs::current_path(error);
    if (error) return fail(storage::os_error(error.value()));
    return current / name;
  }
  const fs::path path(*save);
  struct stat info {};
  // Any failure of stat, not just a missing file, moves on to the choice by extension. That
  // includes a link that leads nowhere, which check_output_path then reports.
  if (::stat(save->c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return path / name;
    return path;
  }
  const std::string ext = extension(*save);
  // "out.MD" is the report itself, while "report.mdx" and "notes.txt" become folders.
  if (ext.size() == 2 && text::lower_ascii(ext) == "md") return path;
  return path / name;
}

Status check_output_path(const fs::path& path, std::span<const ScannedAgent> agents) {
  // A link on the way that leads nowhere: the error names it.
  if (auto links = storage::paths::check_links(path); !links) return links;
  std::vector<fs::path> scanned;
  // Each agent must have its provider set. With no agents, the roots of the registered sources are
  // still checked.
  for (const ScannedAgent& agent : agents) scanned.push_back(agent.provider->source_root());
  // Every known source's root too, whether it exists yet or not.
  return output::exports::check_outside(
      path, output::exports::source_roots(providers::kRegistrations, scanned),
      "Collect output must be outside the Provider source directory");
}

std::int64_t lookback_days(const CivilDate& since, const Timestamp& now) {
  const std::int64_t d = calendar::day_number(now.local_date()) - calendar::day_number(since);
  // Since March 7, seen on March 9, gives 2 + 1 = 3 days; a since in the future would give zero or
  // less and is raised to 1.
  std::int64_t days = std::max<std::int64_t>(d + 1, 1);
  // A day of 25 hours between since and now would leave the first hour of
  // since outside days x 24 hours: reach back to its local midnight.
  if (auto midnight = calendar::local_midnight(since)) {
    const std::int64_t span = now.epoch_seconds() - *midnight;
    // Rounds up to whole days and only ever raises the count. A span of 48.5 hours is 174600
    // seconds, more than 2 x 86400, so 2 days become 3. Without a known local midnight the
    // calendar count stands.
    if (span > days * kDaySeconds) days = (span + kDaySeconds - 1) / kDaySeconds;
  }
  return days;
}

Result<std::vector<fs::path>> resolve_deny(std::span<const std::string> deny) {
  std::vector<fs::path> resolved;
  resolved.reserve(deny.size());
  for (const std::string& text : deny) {
    // One path that cannot be resolved fails the whole list, so the caller gets every deny path or
    // an error, never a part of them.
    auto path = query::project_path(text);
    if (!path) return fail(path.error());
    resolved.push_back(std::move(*path));
  }
  return resolved;
}

bool in_period(const CivilDate& since, const CivilDate& until, std::span<const fs::path> deny,
               const Session& session) {
  const CivilDate created = session.created.local_date();
  // Both ends belong to the period, and whole local dates are compared, so the time of day plays
  // no part.
  if (created < since || until < created) return false;
  if (deny.empty()) return true;
  const std::string_view directory = text::trim(session.directory);
  if (directory.empty()) return true;
  auto resolved = query::project_path(directory);
  // A directory that cannot be resolved cannot be matched with a deny path, so the session stays,
  // unlike a bad deny path, which is an error.
  if (!resolved) return true;
  return std::none_of(deny.begin(), deny.end(),
                      [&](const fs::path& denied) { return lies_inside(*resolved, denied); });
}

}  // namespace quarlo::collect
