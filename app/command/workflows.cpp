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
  static const WorkflowTable table = [] {
    WorkflowTable t;
    t.collect = workflows::collect::run;
    // The table's list, statistics and rebuild entries take their options one
    // by one; the workflows take them as records.
    t.list = [](std::optional<Query> query, std::int64_t days, bool show_metadata_summary,
                bool format_given, bool output_given, Lang lang, io::Sink& out, io::Sink& err) {
      const cli::ListOptions options{.query = std::move(query),
                                     .days = days,
                                     .show_metadata_summary = show_metadata_summary,
                                     .format_given = format_given,
                                     .output_given = output_given};
      return workflows::list::run(options, lang, out, err);
    };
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
    t.stats_or_reindex = [](std::optional<Query> query, std::int64_t days, bool reindex, Lang lang,
                            io::Sink& out, io::Sink& err) {
      if (reindex) {
        const cli::ReindexOptions options{.query = std::move(query), .days = days};
        return workflows::maintenance::reindex(options, lang, out, err);
      }
      const cli::StatsOptions options{.query = std::move(query), .days = days};
      return workflows::maintenance::stats(options, lang, out, err);
    };
    t.shortcut = shortcut::expand;
    return t;
  }();
  return table;
}

}  // namespace quarlo::command
