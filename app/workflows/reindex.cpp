#include "app/workflows/reindex.hpp"

#include <cerrno>

#include "core/output/i18n.hpp"
#include "core/query/index/rebuild.hpp"
#include "core/query/index/replacement.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::workflows::maintenance {
namespace {

// What stands where the index or one of its files belongs, by the condition
// the index gives it.
struct TakenPlace {
  int code;
  Msg message;
};
constexpr TakenPlace kTakenPlaces[] = {
    {EISDIR, Msg::REINDEX_PLACE_TAKEN},
    {EINVAL, Msg::REINDEX_PLACE_SPECIAL},
};

// What could not be tidied after the new index took its place.
struct UntidiedStep {
  query::index::TidyError::Step step;
  Msg message;
};
constexpr UntidiedStep kUntidiedSteps[] = {
    {query::index::TidyError::Step::remove, Msg::REINDEX_TIDY_REMOVE_FAILED},
    {query::index::TidyError::Step::sync, Msg::REINDEX_TIDY_SYNC_FAILED},
};

// Names on `err` what stands where the index or one of its files belongs
// (query::index::place_taken): true when something does. Fails as
// place_taken does.
Result<bool> told_place_taken(std::span<const ScannedAgent> agents, Lang lang, io::Sink& err) {
  auto taken = query::index::place_taken(agents);
  if (!taken) return fail(taken.error());
  if (!*taken) return false;
  const auto* file = find_error<storage::source_io::Error>((**taken).get());
  for (const TakenPlace& place : kTakenPlaces) {
    if (file == nullptr || file->code != place.code) continue;
    err.line(output::i18n::terminal(place.message, lang,
                                    {{"path", storage::source_io::path_text(file->path)}}));
    return true;
  }
  return fail(**taken);
}

}  // namespace

Result<bool> rebuild_index(std::span<const ScannedAgent> agents, Lang lang, io::Sink& out,
                           io::Sink& err) {
  // What stands where the index belongs could not be replaced, and is left
  // as it is: said before anything is built.
  auto taken = told_place_taken(agents, lang, err);
  if (!taken) return fail(taken.error());
  if (*taken) return false;
  // The new index is built beside the one in place, which searches keep
  // using until the new one replaces it.
  auto build = query::index::Rebuild::begin(agents);
  if (!build) return fail(build.error());
  out.write(output::i18n::t(Msg::REINDEX_START, lang) + "\n\n");

  std::size_t total = 0;
  for (const ScannedAgent& agent : agents) {
    // No agent is indexed once the output is broken.
    if (auto written = out.status(); !written) return fail(written.error());
    if (agent.sessions.empty()) continue;
    auto update = build->add(agent, lang, err);
    if (!update) return fail(update.error());
    total += update->indexed;
    auto line =
        output::i18n::t(Msg::REINDEX_AGENT_DONE, lang,
                        {{"agent", agent.registration->display_name}, {"count", update->indexed}});
    out.line(line);
  }
  if (auto written = out.status(); !written) return fail(written.error());
  auto done = build->complete();
  // Once the new index is in place the rebuild is done, whatever could not
  // be tidied after the old one: said, and the command fails.
  const auto* untidy = done ? nullptr : find_error<query::index::TidyError>(done.error().get());
  if (!done && untidy == nullptr) {
    // A file error may be what was put in the index's place while it was
    // built: said as before the build.
    if (find_error<storage::source_io::Error>(done.error().get()) != nullptr) {
      auto appeared = told_place_taken(agents, lang, err);
      if (appeared && *appeared) return false;
    }
    return fail(done.error());
  }
  out.write("\n" + output::i18n::t(Msg::REINDEX_DONE, lang, {{"count", total}}) + "\n");
  if (untidy == nullptr) return true;
  for (const UntidiedStep& step : kUntidiedSteps) {
    if (step.step != untidy->step) continue;
    err.line(output::i18n::terminal(step.message, lang, {{"error", untidy->text()}}));
  }
  return false;
}

}  // namespace quarlo::workflows::maintenance
