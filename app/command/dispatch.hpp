// The step between the parsed command line and one workflow run: language,
// mode choice, conflict checks and warnings, --days and --format checks,
// the query, and the option record of the chosen workflow.
#pragma once

#include <functional>
#include <string_view>

#include "app/cli/args.hpp"
#include "app/cli/language.hpp"
#include "app/command/workflows.hpp"
#include "core/error/error.hpp"
#include "core/io/sink.hpp"
#include "core/session/calendar.hpp"
#include "core/text/lang.hpp"

namespace quarlo::command {

// What dispatch reaches outside its arguments; tests swap every piece.
struct DispatchContext {
  const WorkflowTable* workflows = nullptr;
  io::Sink* err = nullptr;  // standard error: a sink whose failures change nothing
  cli::EnvLookup env = cli::process_env;
  calendar::Today today = calendar::local_today;
  // Writes the help text straight to standard output, past the buffer.
  std::function<Status(std::string_view)> print_help;
};

// The context of the running program: the workflows of this build, standard
// error as an io::BestEffortSink (a diagnostic it cannot write is dropped),
// the process environment and clock, help on standard output.
DispatchContext process_context();

// Runs the one workflow that `args` asks for and returns its result
// unchanged: true, false (the command stopped after its own message), or an
// error: a cli::ParseError usage error (invalid --days; invalid --format in
// list or session-URI mode), any error of a workflow or of the format
// parser. When the workflow succeeded (true), a write that failed on `out`
// (it keeps its first failure) replaces the result; a false or an error
// stays. The context's standard error is never looked at: a diagnostic that
// could not be written changes no outcome. Buffered output is not flushed
// here.
Result<bool> dispatch(cli::Args args, io::Sink& out, const DispatchContext& context);

// The usage error for an invalid --format list in list mode
// ("invalid format list: <text>", from the catalog).
ErrorPtr format_invalid_error(Lang lang, std::string_view format);

// The usage error for an invalid --format list in session-URI mode
// ("Invalid format list: " and the terminal-safe text).
ErrorPtr format_list_error(std::string_view format, Lang lang);

}  // namespace quarlo::command
