// From the read sessions of a collect run to the groups of the final report.
// A pool of worker threads summarises every session (one structured request
// per chunk, then one merge per session when the union of its chunk
// summaries is not small); the calling thread then merges, level by level,
// the sessions of one day and project directory in runs of 8 (pm mode)
// until each day and directory holds one group. In insight mode, and for
// sessions without a directory, every session stays a group of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "app/cli/args.hpp"
#include "app/collect/log.hpp"
#include "app/collect/prompt_builders.hpp"
#include "app/collect/sessions.hpp"
#include "app/collect/summary.hpp"
#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/json/value.hpp"
#include "core/json/writer.hpp"
#include "core/text/lang.hpp"

namespace quarlo::collect::reduction {

// Sessions merged per run of a reduction level.
inline constexpr std::size_t kRunSize = 8;

struct Reduction {
  std::vector<Group> groups;
  std::size_t depth = 0;     // reduction levels run
  std::size_t included = 0;  // sessions whose summary succeeded
};

// One structured summary request. Called from several threads at once.
using Summarize = std::function<Result<JsonObject>(std::string_view prompt,
                                                   const summary::SummaryRequest& request)>;

// summary::request_summary with `ai`, the time-out, the mode and the run log.
// `ai` and `run_log` must outlive the result.
Summarize llm_summarize(const AiSettings& ai, std::uint64_t timeout_seconds, cli::CollectMode mode,
                        RunLog& run_log);

// The groups of `sessions` (each with at least one chunk) through
// `summarize`, with min(settings.summary_concurrency, sessions) workers.
// Progress lines and warnings go to `err` (in the language `lang`); a session
// whose chunk request fails is left out (warning, run-log event). A failed
// merge request falls back to the local union. Fails with the memory error
// (is_out_of_memory) of any request, or of a worker that ran out of memory,
// since the report would otherwise lack or thin a session; with the error
// of the session that failed last when every session failed; or with a
// failed write to `err`.
Result<Reduction> reduce(std::span<const CollectSession> sessions, const CollectSettings& settings,
                         cli::CollectMode mode, RunLog& run_log, Lang lang, io::Sink& err,
                         const Summarize& summarize);

// reduce() through the LLM service of `ai` with settings.summary_timeout_seconds.
Result<Reduction> reduce(std::span<const CollectSession> sessions, const AiSettings& ai,
                         const CollectSettings& settings, cli::CollectMode mode, RunLog& run_log,
                         Lang lang, io::Sink& err);

}  // namespace quarlo::collect::reduction
