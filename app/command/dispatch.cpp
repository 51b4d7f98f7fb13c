/*
 * Turns parsed arguments into one workflow call. The first requested mode decides; conflicting
 * options stop the run, ignored ones only cause a warning, and then the query is built and handed
 * over with the other options to the workflow found in the context's table. A result is true for
 * success, false when a message has already been printed, and an error when the caller still has
 * to deal with it. Option values and the query are moved out on the way, so a Dispatch object
 * serves a single run.
 */
#include "app/command/dispatch.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

#include "app/command/modes.hpp"
#include "core/output/diagnostic.hpp"
#include "core/output/i18n.hpp"
#include "core/output/safe_text.hpp"

namespace quarlo::command {
namespace {

constexpr std::string_view kBin = "quarlo";

ErrorPtr value_validation_error(Lang lang, std::string message) {
  return cli::usage_error(cli::build_command(lang), kBin, cli::ErrorKind::value_validation,
                          std::move(message));
}

// The largest valid look-back: the days from 0001-01-01 to today.
std::int64_t max_days(const CivilDate& today) {
  // For a today of 0001-01-11 this gives 10, and going back 10 days lands on 0001-01-01.
  return calendar::day_number(today) - calendar::day_number({1, 1, 1});
}

// Lists the requested modes that lose to the chosen one. Entries without a label are left out, and
// an empty result tells run to print no warning.
std::string joined_labels(const std::vector<ModeRequest>& modes, RunMode chosen) {
  std::string labels;
  for (const auto& entry : modes) {
    if (entry.mode == chosen || entry.label.empty()) continue;
    if (!labels.empty()) labels += ", ";
    labels += entry.label;
  }
  return labels;
}

// One dispatch run: the parsed values, the language and the two streams.
class Dispatch {
 public:
  // Later initialisers read args_, not the parameter, which has been moved from by then. The
  // context is kept by reference and its err pointer is dereferenced here, so it must be set and
  // must outlive the run.
  Dispatch(cli::Args args, io::Sink& out, const DispatchContext& context)
      : args_(std::move(args)),
        out_(out),
        err_(*context.err),
        context_(context),
        lang_(args_.lang ? cli::language_named(*args_.lang)
                         : cli::locale_language_literal(context.env)),
        messages_(args_.emit_prompt ? err_ : out_) {}

  Result<bool> run();

 private:
  Result<bool> stop_with(io::Sink& stream, Msg key) {
    stream.line(output::i18n::t(key, lang_));
    return false;
  }
  // Every mode has its workflow; an empty entry is a wiring fault of the
  // program, reported as an error rather than as a message of its own.
  Result<bool> unavailable() { return fail("no workflow is wired for this mode"); }
  // Prints the diagnostic and returns false, not an error, so that the same problem is not
  // reported a second time.
  Result<bool> query_failure(std::string detail, std::optional<std::string> uri, bool combination) {
    auto text = Diagnostic::query_error(std::move(detail), std::move(uri), combination, lang_)
                    .render(lang_);
    messages_.write(text);
    return false;
  }
  // Builds the query of the chosen mode into query_; false when a query
  // diagnostic was printed instead.
  Result<bool> build_query(RunMode mode);
  Result<bool> run_list();
  Result<bool> run_help();
  Result<bool> run_interactive();
  Result<bool> run_session_uri();

