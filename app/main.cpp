// Program entry: turns the command line into one workflow and its exit status.
#include <unistd.h>

#include <csignal>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "app/cli/args.hpp"
#include "app/cli/language.hpp"
#include "app/command/dispatch.hpp"
#include "app/command/normalize.hpp"
#include "app/command/workflows.hpp"
#include "core/io/sink.hpp"
#include "core/output/diagnostic.hpp"
#include "core/text/lang.hpp"

namespace {

using quarlo::ErrorPtr;
using quarlo::Lang;
using quarlo::Result;
using quarlo::io::FdSink;

bool contains(const std::vector<std::string>& args, std::string_view word) {
  for (const auto& arg : args) {
    if (arg == word) return true;
  }
  return false;
}

// The error for an exception that escaped: its message, without a kind.
ErrorPtr from_exception(std::exception_ptr caught) {
  try {
    std::rethrow_exception(caught);
  } catch (const std::bad_alloc&) {
    return quarlo::make_error("out of memory", "MemoryError");
  } catch (const std::exception& e) {
    return quarlo::make_error(e.what());
  } catch (...) {
    return quarlo::make_error("unknown error");
  }
}

// Shows an error nobody handled as the unexpected-error diagnostic and
// returns status 1; write failures are ignored. Standard output that failed
// already (it keeps its failure) gets one more unbuffered try.
int report_unexpected(const quarlo::Error& error, Lang lang, bool emit_prompt, FdSink& out) {
  std::string text = quarlo::Diagnostic::unexpected(error, lang).render(lang);
  if (emit_prompt || !out.status()) {
    (void)FdSink(emit_prompt ? STDERR_FILENO : STDOUT_FILENO).write(text);
    return 1;
  }
  if (out.write(text)) (void)out.flush();
  return 1;
}

// Turns the dispatcher's outcome into the exit status.
int finish(Result<bool> outcome, FdSink& out, Lang lang, bool emit_prompt) {
  if (outcome) {
    auto flushed = out.flush();
    // A workflow that stopped after its own message ends with status 1
    // whether or not that message could be written.
    if (flushed || !*outcome) return *outcome ? 0 : 1;
    outcome = std::unexpected(flushed.error());
  }
  const ErrorPtr& error = outcome.error();
  if (const auto* usage = quarlo::find_error<quarlo::cli::ParseError>(error.get())) {
    usage->print();
    return usage->exit_status();
  }
  if (quarlo::io::is_broken_pipe(*error)) return 0;
  return report_unexpected(*error, lang, emit_prompt, out);
}

int run(std::vector<std::string> raw) {
  auto first = quarlo::command::normalize_args(raw);
  const bool early_emit = contains(first, "--emit-prompt");
  const Lang pre_expansion_lang = quarlo::cli::detect_language(first);
  // A --shortcut preset is replaced by its command line; a failure is printed
  // with one line feed (on standard error when --emit-prompt was typed) and
  // ends the program with status 1.
  auto expanded = quarlo::command::workflow_table().shortcut(std::move(first), pre_expansion_lang);
  if (!expanded) {
    (void)FdSink(early_emit ? STDERR_FILENO : STDOUT_FILENO).line(expanded.error()->text());
    return 1;
  }
  const Lang pre_parse_lang = quarlo::cli::detect_language(*expanded);
  auto second = quarlo::command::normalize_args(*expanded);
  auto parsed = quarlo::cli::parse_args(quarlo::cli::build_command(pre_parse_lang), second);
  if (!parsed) {
    const auto* usage = quarlo::find_error<quarlo::cli::ParseError>(parsed.error().get());
    if (usage == nullptr) return 2;
    usage->print();
    return usage->exit_status();
  }
  const Lang lang = parsed->lang ? quarlo::cli::language_named(*parsed->lang) : pre_parse_lang;
  const bool emit_prompt = parsed->emit_prompt;

  FdSink out(STDOUT_FILENO, FdSink::kBufferSize);
  Result<bool> outcome;
  try {
    outcome =
        quarlo::command::dispatch(std::move(*parsed), out, quarlo::command::process_context());
  } catch (...) {
    outcome = std::unexpected(from_exception(std::current_exception()));
  }
  return finish(std::move(outcome), out, lang, emit_prompt);
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> raw(argv, argv + argc);
  try {
    return run(std::move(raw));
  } catch (...) {
    // Only reachable before the dispatcher runs or while reporting.
    auto error = from_exception(std::current_exception());
    FdSink standard_error(STDERR_FILENO);
    (void)standard_error.write(quarlo::Diagnostic::unexpected(*error, Lang::en).render(Lang::en));
    return 1;
  }
}
