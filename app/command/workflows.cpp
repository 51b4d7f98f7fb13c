/*
 * Builds the table of workflow entry points on the first call and hands out a reference to that
 * same table on later ones. An entry is either the workflow function itself or a small lambda that
 * adapts the call. The config and interactive lambdas add standard input, which the table's
 * signatures leave out.
 */
#include "app/command/workflows.hpp"

#include "app/shortcut/shortcut.hpp"
#include "app/terminal/line_input.hpp"
#include "app/workflows/collect.hpp"
#include "app/workflows/config.hpp"
#include "app/workflows/interactive.hpp"
#include "app/workflows/list.hpp"
#include "app/workflows/maintenance.hpp"
#include "app/workflows/uri.hpp"

namespace quarlo::command {

const WorkflowTable& workflow_table() {
  // Initialised once, even when threads make the first call together, and kept until the program
  // ends.
  static const WorkflowTable table = [] {
    WorkflowTable t;
    t.collect = workflows::collect::run;
    t.list = workflows::list::run;
    t.uri = workflows::uri::run;
    t.config = [](std::string_view action, Lang lang, io::Sink& out) {
      return workflows::config::run(action, lang, out, terminal::standard_input());
    };
    t.interactive = [](cli::InteractiveOptions options, Lang lang, io::Sink& out, io::Sink& err) {
      return workflows::interactive::run(options, lang, out, err, terminal::standard_input());
    };
    t.providers = [](Lang lang, io::Sink& out) {
      return workflows::maintenance::providers(lang, out);
    };
    t.stats = workflows::maintenance::stats;
    t.reindex = workflows::maintenance::reindex;
    t.shortcut = shortcut::expand;
    return t;
  }();
  return table;
}

}  // namespace quarlo::command
