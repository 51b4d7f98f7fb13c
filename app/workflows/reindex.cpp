#include "app/workflows/reindex.hpp"

#include "core/output/i18n.hpp"
#include "core/query/index/rebuild.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::workflows::maintenance {

Result<bool> rebuild_index(std::span<const ScannedAgent> agents, Lang lang, io::Sink& out,
                           io::Sink& err) {
  // A folder where the index belongs could not be replaced: said before
  // anything is built.
  auto taken = query::index::folder_in_place(agents);
  if (!taken) return fail(taken.error());
  if (*taken) {
    err.line(output::i18n::terminal(Msg::REINDEX_PLACE_TAKEN, lang,
                                    {{"path", storage::source_io::path_text(**taken)}}));
    return false;
  }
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
  if (auto done = build->complete(); !done) return fail(done.error());
  out.write("\n" + output::i18n::t(Msg::REINDEX_DONE, lang, {{"count", total}}) + "\n");
  return true;
}

}  // namespace quarlo::workflows::maintenance
