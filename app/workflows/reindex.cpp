#include "app/workflows/reindex.hpp"

#include "core/output/i18n.hpp"
#include "core/query/index/refresh.hpp"

namespace quarlo::workflows::maintenance {

Result<bool> reindex(std::span<const ScannedAgent> agents, Lang lang, io::Sink& out,
                     io::Sink& err) {
  auto index = query::index::open_default(agents);
  if (!index) return fail(index.error());
  out.write(output::i18n::t(Msg::REINDEX_START, lang) + "\n\n");

  std::size_t total = 0;
  for (const ScannedAgent& agent : agents) {
    // No agent is indexed once the output is broken.
    if (auto written = out.status(); !written) return fail(written.error());
    if (agent.sessions.empty()) continue;
    if (auto cleared = index->clear(agent.registration->name); !cleared) {
      return fail(cleared.error());
    }
    auto update = query::index::update_agent(*index, *agent.registration, *agent.provider,
                                             agent.sessions, lang, err);
    if (!update) return fail(update.error());
    total += update->indexed;
    auto line =
        output::i18n::t(Msg::REINDEX_AGENT_DONE, lang,
                        {{"agent", agent.registration->display_name}, {"count", update->indexed}});
    out.line(line);
  }
  out.write("\n" + output::i18n::t(Msg::REINDEX_DONE, lang, {{"count", total}}) + "\n");
  return true;
}

}  // namespace quarlo::workflows::maintenance
