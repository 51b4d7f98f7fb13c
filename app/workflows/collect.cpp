/*
 * Prepares a collect run and steers it to the dry run, the hand-off prompt or the full run. A
 * single RunState is filled in a fixed order: the period, the checked configuration, then the
 * scan, picks and report path from find_picks. The dry run goes on to read the picked sessions and
 * count their chunks, while the hand-off builds its prompt from the scan and picks without reading
 * them here. Throughout, an error is handed up to the caller, whereas false means that the run
 * stopped after a message of its own.
 */
#include "app/workflows/collect.hpp"

#include <algorithm>
#include <string>

#include "app/collect/handoff.hpp"
#include "app/collect/lines.hpp"
#include "app/collect/scope.hpp"
#include "app/date_input/date_input.hpp"
#include "app/workflows/collect_run.hpp"
#include "core/config/load_failure.hpp"
#include "core/error/thrown.hpp"
#include "core/output/i18n.hpp"
#include "core/output/safe_text.hpp"
#include "core/query/filter.hpp"
#include "core/sql/error.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::workflows::collect {
namespace {

using quarlo::collect::date_text;
using quarlo::collect::Pick;
using quarlo::collect::SessionScan;

// Narrows every agent's sessions to the period and its deny list.
Status filter_period(RunState& run) {
  // Erases sessions in place, which shifts the positions of those behind them, so it has to run
  // before any Pick is made. Agents stay in the list even when none of their sessions are left, so
  // agent positions do not change.
  for (ScannedAgent& agent : run.scan.agents) {
    std::vector<std::string> texts;
    // An agent with no entry in the deny settings keeps an empty `texts`, and its sessions are
    // then judged with whatever resolve_deny makes of the empty list.
    if (auto found = run.settings.deny.find(std::string(agent.registration->name));
        found != run.settings.deny.end()) {
      texts = found->second;
    }
    auto deny = quarlo::collect::resolve_deny(texts);
    if (!deny) return fail(deny.error());
    std::erase_if(agent.sessions, [&](const Session& session) {
      return !quarlo::collect::in_period(run.since, run.until, *deny, session);
    });
  }
  return {};
}

// Steps of the hand-off: the no-session warning or the prompt.
Result<bool> emit_prompt(RunState& run) {
  // Having nothing to hand off counts as success only if nothing was missed. With no picks, one
  // session the filter could not read or one incomplete discovery is enough to turn the result
  // into false.
  if (run.picks.empty()) {
    auto text = output::i18n::t(Msg::COLLECT_NO_SESSIONS, run.lang,
                                {{"since", date_text(run.since)}, {"until", date_text(run.until)}});
    run.err.line(text);
    return run.filter_read_failed == 0 && run.scan.incomplete.empty();
  }
  auto platform = quarlo::collect::handoff::current_platform();
  if (!platform) return fail(platform.error());
  auto prompt = quarlo::collect::handoff::build_prompt(run.options.mode, run.scan, run.picks,
                                                       run.since, run.until, run.report_path,
                                                       run.filter_read_failed, *platform);
  if (!prompt) return fail(prompt.error());
  // Written to `out` directly, since RunState::line sends its text to standard error for this
  // action.
  run.out.line(*prompt);
  return true;
}

// The seven preview lines of the dry run.
Result<bool> dry_run(RunState& run) {
  // No log is passed, so a preview records no run events, not even when the reading fails.
  auto sessions = read_sessions(run, nullptr);
  if (!sessions) return fail(sessions.error());
  if (!*sessions) return false;
  auto planned = plan(run, **sessions);
  if (!planned) return fail(planned.error());
  // A sorted copy: plan returns the agents in order of first appearance, and the preview lists
  // them by name. Names are unique there, so the unstable sort cannot swap equal entries.
  Breakdown sorted = planned->breakdown;
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const Lang lang = run.lang;
  const std::string lines[] = {
      output::i18n::terminal(Msg::COLLECT_DRY_RUN_HEADER, lang),
      output::i18n::terminal(Msg::COLLECT_DRY_RUN_DATE_RANGE, lang,
                             {{"since", date_text(run.since)}, {"until", date_text(run.until)}}),
      output::i18n::terminal(Msg::COLLECT_DRY_RUN_PROVIDER_BREAKDOWN, lang,
                             {{"breakdown", breakdown_text(sorted)}}),
      output::i18n::terminal(Msg::COLLECT_DRY_RUN_SESSION_COUNT, lang,
                             {{"count", (*sessions)->sessions.size()}}),
      output::i18n::terminal(Msg::COLLECT_DRY_RUN_CHUNK_COUNT, lang,
                             {{"count", planned->chunk_total}}),
      output::i18n::terminal(Msg::COLLECT_DRY_RUN_CONCURRENCY, lang,
                             {{"concurrency", run.settings.summary_concurrency}}),
      output::i18n::terminal(Msg::COLLECT_DRY_RUN_SAVE_PATH, lang,
                             {{"path", storage::source_io::path_text(run.report_path)}}),
  };
  for (const std::string& line : lines) run.out.line(line);
  return true;
}

}  // namespace

