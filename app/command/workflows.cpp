#include "app/command/workflows.hpp"

#include "app/workflows/collect.hpp"
#include "app/workflows/list.hpp"
#include "app/workflows/uri.hpp"

namespace quarlo::command {

const WorkflowTable& workflow_table() {
  static const WorkflowTable table = [] {
    WorkflowTable t;
    // Each workflow sets its entry here, for example:
    //   t.list = workflows::list::run;
    t.collect = workflows::collect::run;
    t.list = workflows::list::run;
    t.uri = workflows::uri::run;
    return t;
  }();
  return table;
}

}  // namespace quarlo::command
