/*
 * Prints the provider capability table and the session statistics, and starts the index rebuild.
 * The table opens one provider at a time and keeps only its roots, which are printed after the
 * last row. Statistics and rebuild go through with_agents, which scans, reports an empty scan
 * itself and otherwise passes the scan on. For the statistics the data then runs through the
 * selection, count and render, and the last two do no output of their own.
 */
#include "app/workflows/maintenance.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "app/workflows/reindex.hpp"
#include "app/workflows/selection.hpp"
#include "core/output/diagnostic.hpp"
#include "core/output/formats.hpp"
#include "core/output/i18n.hpp"
#include "core/output/safe_text.hpp"
#include "core/providers/registry.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::workflows::maintenance {
namespace {

using output::i18n::t;

// The order of both format columns (print before raw, unlike the listing
// order of the formats).
constexpr std::array<OutputFormat, 4> kColumnOrder = {OutputFormat::json, OutputFormat::markdown,
                                                      OutputFormat::print, OutputFormat::raw};

// The result of the check is stored with the root, so the count in the table and the marks in the
// later section come from the same look at the disk.
struct RootEntry {
  std::filesystem::path path;
  std::string label;
  bool exists = false;
};

// What the search-roots section needs of one provider, kept after the
// provider itself is gone.
struct ProviderRoots {
  // Points into the caller's table, which must outlive the report.
  const Registration* registration = nullptr;
  std::vector<RootEntry> roots;
};

// Whether the metadata of `path` can be read, symbolic links followed.
bool metadata_readable(const std::filesystem::path& path) {
  // A link whose target is gone fails here and counts as missing, as does a path that may not be
  // looked up.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string joined(const std::vector<std::string_view>& names) {
  return fmt::format("{}", fmt::join(names, ", "));
}

// One table row; the provider is dropped on return.
Result<ProviderRoots> write_row(const Registration& registration, Lang lang, io::Sink& out) {
  // The provider belongs to this call alone, so it is closed before the next row opens another
  // one.
  auto provider = registration.open();
  if (!provider) return fail(provider.error());
  auto roots = (*provider)->search_roots();
  if (!roots) return fail(roots.error());
  ProviderRoots kept{&registration, {}};
  std::size_t existing = 0;
  for (SearchRoot& root : *roots) {
    // Checked before the path is moved into the kept entry on the last line of the loop.
    const bool found = metadata_readable(root.path);
    existing += found ? 1 : 0;
    kept.roots.push_back({std::move(root.path), std::move(root.label), found});
  }
  std::vector<std::string_view> supported;
  std::vector<std::string_view> unsupported;
  // Each format lands in exactly one of the two lists, and both keep the column order.
  for (OutputFormat format : kColumnOrder) {
    ((*provider)->supports_format(format) ? supported : unsupported)
        .push_back(output::formats::name(format));
  }
  std::string row = t(Msg::PROVIDERS_ROW, lang,
                      {{"provider", registration.display_name},
                       {"uri", std::string(registration.scheme) + "://"},
                       {"formats", joined(supported)},
                       {"roots", t(Msg::PROVIDERS_ROOT_COUNT, lang,
                                   {{"existing", existing}, {"total", kept.roots.size()}})},
                       {"unsupported", unsupported.empty() ? t(Msg::PROVIDERS_NONE, lang)
                                                           : joined(unsupported)}}) +
                    "\n";
  // Written at once and not collected, so the row stays visible when a later provider fails.
  out.write(row);
  return kept;
}

std::string roots_section(const std::vector<ProviderRoots>& kept, Lang lang) {
  std::string text = "\n" + t(Msg::PROVIDERS_SEARCH_ROOTS, lang) + "\n";
  const std::string found = t(Msg::PROVIDERS_ROOT_EXISTS, lang);
  const std::string missing = t(Msg::PROVIDERS_ROOT_MISSING, lang);
  for (const ProviderRoots& provider : kept) {
    text += std::string(provider.registration->display_name) + ":\n";
    // A provider without roots gets a line saying so, since its heading would otherwise stand
    // alone.
    if (provider.roots.empty()) text += t(Msg::PROVIDERS_ROOT_NONE, lang) + "\n";
    for (const RootEntry& root : provider.roots) {
      // A path may hold line breaks or control characters, so it is cleaned to keep each root on
      // one line. The label is printed as the provider gives it.
      text += t(Msg::PROVIDERS_ROOT_ROW, lang,
                {{"status", root.exists ? found : missing},
                 {"label", root.label},
                 {"path", output::render::safe_line(storage::source_io::path_text(root.path))}}) +
              "\n";
    }
  }
  return text;
}

// The diagnostic of a scan that found no agent with session data, alone on
// `out`: true when the query named providers.
Result<bool> report_empty(const std::optional<Query>& query, Lang lang, io::Sink& out) {
  std::optional<std::string> providers = query::provider_names(query);
  auto roots = providers::registry::search_roots();
  // Here the failure goes back to the caller and nothing is written.
  if (!roots) return fail(roots.error());
  const bool scoped = providers.has_value();
  std::string text =
      Diagnostic::empty_list(std::move(providers), std::move(*roots), lang).render(lang);
  out.write(text);
  return scoped;
}

// Parallel to the `ages` array of Statistics, whose index is a calendar::Age. The order must match
// that enum, or the counts would appear under the wrong label.
constexpr std::array<Msg, 5> kAgeKeys = {Msg::TIME_TODAY, Msg::TIME_YESTERDAY, Msg::TIME_THIS_WEEK,
                                         Msg::TIME_THIS_MONTH, Msg::TIME_OLDER};

// A count of 0 is known and adds nothing, while a missing count makes the session unknown. Both
// raise the number of sessions.
void add(AgentStats& stats, const Session& session) {
  ++stats.sessions;
  if (session.message_count) {
    stats.messages += *session.message_count;
  } else {
    ++stats.unknown_sessions;
  }
}

}  // namespace

