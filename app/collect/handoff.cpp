/*
 * Assembles the hand-off prompt from a scan and the picked sessions. current_platform gathers the
 * process facts first, and build_prompt then joins the filled template, the task manifest, the
 * sorted session entries and the end marker. manifest and entry produce plain JSON objects, which
 * are turned into text and wrapped as envelope content. Picks are indexes into the scan's agents
 * and their sessions, so both must come from the same scan.
 */
#include "app/collect/handoff.hpp"

#include <unistd.h>
#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "app/collect/prompts.hpp"
#include "app/collect/scope.hpp"
#include "app/collect/templates.hpp"
#include "core/json/value.hpp"
#include "core/query/project_path.hpp"
#include "core/query/session_text.hpp"
#include "core/storage/private_files.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::collect::handoff {
namespace {

namespace fs = std::filesystem;

Result<fs::path> executable_path() {
#ifdef __APPLE__
  std::uint32_t size = 0;
  // With no buffer this call only reports the size needed, including the terminating null. The
  // second call then fills the string.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return fail(storage::os_error(ENOENT));
  // Drops the terminator and whatever follows it, which would otherwise become part of the path.
  buffer.resize(buffer.find('\0'));
  std::error_code error;
  // The reported path may go through symbolic links, so it is resolved to the real file.
  fs::path resolved = fs::canonical(buffer, error);
  if (error) return fail(storage::os_error(error.value()));
  return resolved;
#else
  std::error_code error;
  // On Linux this link leads to the running program, whatever name or search path started it.
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  if (error) return fail(storage::os_error(error.value()));
  return path;
#endif
}

// Uses explicit ASCII ranges, so the answer does not depend on the locale. Bytes from 0x80 up are
// not plain, so a text with any non-ASCII character gets quoted.
bool is_plain(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80) return false;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

JsonValue count(std::size_t n) { return JsonValue(static_cast<std::int64_t>(n)); }

// session_count is the number of picks, not of sessions scanned. The two failure counts are kept
// apart: one comes from the scan's incomplete list, the other from the caller.
JsonObject manifest(cli::CollectMode mode, const AgentScan& scan, std::size_t picks,
                    const CivilDate& since, const CivilDate& until, const fs::path& report_path,
                    std::size_t query_read_failed, const Platform& platform) {
  JsonObject task;
  task.insert("generated_at", JsonValue(platform.now.iso_local()));
  task.insert("timezone", JsonValue(platform.now.format_local("%Z")));
  task.insert("since", JsonValue(date_text(since)));
  task.insert("until", JsonValue(date_text(until)));
  task.insert("mode", JsonValue(cli::collect_mode_name(mode)));
  task.insert("working_directory",
              JsonValue(storage::source_io::path_text(platform.working_directory)));
  task.insert("report_path", JsonValue(storage::source_io::path_text(report_path)));
  task.insert("shell", JsonValue("POSIX"));
  task.insert("session_count", count(picks));
  task.insert("discovery_failed_count", count(scan.incomplete.size()));
  task.insert("query_read_failed_count", count(query_read_failed));
  return task;
}

// The read command appears twice: read_argv as separate words for running without a shell,
// read_command as one quoted line for a POSIX shell.
JsonObject entry(const Session& session, const std::string& uri, const fs::path& executable) {
  JsonArray argv{JsonValue(storage::source_io::path_text(executable)), JsonValue(uri),
                 JsonValue("--format"), JsonValue("print")};
  std::string command;
  // Builds the line from the same array, so the two forms cannot differ, and has to run before
  // argv is moved into the object. A program at "/my tools/quarlo" appears as '/my tools/quarlo'
  // in quotes.
  for (const JsonValue& arg : argv) {
    if (!command.empty()) command += ' ';
    command += shell_quote(*arg.as_string());
  }
  JsonObject object;
  object.insert("uri", JsonValue(uri));
  object.insert("date", JsonValue(session.created.format_local("%Y-%m-%d")));
  object.insert("created_at", JsonValue(session.created.iso_local()));
  object.insert("updated_at", JsonValue(session.updated.iso_local()));
  object.insert("title", JsonValue(session.title));
  object.insert("project_directory", JsonValue(session.working_directory()));
  object.insert("read_argv", JsonValue(std::move(argv)));
  object.insert("read_command", JsonValue(std::move(command)));
  return object;
}

}  // namespace

