#include "app/command/workflows.hpp"

#include "app/shortcut/shortcut.hpp"
#include "app/workflows/list.hpp"
#include "app/workflows/maintenance.hpp"
#include "app/workflows/uri.hpp"

namespace quarlo::command {

const WorkflowTable& workflow_table() {
  static const WorkflowTable table = [] {
    WorkflowTable t;
    // Each workflow sets its entry here, for example:
    //   t.list = workflows::list::run;
    t.list = workflows::list::run;
    t.uri = workflows::uri::run;
    t.providers = [](bool zh, Writer& out) { return workflows::maintenance::providers(zh, out); };
    t.stats_or_reindex = workflows::maintenance::stats_or_reindex;
    t.shortcut = shortcut::expand;
    return t;
  }();
  return table;
}

}  // namespace quarlo::command