Status RunState::line(std::string_view text) {
  return (options.action == cli::CollectAction::emit_prompt ? err : out).line(text);
}

// An entry adds at least a space and a number, so `text` is empty only before the first one and no
// separator leads the list. Entries A with 2 and B with 1 give "A 2, B 1"; an empty breakdown
// gives an empty string.
std::string breakdown_text(const Breakdown& breakdown) {
  std::string text;
  for (const auto& [name, count] : breakdown) {
    if (!text.empty()) text += ", ";
    text += name + " " + std::to_string(count);
  }
  return text;
}

Result<bool> find_picks(RunState& run) {
  // Copied first because filter_period takes the deny lists from `run.settings`, and the planning
  // and the full run read their limits from it later.
  run.settings = run.config.collect();
  if (auto w = quarlo::collect::print_localized_line(
          Msg::COLLECT_PROGRESS_START,
          {{"since", date_text(run.since)}, {"until", date_text(run.until)}}, run.lang, run.err);
      !w) {
    return fail(w.error());
  }
  // Counted from the start of the period to now; its end plays no part. Sessions later than
  // `until` can therefore be in the scan, and filter_period has to remove them.
  const std::int64_t days = quarlo::collect::lookback_days(run.since, Timestamp::now());
  // Points into `run.options`, which stays in place for the whole run. Null means that no query
  // was given.
  const Query* query = run.options.query ? &*run.options.query : nullptr;
  auto scan = query::scanner::scan_agents(query, days, run.lang, run.err);
  if (!scan) return fail(scan.error());
  run.scan = std::move(*scan);
  // The message is for a run that did not name its providers. When the query names some and the
  // scan finds no agent, the run carries on and the later steps deal with the empty result.
  if (run.scan.agents.empty() && !(query != nullptr && query->providers)) {
    run.line(output::i18n::t(Msg::NO_AGENTS_FOUND, run.lang));
    return false;
  }
  // Has to come between the scan and the picks: a Pick holds positions in `agents` and `sessions`,
  // and erasing sessions afterwards would make it point at another session or past the end.
  if (auto filtered = filter_period(run); !filtered) return fail(filtered.error());

  run.picks.clear();
  // With a query the picks are the filter's hits, and sessions it failed to read are only counted.
  // Without one, every remaining session is picked, agent by agent: two agents with 2 and 1
  // sessions give {0,0}, {0,1}, {1,0}.
  if (query != nullptr) {
    auto result = query::filter::scan(run.scan.agents, *query, run.lang, run.err);
    if (!result) return fail(result.error());
    for (const SessionHit& hit : result->hits) run.picks.push_back({hit.agent, hit.session});
    run.filter_read_failed = result->failed.size();
  } else {
    for (std::size_t a = 0; a < run.scan.agents.size(); ++a) {
      for (std::size_t s = 0; s < run.scan.agents[a].sessions.size(); ++s) {
        run.picks.push_back({a, s});
      }
    }
    run.filter_read_failed = 0;
  }
  // Worked out for every action, so a report path that cannot be formed fails the dry run and the
  // hand-off as well, though neither writes the report.
  auto path = quarlo::collect::output_path(run.options.save, run.since, run.until);
  if (!path) return fail(path.error());
  run.report_path = std::move(*path);
  return true;
}

// Has three outcomes: the sessions, an empty optional once a message was printed, or an error.
// Callers must test both layers before they use the sessions.
Result<std::optional<SessionScan>> read_sessions(RunState& run,
                                                 const quarlo::collect::EventLog* log) {
  auto sessions =
      quarlo::collect::sessions::scan(run.scan.agents, run.picks, run.lang, run.err, log);
  if (!sessions) {
    const std::string error = sessions.error()->text();
    // The event is logged before the memory check below, so a run that ends for lack of memory
    // also leaves its failure in the log.
    if (log != nullptr) {
      JsonObject fields;
      fields.insert("phase", JsonValue("read"));
      fields.insert("error", JsonValue(error));
      (*log)("collect_run_fail", std::move(fields));
    }
    // Short of memory, the run fails as such rather than as a read failure.
    if (is_out_of_memory(sessions.error().get())) return fail(sessions.error());
    auto text = output::i18n::terminal(Msg::COLLECT_READ_FAILED, run.lang, {{"error", error}});
    run.out.line(text);
    return std::optional<SessionScan>();
  }
  // Looks at what was read, not at the picks, since picks can exist and still yield no session.
  // Callers that get a SessionScan can rely on at least one session in it.
  if (sessions->sessions.empty()) {
    auto text = output::i18n::t(Msg::COLLECT_NO_SESSIONS, run.lang,
                                {{"since", date_text(run.since)}, {"until", date_text(run.until)}});
    run.out.line(text);
    return std::optional<SessionScan>();
  }
  return std::optional<SessionScan>(std::move(*sessions));
}

