// The entry points of the workflows that the dispatcher runs (and of the
// shortcut expansion that the entry runs before parsing). Each returns
// true (the command did its job), false (it stopped after printing its own
// message) or an error. Every entry is set; the dispatcher treats an empty
// one as a wiring fault (an error).
//
// To wire a workflow, set its entry in workflows.cpp (workflow_table).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/options.hpp"
#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/text/lang.hpp"

namespace quarlo::command {

struct WorkflowTable {
  // Providers table: (language, output).
  std::function<Result<bool>(Lang lang, io::Sink& out)> providers;
  // Configuration view or edit: ("view" or "edit", language, output);
  // reads answers from standard input.
  std::function<Result<bool>(std::string_view action, Lang lang, io::Sink& out)> config;
  // Statistics: (options, language, output, warnings).
  std::function<Result<bool>(cli::StatsOptions options, Lang lang, io::Sink& out, io::Sink& err)>
      stats;
  // Index rebuild: (options, language, output, warnings).
  std::function<Result<bool>(cli::ReindexOptions options, Lang lang, io::Sink& out, io::Sink& err)>
      reindex;
  // Collect: (options, language, output, warnings and progress).
  std::function<Result<bool>(cli::CollectOptions options, Lang lang, io::Sink& out, io::Sink& err)>
      collect;
  // List and search: (options, language, output, warnings).
  std::function<Result<bool>(cli::ListOptions options, Lang lang, io::Sink& out, io::Sink& err)>
      list;
  // Interactive export: (options, language, output, warnings); reads
  // answers from standard input.
  std::function<Result<bool>(cli::InteractiveOptions options, Lang lang, io::Sink& out,
                             io::Sink& err)>
      interactive;
  // Show or export one session: (options, language, output, warnings).
  std::function<Result<bool>(cli::UriOptions options, Lang lang, io::Sink& out, io::Sink& err)> uri;
  // Shortcut presets, run by the entry before parsing: (the whole argument
  // list, language) to the expanded list, or an error whose text is the
  // complete message in that language.
  std::function<Result<std::vector<std::string>>(std::vector<std::string> args, Lang lang)>
      shortcut;
};

// The workflows of this build.
const WorkflowTable& workflow_table();

}  // namespace quarlo::command
