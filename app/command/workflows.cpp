#include "app/command/workflows.hpp"

#include "app/workflows/list.hpp"
#include "app/workflows/reindex.hpp"
#include "app/workflows/uri.hpp"
#include "core/output/diagnostic.hpp"
#include "core/providers/registry.hpp"
#include "core/query/scanner.hpp"

namespace quarlo::command {

const WorkflowTable& workflow_table() {
  static const WorkflowTable table = [] {
    WorkflowTable t;
    // Each workflow sets its entry here, for example:
    //   t.list = workflows::list::run;
    t.list = workflows::list::run;
    t.uri = workflows::uri::run;
    // Interim: only the index rebuild, until the statistics workflow lands.
    t.stats_or_reindex = [](std::optional<Query> query, std::int64_t days, bool reindex, bool zh,
                            Writer& out, Writer& err) -> Result<bool> {
      if (!reindex) {
        if (auto w = out.line("❌ this mode is not available in this build"); !w) {
          return fail(w.error());
        }
        return false;
      }
      auto scan = query::scanner::scan_agents(query ? &*query : nullptr, days, zh, err);
      if (!scan) return fail(scan.error());
      if (scan->agents.empty()) {
        auto roots = providers::registry::search_roots();
        if (!roots) return fail(roots.error());
        auto text = Diagnostic::empty_list(std::nullopt, std::move(*roots), zh).render(zh);
        if (auto w = out.write(text); !w) return fail(w.error());
        return false;
      }
      return workflows::maintenance::reindex(scan->agents, zh, out, err);
    };
    return t;
  }();
  return table;
}

}  // namespace quarlo::command
