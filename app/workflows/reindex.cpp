#include "app/workflows/reindex.hpp"

#include "core/output/i18n.hpp"
#include "core/query/index/refresh.hpp"

namespace quarlo::workflows::maintenance {
namespace {

// Clears and refreshes the rows of every agent with listed sessions, in scan
// order, and prints its count. The number of sessions indexed, or the
// index's error or the output's failure.
Result<std::size_t> rebuild(query::index::SearchIndex& index, std::span<const ScannedAgent> agents,
                            Lang lang, io::Sink& out, io::Sink& err) {
  std::size_t total = 0;
  for (const ScannedAgent& agent : agents) {
    // No agent is indexed once the output is broken.
    if (auto written = out.status(); !written) return fail(written.error());
    if (agent.sessions.empty()) continue;
    if (auto cleared = index.clear(agent.registration->name); !cleared) {
      return fail(cleared.error());
    }
    auto update = query::index::update_agent(index, *agent.registration, *agent.provider,
                                             agent.sessions, lang, err);
    if (!update) return fail(update.error());
    total += update->indexed;
    auto line =
        output::i18n::t(Msg::REINDEX_AGENT_DONE, lang,
                        {{"agent", agent.registration->display_name}, {"count", update->indexed}});
    out.line(line);
  }
  return total;
}

// rebuild() under the index's rebuild settings, put back on every way out;
// the rebuild's own failure comes first.
Result<std::size_t> rebuild_with_settings(query::index::SearchIndex& index,
                                          std::span<const ScannedAgent> agents, Lang lang,
                                          io::Sink& out, io::Sink& err) {
  if (auto set = index.begin_rebuild(); !set) {
    (void)index.end_rebuild();
    return fail(set.error());
  }
  auto total = rebuild(index, agents, lang, out, err);
  auto restored = index.end_rebuild();
  if (!total) return total;
  if (!restored) return fail(restored.error());
  return total;
}

}  // namespace

Result<bool> rebuild_index(std::span<const ScannedAgent> agents, Lang lang, io::Sink& out,
                           io::Sink& err) {
  // A rebuild starts a new index where the old file cannot be used.
  auto index = query::index::open_default(agents, query::index::Unusable::replace);
  if (!index) return fail(index.error());
  out.write(output::i18n::t(Msg::REINDEX_START, lang) + "\n\n");

  auto total = rebuild_with_settings(*index, agents, lang, out, err);
  if (!total && query::index::is_damaged(*total.error())) {
    // Damage inside the text tables' own records passes the check at
    // opening and shows when rows are deleted or merged: the file is
    // replaced and every agent rebuilt once more.
    index = query::index::start_anew(std::move(*index));
    if (!index) return fail(index.error());
    total = rebuild_with_settings(*index, agents, lang, out, err);
  }
  if (!total) return fail(total.error());
  // With commits waiting for the disk again, folding the log makes the
  // whole rebuild durable.
  index->fold_log();
  out.write("\n" + output::i18n::t(Msg::REINDEX_DONE, lang, {{"count", *total}}) + "\n");
  return true;
}

}  // namespace quarlo::workflows::maintenance