Result<Plan> plan(RunState& run, const SessionScan& sessions) {
  const std::size_t n = sessions.sessions.size();
  Plan planned;
  if (auto w = quarlo::collect::print_localized_line(
          Msg::COLLECT_PROGRESS_PLAN_CHUNKS, {{"current", "0"}, {"total", n}}, run.lang, run.err);
      !w) {
    return fail(w.error());
  }
  // Counts from 1 so that `i` is also the number of sessions done. With three sessions the lines
  // show 0 (printed above), 1 and 2 with the running message, and 3 with the closing one. The
  // closing line appears only if there is a session, which read_sessions ensures.
  for (std::size_t i = 1; i <= n; ++i) {
    const quarlo::collect::CollectSession& session = sessions.sessions[i - 1];
    const std::string name(session.registration->display_name);
    // A linear search in a vector keeps the order of first appearance. Agents are told apart by
    // display name, so two registrations with the same one share an entry.
    auto entry = std::find_if(planned.breakdown.begin(), planned.breakdown.end(),
                              [&](const auto& e) { return e.first == name; });
    if (entry == planned.breakdown.end()) {
      planned.breakdown.emplace_back(name, 1);
    } else {
      ++entry->second;
    }
    // A running total, printed with the closing line: sessions of 2 and 3 chunks bring it to 2,
    // then 5.
    planned.chunk_total += session.chunks.size();
    auto w = quarlo::collect::print_localized_line(
        i < n ? Msg::COLLECT_PROGRESS_PLAN_CHUNKS : Msg::COLLECT_PROGRESS_PLAN_CHUNKS_DONE,
        {{"current", i}, {"session_count", i}, {"total", n}, {"chunk_count", planned.chunk_total}},
        run.lang, run.err);
    if (!w) return fail(w.error());
  }
  std::string overview = output::i18n::t(Msg::COLLECT_PROGRESS_OVERVIEW, run.lang,
                                         {{"session_count", n},
                                          {"chunk_count", planned.chunk_total},
                                          {"concurrency", run.settings.summary_concurrency}}) +
                         "\n" +
                         output::i18n::t(Msg::COLLECT_PROGRESS_AGENT_BREAKDOWN, run.lang,
                                         {{"breakdown", breakdown_text(planned.breakdown)}});
  if (auto w = run.err.line(output::render::safe_line(overview)); !w) return fail(w.error());
  return planned;
}

Result<bool> run(cli::CollectOptions options, Lang lang, io::Sink& out, io::Sink& err) {
  RunState run{.options = std::move(options), .lang = lang, .out = out, .err = err};
  // The period is settled before the configuration is loaded, so a bad date is reported whatever
  // state the configuration is in.
  auto period =
      date_input::resolve_period(run.options.since, run.options.until, run.options.days, lang);
  if (!period) {
    run.line(period.error()->text());
    return false;
  }
  run.since = period->since;
  run.until = period->until;

  auto config = Config::load();
  if (!config) {
    // A file that cannot be read is said as such, with what helps; memory
    // that ran out fails the run.
    auto said = quarlo::config::load_failure(*config.error(), lang);
    if (!said) return fail(config.error());
    run.line(*said);
    return false;
  }
  // The check runs on the loaded value, and only a configuration that passed it is moved into
  // `run`, where the later steps read it.
  if (Status valid = config->validate_collect(); !valid) {
    auto text = output::i18n::terminal(Msg::COLLECT_CONFIG_UNSAFE, lang,
                                       {{"field", valid.error()->text()}});
    run.line(text);
    return false;
  }
  run.config = std::move(*config);

  // Branches off before find_picks because run_full checks the AI settings first and then calls
  // find_picks itself. Calling it here too would scan twice and repeat the start line.
  if (run.options.action == cli::CollectAction::run) return run_full(run);

  auto found = find_picks(run);
  // Returns `found` unchanged for both cases, an error or a false whose message is already out.
  if (!found || !*found) return found;
  if (run.options.action == cli::CollectAction::emit_prompt) return emit_prompt(run);
  return dry_run(run);
}

}  // namespace quarlo::workflows::collect