Result<Platform> current_platform() {
  Platform platform;
  platform.now = Timestamp::now();
  std::error_code error;
  platform.working_directory = fs::current_path(error);
  // The folder lookup reports through the error code instead of throwing, so a removed working
  // directory becomes an ordinary failed Result.
  if (error) return fail(storage::os_error(error.value()));
  auto executable = executable_path();
  if (!executable) return fail(executable.error());
  platform.executable = std::move(*executable);
  return platform;
}

// An empty text becomes '' so that it still counts as one shell word.
std::string shell_quote(std::string_view text) {
  if (!text.empty() && std::all_of(text.begin(), text.end(), is_plain)) return std::string(text);
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the quoting is closed, the quote
      // is written in double quotes and the quoting is opened again: it's becomes 'it'"'"'s'.
      quoted += "'\"'\"'";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

// Later keys are consulted only when the earlier ones are equal, which gives std::stable_sort the
// strict ordering it requires. Both picks must be valid indexes into `agents`.
bool session_order(std::span<const ScannedAgent> agents, const Pick& a, const Pick& b) {
  const Session& sa = agents[a.agent].sessions[a.session];
  const Session& sb = agents[b.agent].sessions[b.session];
  if (sa.created != sb.created) return sa.created < sb.created;
  const std::string_view na = agents[a.agent].registration->name;
  const std::string_view nb = agents[b.agent].registration->name;
  if (na != nb) return na < nb;
  return sa.id < sb.id;
}

Result<std::string> build_prompt(cli::CollectMode mode, const AgentScan& scan,
                                 std::span<const Pick> picks, const CivilDate& since,
                                 const CivilDate& until, const fs::path& report_path,
                                 std::size_t query_read_failed, const Platform& platform) {
  // Resolved before anything is built, so a bad path ends the call early and the manifest shows
  // the resolved path.
  auto resolved = query::project_path(storage::source_io::path_text(report_path));
  if (!resolved) return fail(resolved.error());
  const JsonObject task =
      manifest(mode, scan, picks.size(), since, until, *resolved, query_read_failed, platform);

  // Only the template goes through fill. Session data is appended afterwards, so a title that
  // contains "{since}" stays as it is.
  std::string prompt =
      prompts::fill(prompts::fill(prompts::template_text(mode, prompts::TemplateName::handoff),
                                  "{since}", date_text(since)),
                    "{until}", date_text(until));
  prompt += prompts::UNTRUSTED_INPUT_INTRO;
  // The manifest is serialised first and then stored as a string in the envelope, so a reader has
  // to decode JSON twice.
  prompt += prompts::untrusted_envelope("collect_task", "collect://task",
                                        query::session_text::search_value(JsonValue(task)));

  // The caller's picks are read-only, so a copy is sorted. Picks that tie on all three keys keep
  // the caller's order.
  std::vector<Pick> ordered(picks.begin(), picks.end());
  std::stable_sort(ordered.begin(), ordered.end(),
                   [&](const Pick& a, const Pick& b) { return session_order(scan.agents, a, b); });
  for (const Pick& pick : ordered) {
    const ScannedAgent& agent = scan.agents[pick.agent];
    const Session& session = agent.sessions[pick.session];
    const std::string uri = session_uri(*agent.registration, session);
    // Envelopes end without a line feed, so each entry starts with one. The marker below does the
    // same, which leaves it as the last line with nothing after it.
    prompt += '\n';
    prompt += prompts::untrusted_envelope(
        "collect_session", uri,
        query::session_text::search_value(JsonValue(entry(session, uri, platform.executable))));
  }
  prompt += '\n';
  prompt += kEndMarker;
  return prompt;
}

}  // namespace quarlo::collect::handoff
