// Program entry: turns the command line into one workflow and its exit status.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/args.hpp"
#include "app/cli/language.hpp"
#include "app/command/dispatch.hpp"
#include "app/command/normalize.hpp"
#include "app/command/workflows.hpp"
#include "core/error/thrown.hpp"
#include "core/io/sink.hpp"
#include "core/output/diagnostic.hpp"
#include "core/source_json/reader.hpp"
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

// Leaves none of the standard descriptors free: a closed one gets /dev/null
// opened the other way round (write-only for input, read-only for the
// outputs), so it still fails as a closed descriptor does, and no file the
// program opens can take its number and receive its output.
void hold_standard_descriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

// The line that names a failed allocation when not even the diagnostic can
// be made.
constexpr std::string_view kOutOfMemory =
    "Command aborted with an unexpected error: MemoryError: out of memory\n";

// The new-handler while the JSON reader is set up, whose library cannot let
// an exception pass: it names the failure and ends the program with status 1
// before anything else has been done.
[[noreturn]] void out_of_memory_at_start() {
  [[maybe_unused]] const auto written =
      ::write(STDERR_FILENO, kOutOfMemory.data(), kOutOfMemory.size());
  ::_exit(1);
}

// The error for an exception that escaped: the out-of-memory failure for a
// failed allocation, else its message without a kind.
ErrorPtr from_exception(const std::exception_ptr& caught) noexcept {
  return quarlo::error_of(caught, "", "unknown error");
}

// Shows an exception that escaped the dispatcher and its report on standard
// error as the unexpected-error diagnostic in English. When that cannot be
// made either (the message catalog itself cannot be read for want of memory),
// a fixed English line names the failure instead.
void report_escaped(std::exception_ptr caught) noexcept {
  const ErrorPtr error = from_exception(caught);
  FdSink standard_error(STDERR_FILENO);
  try {
    (void)standard_error.write(quarlo::Diagnostic::unexpected(*error, Lang::en).render(Lang::en));
  } catch (...) {
    try {
      (void)standard_error.write(kOutOfMemory);
    } catch (...) {
      // Not even the failure of that write could be made: nothing is left to say.
    }
  }
}

// Writes `text` on standard output, or on standard error when `to_error` is
// set or standard output cannot take it (it failed before or fails now), so
// what the user must be told is not lost with standard output. Write failures
// on standard error are ignored.
void say(std::string_view text, bool to_error, FdSink& out) {
  if (!to_error && out.write(text) && out.flush()) return;
  (void)FdSink(STDERR_FILENO).write(text);
}

// Shows an error nobody handled as the unexpected-error diagnostic (see say)
// and returns status 1.
int report_unexpected(const quarlo::Error& error, Lang lang, bool emit_prompt, FdSink& out) {
  say(quarlo::Diagnostic::unexpected(error, lang).render(lang), emit_prompt, out);
  return 1;
}

// Prints the parser's help, version or usage error and returns its status.
// Help and version go to standard output: a closed pipe there ends quietly,
// another failure is shown as the unexpected-error diagnostic on standard
// error (status 1). A usage error goes to standard error, whose failure
// changes nothing.
int print_usage(const quarlo::cli::ParseError& usage, Lang lang, FdSink& out) {
  if (!usage.is_display()) {
    (void)FdSink(STDERR_FILENO).write(usage.rendered());
    return usage.exit_status();
  }
  auto printed = out.write(usage.rendered());
  if (printed) printed = out.flush();
  if (printed || quarlo::io::is_broken_pipe(*printed.error())) return usage.exit_status();
  return report_unexpected(*printed.error(), lang, false, out);
}

// Turns the dispatcher's outcome into the exit status: 0 for a success whose
// output all reached standard output, else 1, or a usage error's own status.
// A closed pipe on standard output ends quietly (0 after a success); any
// other failure is shown, on standard error when standard output failed.
// Standard error is not looked at: diagnostics lost there change nothing.
int finish(Result<bool> outcome, FdSink& out, Lang lang, bool emit_prompt) {
  if (outcome) {
    auto flushed = out.flush();
    if (flushed) return *outcome ? 0 : 1;
    // A workflow that stopped after its own message ends with status 1
    // whether or not that message could be written.
    if (quarlo::io::is_broken_pipe(*flushed.error())) return *outcome ? 0 : 1;
    return report_unexpected(*flushed.error(), lang, emit_prompt, out);
  }
  const ErrorPtr& error = outcome.error();
  if (const auto* usage = quarlo::find_error<quarlo::cli::ParseError>(error.get())) {
    return print_usage(*usage, lang, out);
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
  FdSink out(STDOUT_FILENO, FdSink::kBufferSize);
  auto expanded = quarlo::command::workflow_table().shortcut(std::move(first), pre_expansion_lang);
  if (!expanded) {
    say(expanded.error()->text() + "\n", early_emit, out);
    return 1;
  }
  const Lang pre_parse_lang = quarlo::cli::detect_language(*expanded);
  auto second = quarlo::command::normalize_args(*expanded);
  auto parsed = quarlo::cli::parse_args(quarlo::cli::build_command(pre_parse_lang), second);
  if (!parsed) {
    const auto* usage = quarlo::find_error<quarlo::cli::ParseError>(parsed.error().get());
    if (usage == nullptr) return 2;
    return print_usage(*usage, pre_parse_lang, out);
  }
  const Lang lang = parsed->lang ? quarlo::cli::language_named(*parsed->lang) : pre_parse_lang;
  const bool emit_prompt = parsed->emit_prompt;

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
  const std::new_handler previous = std::set_new_handler(out_of_memory_at_start);
  quarlo::source_json::prepare_reader();
  std::set_new_handler(previous);
  std::signal(SIGPIPE, SIG_IGN);
  hold_standard_descriptors();
  try {
    return run(std::vector<std::string>(argv, argv + argc));
  } catch (...) {
    // Only reachable before the dispatcher runs or while reporting.
    report_escaped(std::current_exception());
    return 1;
  }
}