Result<bool> providers(Lang lang, io::Sink& out) {
  return providers(providers::registry::kRegistrations, lang, out);
}

Result<bool> providers(std::span<const Registration> table, Lang lang, io::Sink& out) {
  std::string head = t(Msg::PROVIDERS_HEADER, lang) + "\n\n" +
                     t(Msg::PROVIDERS_TABLE_HEADER, lang) + "\n--- | --- | --- | --- | ---\n";
  out.write(head);
  // Holds the roots until the table is complete, because their section comes below all rows.
  std::vector<ProviderRoots> kept;
  kept.reserve(table.size());
  for (const Registration& registration : table) {
    auto row = write_row(registration, lang, out);
    // The header and the earlier rows are already written at this point; the roots section is left
    // out altogether.
    if (!row) return fail(row.error());
    kept.push_back(std::move(*row));
  }
  out.write(roots_section(kept, lang));
  return true;
}

Result<Statistics> count(std::span<const ScannedAgent> agents, const FilterResult* selected,
                         const CivilDate& today) {
  // With a selection, marks[agent][session] tells whether the session is in it.
  std::vector<std::vector<bool>> marks;
  // Marking first lets the loop below visit sessions in scan order with a cheap test, and a
  // session that was hit twice is still counted once.
  if (selected != nullptr) {
    marks.resize(agents.size());
    for (std::size_t a = 0; a < agents.size(); ++a) marks[a].resize(agents[a].sessions.size());
    // The checked access throws when a hit does not fit `agents`, so the selection must come from
    // the same scan.
    for (const SessionHit& hit : selected->hits) marks.at(hit.agent).at(hit.session) = true;
  }
  Statistics stats;
  for (std::size_t a = 0; a < agents.size(); ++a) {
    const ScannedAgent& agent = agents[a];
    for (std::size_t s = 0; s < agent.sessions.size(); ++s) {
      if (selected != nullptr && !marks[a][s]) continue;
      const Session& session = agent.sessions[s];
      // The entry is created by the first counted session, which keeps agents without one out of
      // the report. Agents with the same display name would share an entry.
      add(stats.agents[std::string(agent.registration->display_name)], session);
      add(stats.total, session);
      // The local date depends on the time zone of the process: 9999-12-31T20:00Z at UTC+14 falls
      // on 10000-01-01 and fails. The counts gathered so far are dropped with the error.
      const CivilDate created = session.created.local_date();
      if (created.year < 1 || created.year > 9999) {
        return fail(
            fmt::format("session {} was created on a date outside the calendar: {}-{:02}-{:02}",
                        session.id, created.year, created.month, created.day));
      }
      ++stats.ages[static_cast<std::size_t>(calendar::age(created, today))];
    }
  }
  return stats;
}

