// The full collect run: the run log, the structured summaries and their
// reduction, the final report asked of the LLM service, the notes put in
// front of it when sessions were lost, and its private write.
#include <string>

#include "app/collect/lines.hpp"
#include "app/collect/log.hpp"
#include "app/collect/prompt_builders.hpp"
#include "app/collect/reduction.hpp"
#include "app/collect/scope.hpp"
#include "app/llm/complete.hpp"
#include "app/workflows/collect_run.hpp"
#include "core/error/thrown.hpp"
#include "core/output/i18n.hpp"
#include "core/output/safe_text.hpp"
#include "core/sql/error.hpp"
#include "core/storage/private_files.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/lang.hpp"

namespace quarlo::workflows::collect {
namespace {

using quarlo::collect::date_text;
using quarlo::collect::log_event;
using quarlo::collect::RunLog;

Status progress(RunState& run, Msg key, std::string_view current, std::string_view total) {
  return quarlo::collect::print_localized_line(key, {{"current", current}, {"total", total}},
                                               run.lang, run.err);
}

// Ends the run at `phase` after `error`: the collect_run_fail event, then the
// failure message of `key` on standard output. False; fails with `error`
// instead of the message when it is the memory error.
Result<bool> phase_failed(RunState& run, RunLog& log, std::string_view phase, Msg key,
                          const ErrorPtr& error) {
  // Logged first, so the memory error that leaves on the next line is recorded with its phase too.
  log_event(log, "collect_run_fail", JsonObject{{"phase", phase}, {"error", error->text()}});
  if (is_out_of_memory(error.get())) return fail(error);
  run.out.line(output::i18n::terminal(key, run.lang, {{"error", error->text()}}));
  return false;
}

// The reply with the incomplete note and then the discovery note put in
// front, each when it applies.
std::string with_notes(std::string report, Lang lang, std::size_t read_failed,
                       std::size_t summary_failed, std::size_t included,
                       std::size_t discovery_failed) {
  // Each note is put before the text so far, so the one added last ends up on top: discovery note,
  // incomplete note, report. The "> " makes a note a Markdown quote, and the blank line keeps the
  // report out of it. One failed read and no failed summary is enough for this note.
  if (read_failed + summary_failed > 0) {
    report = "> " +
             output::i18n::t(Msg::COLLECT_INCOMPLETE_REPORT, lang,
                             {{"read_failed", read_failed},
                              {"summary_failed", summary_failed},
                              {"included", included}}) +
             "\n\n" + report;
  }
  if (discovery_failed > 0) {
    report = "> " +
             output::i18n::t(Msg::COLLECT_DISCOVERY_INCOMPLETE_REPORT, lang,
                             {{"count", discovery_failed}}) +
             "\n\n" + report;
  }
  return report;
}

}  // namespace

Result<std::string> request_final_report(const AiSettings& ai, std::uint64_t timeout_seconds,
                                         std::string prompt) {
  return quarlo::llm::complete_with_retry(ai, prompt, timeout_seconds);
}

// The order of the steps matters: the AI settings are checked before the costly scan, the log is
// opened once the agents are known, and the report is written only when the reply is complete.
// Failures of the summaries, the final report and the write go through phase_failed, which logs
// them and turns them into false.
Result<bool> run_full(RunState& run) {
  const std::optional<AiSettings> ai = run.config.ai();
  // The later uses of `*ai` have no check of their own; they rest on validate_ai reporting an
  // issue when there are no settings.
  if (auto issues = config::validate_ai(ai, run.config.existed); !issues.empty()) {
    run.out.write(config::collect_ai_error(issues, run.lang) + "\n");
    return false;
  }
  auto found = find_picks(run);
  if (!found || !*found) return found;

  auto logging = run.config.logging();
  if (!logging) return fail(logging.error());
  // Needs the agents from find_picks, and has to pass before the RunLog is constructed from the
  // same settings. A disabled log skips the check.
  if (logging->enabled) {
    if (auto checked = quarlo::collect::log::check_place(logging->path, run.scan.agents);
        !checked) {
      return fail(checked.error());
    }
  }
  RunLog log(*logging, run.lang);
  // Adapts the run log to the callback read_sessions expects. It holds `log` by reference, so it
  // must not outlive this call.
  const quarlo::collect::EventLog read_events = [&log](std::string_view event, JsonObject fields) {
    log_event(log, event, JsonValue(std::move(fields)));
  };

  auto read = read_sessions(run, &read_events);
  // Not sent through phase_failed, because read_sessions has already logged the failure with its
  // own phase.
  if (!read) return fail(read.error());
  if (!*read) return false;
  // Refers into `read`, which has to stay alive and unmoved until the end of the run.
  const quarlo::collect::SessionScan& sessions = **read;
  const std::size_t n = sessions.sessions.size();
  // Comes after the reading because it reports how many sessions were read. When the reading
  // fails, the log therefore has a collect_run_fail event with no start event before it.
  log_event(log, "collect_run_start",
            JsonObject{{"since", date_text(run.since)},
                       {"until", date_text(run.until)},
                       {"summary_concurrency",
                        static_cast<std::int64_t>(run.settings.summary_concurrency)},
                       {"agent_count", static_cast<std::int64_t>(run.scan.agents.size())},
                       {"session_count", static_cast<std::int64_t>(n)}});
  // Called for its progress lines; the counts it returns are not used here.
  if (auto planned = plan(run, sessions); !planned) return fail(planned.error());

  auto reduced = quarlo::collect::reduction::reduce(sessions.sessions, *ai, run.settings,
                                                    run.options.mode, log, run.lang, run.err);
  if (!reduced)
    return phase_failed(run, log, "summarize", Msg::COLLECT_API_FAILED, reduced.error());

  bool budget_hit = false;
  // One session that hit its budget is enough to set the flag for the whole final prompt.
  for (const auto& session : sessions.sessions) budget_hit = budget_hit || session.budget_hit;
  auto prompt =
      quarlo::collect::prompts::final_prompt(run.since, run.until, reduced->groups, reduced->depth,
                                             budget_hit, run.options.mode, run.lang);
  // Building the prompt and getting the reply share the phase "render"; the error text tells them
  // apart.
  if (!prompt) return phase_failed(run, log, "render", Msg::COLLECT_API_FAILED, prompt.error());
  auto reply = request_final_report(*ai, run.settings.summary_timeout_seconds, std::move(*prompt));
  if (!reply) return phase_failed(run, log, "render", Msg::COLLECT_API_FAILED, reply.error());
  if (auto w = progress(run, Msg::COLLECT_PROGRESS_RENDER_FINAL, "2", "2"); !w)
    return fail(w.error());

  // Adds the losses of two stages: sessions the query filter could not read, which never became
  // picks, and picks that failed to be read. With 1 and 2 the report says 3.
  const std::size_t read_failed = sessions.read_failed + run.filter_read_failed;
  // With 10 sessions read and 8 included this gives 2. Both are unsigned, so `included` must not
  // exceed `n`.
  const std::size_t summary_failed = n - reduced->included;
  const std::size_t discovery_failed = run.scan.incomplete.size();
  // The reply is built from session text: the file gets the same
  // terminal-safe text as standard output, so opening it is as safe.
  const std::string report =
      output::render::safe_body(with_notes(std::move(*reply), run.lang, read_failed, summary_failed,
                                           reduced->included, discovery_failed));

  if (auto w = progress(run, Msg::COLLECT_PROGRESS_WRITE_OUTPUT, "0", "1"); !w)
    return fail(w.error());
  // Checked right before the write, against the agents of this scan. A refused path skips the
  // write, and either failure ends in the same "write" phase.
  Status written = quarlo::collect::check_output_path(run.report_path, run.scan.agents);
  if (written) written = storage::private_files::write_text(run.report_path, report);
  if (!written) return phase_failed(run, log, "write", Msg::COLLECT_WRITE_FAILED, written.error());
  if (auto w = progress(run, Msg::COLLECT_PROGRESS_WRITE_OUTPUT, "1", "1"); !w)
    return fail(w.error());

  const std::string path = storage::source_io::path_text(run.report_path);
  // The session count here is the number included in the report, not the number read: with 10 read
  // and 8 summarised, the start event says 10 and this one 8.
  log_event(log, "collect_run_finish",
            JsonObject{{"output_path", path},
                       {"session_count", static_cast<std::int64_t>(reduced->included)},
                       {"read_failed_count", static_cast<std::int64_t>(read_failed)},
                       {"discovery_failed_count", static_cast<std::int64_t>(discovery_failed)},
                       {"summary_failed_count", static_cast<std::int64_t>(summary_failed)}});
  // Printed only once the file is saved, so a report on standard output also exists at the path
  // named below it.
  run.out.line(report);
  run.out.line(output::i18n::terminal(Msg::COLLECT_OUTPUT_SAVED, run.lang, {{"path", path}}));
  return true;
}

}  // namespace quarlo::workflows::collect