  cli::Args args_;
  io::Sink& out_;
  io::Sink& err_;
  const DispatchContext& context_;
  Lang lang_;
  // Where refusals and warnings go: err_ when a prompt is to be emitted, so they do not mix with
  // it on out_, and out_ otherwise. Declared after both streams and args_ because its initialiser
  // reads them.
  io::Sink& messages_;
  std::optional<Query> query_;
};

Result<bool> Dispatch::run() {
  const auto modes = requested_modes(args_);
  // Relies on requested_modes returning at least one entry, as front() of an empty list is
  // undefined.
  const RunMode mode = modes.front().mode;
  const WorkflowTable& workflows = *context_.workflows;
  const bool agents_uri = args_.uri && is_agents_uri(*args_.uri);

  if (args_.emit_prompt && mode != RunMode::collect)
    return stop_with(err_, Msg::EMIT_PROMPT_REQUIRES_COLLECT);
  if (args_.emit_prompt && args_.dry_run) return stop_with(err_, Msg::COLLECT_ACTION_CONFLICT);
  // An agents URI is accepted with collect because build_query turns it into a query; any other
  // URI names something collect cannot combine with.
  if (mode == RunMode::collect && (args_.list || args_.interactive || (args_.uri && !agents_uri))) {
    return stop_with(messages_, Msg::COLLECT_MODE_CONFLICT);
  }
  // If a format is given too, this check steps aside and run_session_uri reports the clash of head
  // and format instead.
  if (mode == RunMode::session_uri && args_.head && args_.summary && !args_.format) {
    return stop_with(messages_, Msg::URI_HEAD_WITH_SUMMARY_ERROR);
  }
  // These options only have an effect on a session URI, so elsewhere they are mentioned and the
  // run goes on. Providers mode gets no such notice.
  if (mode != RunMode::providers && mode != RunMode::session_uri) {
    if (args_.summary) messages_.line(output::i18n::t(Msg::SUMMARY_IGNORED_NON_URI_WARNING, lang_));
    if (args_.head) messages_.line(output::i18n::t(Msg::HEAD_IGNORED_NON_URI_WARNING, lang_));
  }
  if (auto ignored = joined_labels(requested_modes(args_), mode); !ignored.empty()) {
    messages_.line(output::i18n::terminal(Msg::CLI_MODE_OPTIONS_IGNORED_WARNING, lang_,
                                          {{"options", ignored}}));
  }
  // No workflow starts once its output is broken; standard error may be.
  if (auto written = out_.status(); !written) return fail(written.error());

  // Providers and config leave before the day check and the query are reached, so a bad value in
  // either of those options does not stop them.
  if (mode == RunMode::providers) {
    if (!workflows.providers) return unavailable();
    return workflows.providers(lang_, out_);
  }
  if (mode == RunMode::config) {
    if (!workflows.config) return unavailable();
    return workflows.config(*args_.config, lang_, out_);
  }

  // Covers the modes that pass the day count on to their workflow; help and session URIs ignore
  // it, even when it is out of range.
  const bool checks_days = mode == RunMode::collect || mode == RunMode::stats ||
                           mode == RunMode::reindex || mode == RunMode::list ||
                           mode == RunMode::interactive;
  // Both ends are allowed: 1 passes and 0 does not, and the upper end is the count that reaches
  // back to 0001-01-01.
  if (checks_days && args_.days && (*args_.days < 1 || *args_.days > max_days(context_.today()))) {
    return fail(value_validation_error(
        lang_, output::i18n::t(Msg::CLI_DAYS_INVALID, lang_, {{"value", *args_.days}})));
  }

  auto built = build_query(mode);
  // Passes on an error as well as a false, whose diagnostic is already printed.
  if (!built || !*built) return built;

  // The default is a week. Collect does not use this value but gets the optional itself, so it can
  // tell a given count from none.
  const std::int64_t days = args_.days.value_or(7);
  switch (mode) {
    case RunMode::stats: {
      if (!workflows.stats) return unavailable();
      cli::StatsOptions options{.query = std::move(query_), .days = days};
      return workflows.stats(std::move(options), lang_, out_, err_);
    }
    case RunMode::reindex: {
      if (!workflows.reindex) return unavailable();
      cli::ReindexOptions options{.days = days};
      return workflows.reindex(std::move(options), lang_, out_, err_);
    }
    case RunMode::collect: {
      if (!workflows.collect) return unavailable();
      // Emitting a prompt together with a dry run was refused at the top of run, so the order of
      // the two tests below never has to settle a conflict.
      cli::CollectOptions options{
          .days = args_.days,
          .query = std::move(query_),
          .since = std::move(args_.since),
          .until = std::move(args_.until),
          .save = std::move(args_.save),
          .mode = args_.collect_mode,
          .action = args_.emit_prompt ? cli::CollectAction::emit_prompt
                    : args_.dry_run   ? cli::CollectAction::dry_run
                                      : cli::CollectAction::run,
      };
      return workflows.collect(std::move(options), lang_, out_, err_);
    }
    case RunMode::list:
      return run_list();
    case RunMode::help:
      return run_help();
    case RunMode::interactive:
      return run_interactive();
    case RunMode::session_uri:
      return run_session_uri();
    // Both modes returned earlier; they are listed so that the switch covers them without a
    // default label.
    case RunMode::providers:
    case RunMode::config:
      break;
  }
  return unavailable();
}

// Takes the query from an agents URI or from the query text, never from both. True with query_
// still empty means that no query applies, which the workflows receive as an empty optional.
Result<bool> Dispatch::build_query(RunMode mode) {
  const bool agents_uri = args_.uri && is_agents_uri(*args_.uri);
  const bool uri_modes =
      mode == RunMode::collect || mode == RunMode::list || mode == RunMode::interactive;
  if (uri_modes && agents_uri) {
    if (args_.query) {
      return query_failure(output::i18n::t(Msg::DIAG_QUERY_URI_WITH_Q_DETAIL, lang_), *args_.uri,
                           true);
    }
    auto parsed = Query::from_uri(*args_.uri, lang_);
    if (!parsed) return query_failure(parsed.error()->text(), *args_.uri, false);
    query_ = std::move(*parsed);
    return true;
  }
  // Reindex and session URIs do not use a query, so its text is not even parsed and a malformed
  // one causes no error there.
  if (mode == RunMode::reindex || mode == RunMode::session_uri || !args_.query) return true;
  // For stats an empty text counts as no query; the other modes hand it to the parser.
  if (mode == RunMode::stats && args_.query->empty()) return true;
  auto parsed = Query::parse(*args_.query, lang_);
  if (!parsed) return query_failure(parsed.error()->text(), std::nullopt, false);
  query_ = std::move(*parsed);
  return true;
}

Result<bool> Dispatch::run_list() {
  // A non-empty search text replaces the keyword of a query built earlier but keeps the rest of
  // that query. Without one it starts from a default query.
  if (args_.search && !args_.search->empty()) {
    if (!query_) query_ = Query{};
    query_->keyword = *args_.search;
    query_->full_text = true;
  }
  // The format is parsed only to refuse a bad value; the list workflow is told merely whether one
  // was given.
  if (args_.format && !output::formats::parse(*args_.format)) {
    return fail(format_invalid_error(lang_, *args_.format));
  }
  const auto& list = context_.workflows->list;
  if (!list) return unavailable();
  cli::ListOptions options{
      .query = std::move(query_),
      .days = args_.days.value_or(7),
      .show_metadata_summary = !args_.no_metadata_summary,
      .format_given = args_.format.has_value(),
      .output_given = args_.output.has_value(),
  };
  return list(std::move(options), lang_, out_, err_);
}

Result<bool> Dispatch::run_help() {
  std::string help = cli::render_help(cli::build_command(lang_), kBin);
  // The help text goes through the context's own printer, while the newline after it goes to out_.
  // A failed write of the newline is noticed only by the status check in dispatch.
  if (auto printed = context_.print_help(help); !printed) return fail(printed.error());
  out_.write("\n");
  return true;
}

Result<bool> Dispatch::run_interactive() {
  auto formats = output::formats::parse(args_.format.value_or("json"));
  if (!formats) return fail(formats.error());
  // One print entry is enough to refuse the whole list, even beside other formats.
  if (std::ranges::find(*formats, OutputFormat::print) != formats->end()) {
    out_.write(Diagnostic::interactive_print(lang_).render(lang_));
    return false;
  }
  const auto& interactive = context_.workflows->interactive;
  if (!interactive) return unavailable();
  cli::InteractiveOptions options{
      .query = std::move(query_),
      .formats = std::move(*formats),
      .output = std::move(args_.output),
      .days = args_.days.value_or(7),
      .show_metadata_summary = !args_.no_metadata_summary,
  };
  return interactive(std::move(options), lang_, out_, err_);
}

Result<bool> Dispatch::run_session_uri() {
  if (args_.head && args_.format) {
    const std::string text = output::i18n::t(Msg::URI_HEAD_WITH_FORMAT_ERROR, lang_);
    out_.line(text);
    return false;
  }
  std::vector<OutputFormat> formats;
  // With head no format is parsed and the workflow receives an empty list.
  if (!args_.head) {
    auto parsed = output::formats::parse(args_.format.value_or("print"));
    // Reads the format unchecked, which holds as long as the default "print" parses: then only a
    // given format can fail.
    if (!parsed) return fail(format_list_error(*args_.format, lang_));
    formats = std::move(*parsed);
  }
  const auto& uri = context_.workflows->uri;
  if (!uri) return unavailable();
  cli::UriOptions options{
      .uri = std::move(*args_.uri),
      .formats = std::move(formats),
      .output = std::move(args_.output),
      .head = args_.head,
      .summary = args_.summary,
  };
  return uri(std::move(options), lang_, out_, err_);
}

}  // namespace

DispatchContext process_context() {
  // Both sinks are static because the returned context keeps a pointer to the second, which in
  // turn is built on the first.
  static io::FdSink standard_error_stream(STDERR_FILENO);
  static io::BestEffortSink standard_error(standard_error_stream);
  DispatchContext context;
  context.workflows = &workflow_table();
  context.err = &standard_error;
  // Writes straight to the standard output descriptor and returns the result, so run_help sees a
  // failure at once.
  context.print_help = [](std::string_view text) { return io::FdSink(STDOUT_FILENO).write(text); };
  return context;
}

Result<bool> dispatch(cli::Args args, io::Sink& out, const DispatchContext& context) {
  auto outcome = Dispatch(std::move(args), out, context).run();
  // A workflow's own failure (its message printed, or an error) stays the
  // outcome: a stream that failed meanwhile adds nothing to it.
  if (!outcome || !*outcome) return outcome;
  // Workflows write freely and standard output keeps its first failure: a
  // failed write turns a success into that failure. Standard error is not
  // looked at: what it could not take changes nothing.
  if (auto written = out.status(); !written) return fail(written.error());
  return outcome;
}

// The value comes from the command line, so it passes through safe_inline before it is put into
// the message.
ErrorPtr format_invalid_error(Lang lang, std::string_view format) {
  return value_validation_error(lang,
                                output::i18n::t(Msg::CLI_FORMAT_INVALID, lang,
                                                {{"value", output::render::safe_inline(format)}}));
}

// Unlike format_invalid_error, this takes its wording from a fixed pair of prefixes and not from
// the message table.
ErrorPtr format_list_error(std::string_view format, Lang lang) {
  static constexpr TextPair kPrefix{"Invalid format list: ", "无效的格式列表: "};
  return value_validation_error(lang,
                                std::string(kPrefix.in(lang)) + output::render::safe_line(format));
}

}  // namespace quarlo::command