std::string render(const Statistics& stats, std::int64_t days, Lang lang) {
  // Nothing counted gives this single line, without the header or the sections.
  if (stats.total.sessions == 0) return t(Msg::STATS_NO_SESSIONS, lang, {{"days", days}}) + "\n";
  std::string text = t(Msg::STATS_HEADER, lang, {{"days", days}}) + "\n\n";
  text += t(Msg::STATS_TOTAL_SESSIONS, lang, {{"count", stats.total.sessions}}) + "\n";
  // One unknown count is enough to change the wording, as the sum then covers only the known
  // messages.
  text +=
      t(stats.total.unknown_sessions == 0 ? Msg::STATS_TOTAL_MESSAGES : Msg::STATS_KNOWN_MESSAGES,
        lang,
        {{"count", stats.total.messages}, {"unknown_sessions", stats.total.unknown_sessions}}) +
      "\n\n";
  text += t(Msg::STATS_BY_AGENT, lang) + "\n";
  for (const auto& [name, agent] : stats.agents) {
    text +=
        t(agent.unknown_sessions == 0 ? Msg::STATS_AGENT_ROW : Msg::STATS_AGENT_ROW_WITH_UNKNOWN,
          lang,
          {{"name", name},
           {"sessions", agent.sessions},
           {"messages", agent.messages},
           {"unknown_sessions", agent.unknown_sessions}}) +
        "\n";
  }
  text += "\n" + t(Msg::STATS_BY_TIME, lang) + "\n";
  for (std::size_t bucket = 0; bucket < stats.ages.size(); ++bucket) {
    // Empty age groups are left out; the others keep the order from newest to oldest.
    if (stats.ages[bucket] == 0) continue;
    text += t(Msg::STATS_TIME_ROW, lang,
              {{"label", t(kAgeKeys[bucket], lang)}, {"count", stats.ages[bucket]}}) +
            "\n";
  }
  return text;
}

namespace {

// The start statistics and the rebuild share: scans the sources for `days`
// days (warnings to `err`), reports an empty scan, and hands a scan with
// agents to `then`.
Result<bool> with_agents(const std::optional<Query>& query, std::int64_t days, Lang lang,
                         io::Sink& out, io::Sink& err,
                         const std::function<Result<bool>(const AgentScan&)>& then) {
  // The scanner takes a pointer, and null stands for no query.
  auto scan = query::scanner::scan_agents(query ? &*query : nullptr, days, lang, err);
  if (!scan) return fail(scan.error());
  if (scan->agents.empty()) return report_empty(query, lang, out);
  return then(*scan);
}

}  // namespace

Result<bool> stats(const cli::StatsOptions& options, Lang lang, io::Sink& out, io::Sink& err) {
  return with_agents(options.query, options.days, lang, out, err,
                     [&](const AgentScan& scan) -> Result<bool> {
                       auto selected = select_sessions(scan.agents, options.query, lang, err);
                       if (!selected) return fail(selected.error());
                       // Null makes count take every session. Otherwise it points into `selected`,
                       // which lives until the lambda returns.
                       const FilterResult* chosen = *selected ? &**selected : nullptr;
                       // Read once, so all sessions are measured against the same day even if
                       // midnight passes during the count.
                       auto counted = count(scan.agents, chosen, calendar::local_today());
                       if (!counted) return fail(counted.error());
                       out.write(render(*counted, options.days, lang));
                       return true;
                     });
}

Result<bool> reindex(const cli::ReindexOptions& options, Lang lang, io::Sink& out, io::Sink& err) {
  // The rebuild has no query, so its scan is not narrowed and an empty one cannot count as a
  // scoped success.
  return with_agents(std::nullopt, options.days, lang, out, err, [&](const AgentScan& scan) {
    return rebuild_index(scan.agents, lang, out, err);
  });
}

}  // namespace quarlo::workflows::maintenance
