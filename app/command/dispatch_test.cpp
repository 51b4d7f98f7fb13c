/*
 * Runs dispatch() against a fixture that keeps every outside piece in memory: workflows are
 * lambdas that note their name and options in one shared Recorder, and the sinks, environment,
 * date and help printer belong to the fixture too. A test fills a cli::Args, passes it through
 * run() or dispatch(), then checks the result, the recorder and the sink texts. State carries over
 * between runs inside one test, so a test that needs a fresh start resets rec_, clears err_ or
 * passes its own sink.
 */
#include "app/command/dispatch.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/closed_sink.hpp"

namespace quarlo::command {
namespace {

using ::testing::HasSubstr;

// Records which workflow ran and with what.
struct Recorder {
  // Empty means that no workflow started. It keeps the name of the last one that ran, so a test
  // must reset the recorder before it can prove that a later run started nothing.
  std::string ran;
  // Written by the providers, stats, reindex and list lambdas; the others leave the earlier value
  // in place.
  Lang lang = Lang::en;
  // An option record is filled when its workflow runs and survives later runs of other modes, so
  // `ran` tells which record is current.
  std::optional<cli::StatsOptions> stats;
  std::optional<cli::ReindexOptions> reindex;
  std::optional<cli::CollectOptions> collect;
  std::optional<cli::ListOptions> list;
  std::optional<cli::UriOptions> uri;
  std::optional<cli::InteractiveOptions> interactive;
};

// The lambdas capture `this` and the context points at members, so even a copy of context_ still
// reaches this fixture's table, sinks and recorder.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    table_.providers = [this](Lang lang, io::Sink&) -> Result<bool> {
      rec_.ran = "providers";
      rec_.lang = lang;
      return true;
    };
    table_.config = [this](std::string_view action, Lang, io::Sink&) -> Result<bool> {
      rec_.ran = "config:" + std::string(action);
      return true;
    };
    table_.stats = [this](cli::StatsOptions o, Lang lang, io::Sink&, io::Sink&) -> Result<bool> {
      rec_.ran = "stats";
      rec_.stats = std::move(o);
      rec_.lang = lang;
      return true;
    };
    table_.reindex = [this](cli::ReindexOptions o, Lang lang, io::Sink&,
                            io::Sink&) -> Result<bool> {
      rec_.ran = "reindex";
      rec_.reindex = std::move(o);
      rec_.lang = lang;
      return true;
    };
    table_.collect = [this](cli::CollectOptions o, Lang, io::Sink&, io::Sink&) -> Result<bool> {
      rec_.ran = "collect";
      rec_.collect = std::move(o);
      return true;
    };
    table_.list = [this](cli::ListOptions o, Lang lang, io::Sink&, io::Sink&) -> Result<bool> {
      rec_.ran = "list";
      rec_.list = std::move(o);
      rec_.lang = lang;
      return true;
    };
    table_.interactive = [this](cli::InteractiveOptions o, Lang, io::Sink&,
                                io::Sink&) -> Result<bool> {
      rec_.ran = "interactive";
      rec_.interactive = std::move(o);
      return true;
    };
    // Returns false where the other lambdas return true, so session-URI tests expect a false
    // result from a workflow that did run.
    table_.uri = [this](cli::UriOptions o, Lang, io::Sink&, io::Sink&) -> Result<bool> {
      rec_.ran = "uri";
      rec_.uri = std::move(o);
      return false;
    };
    // Held by pointer: a test may replace an entry of table_ after construction and the next
    // dispatch uses the new one.
    context_.workflows = &table_;
    context_.err = &err_;
    // Looks only in env_, so the language variables of the machine that runs the tests cannot
    // change a result.
    context_.env = [this](const char* name) -> std::optional<std::string> {
      auto found = env_.find(name);
      if (found == env_.end()) return std::nullopt;
      return found->second;
    };
    // A fixed date keeps the upper bound of --days constant; DaysRange depends on it.
    context_.today = [] { return CivilDate{2026, 3, 1}; };
    // Help is gathered apart from out_, which lets a test tell help text from buffered output.
    context_.print_help = [this](std::string_view text) -> Status {
      help_ += text;
      return {};
    };
  }

  // Writes to the shared out_, so texts of successive runs add up; exact checks on a later run
  // need a separate sink.
  Result<bool> run(cli::Args args) { return dispatch(std::move(args), out_, context_); }

  WorkflowTable table_;
  DispatchContext context_;
  io::StringSink out_;
  io::StringSink err_;
  std::string help_;
  std::map<std::string, std::string> env_;
  Recorder rec_;
};

// Starts from default arguments, so a test names just the options that matter to it.
cli::Args args_with(std::function<void(cli::Args&)> fill) {
  cli::Args args;
  fill(args);
  return args;
}

// Null for a success and also for an error that holds no ParseError. A test that expects null
// because of the error's kind must assert the failure separately.
const cli::ParseError* usage_of(const Result<bool>& result) {
  if (result) return nullptr;
  return find_error<cli::ParseError>(result.error().get());
}

TEST_F(DispatchTest, NothingRequestedPrintsHelp) {
  auto result = run({});
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result);
  EXPECT_THAT(help_, HasSubstr("Usage: quarlo [OPTIONS] [URI]"));
  EXPECT_EQ(out_.text(), "\n");
  EXPECT_EQ(rec_.ran, "");
}

// The warning lists the losers in the row order of requested_modes: with providers first, collect
// comes before list. The winner is not named.
TEST_F(DispatchTest, PriorityAndIgnoredModes) {
  auto result = run(args_with([](auto& a) {
    a.providers = true;
    a.collect = true;
    a.list = true;
  }));
  EXPECT_TRUE(*result);
  EXPECT_EQ(rec_.ran, "providers");
  EXPECT_EQ(out_.text(), "⚠️  Ignored lower-priority mode options: --collect, --list\n");
}

// --search and --list are two requests for the same RunMode::list, so neither is reported as
// ignored. The search text becomes the keyword in place of the query's own word "fix", while the
// provider:codex filter is kept.
TEST_F(DispatchTest, SearchWithListIsOneMode) {
  auto result = run(args_with([](auto& a) {
    a.search = "login bug";
    a.list = true;
    a.query = "provider:codex fix";
  }));
  EXPECT_TRUE(*result);
  EXPECT_EQ(rec_.ran, "list");
  EXPECT_EQ(out_.text(), "");
  ASSERT_TRUE(rec_.list->query);
  EXPECT_EQ(rec_.list->query->keyword, "login bug");
  EXPECT_TRUE(rec_.list->query->full_text);
  EXPECT_EQ(rec_.list->query->providers, (std::set<std::string>{"codex"}));
  EXPECT_EQ(rec_.list->days, 7);
  EXPECT_TRUE(rec_.list->show_metadata_summary);
}

// --days alone yields the implicit list entry. With --stats the modes are stats, then that list
// entry with its empty label, so stats receives the days and no ignored-options warning appears.
TEST_F(DispatchTest, DaysAloneLists) {
  run(args_with([](auto& a) { a.days = 3; }));
  EXPECT_EQ(rec_.ran, "list");
  EXPECT_EQ(rec_.list->days, 3);
  EXPECT_FALSE(rec_.list->query);
  run(args_with([](auto& a) {
    a.stats = true;
    a.days = 2;
  }));
  EXPECT_EQ(rec_.ran, "stats");
  EXPECT_EQ(rec_.stats->days, 2);
  EXPECT_EQ(out_.text(), "");
}

TEST_F(DispatchTest, AgentsUriQueries) {
  run(args_with([](auto& a) {
    a.uri = "agents:///w/p?q=fix";
    a.interactive = true;
  }));
  EXPECT_EQ(rec_.ran, "interactive");
  EXPECT_EQ(rec_.interactive->query->keyword, "fix");
  EXPECT_EQ(rec_.interactive->formats, std::vector<OutputFormat>{OutputFormat::json});
  EXPECT_EQ(rec_.interactive->days, 7);
  EXPECT_EQ(out_.text(), "⚠️  Ignored lower-priority mode options: agents:// query URI\n");

  rec_ = {};
  io::StringSink fresh;
  auto combined = dispatch(args_with([](auto& a) {
                             a.uri = "agents:///w/p";
                             a.query = "";
                           }),
                           fresh, context_);
  EXPECT_FALSE(*combined);
  EXPECT_EQ(rec_.ran, "");
  EXPECT_THAT(fresh.text(), HasSubstr("Invalid query argument combination."));
  EXPECT_THAT(fresh.text(), HasSubstr("an agents:// query cannot be combined with -q/--query"));

  // The unknown fields are expected in sorted order, alpha before zeta, although the URI has them
  // the other way round.
  io::StringSink bad;
  auto failed =
      dispatch(args_with([](auto& a) { a.uri = "agents:///p?zeta=1&alpha=2"; }), bad, context_);
  EXPECT_FALSE(*failed);
  EXPECT_THAT(bad.text(), HasSubstr("Invalid agents:// query."));
  EXPECT_THAT(bad.text(), HasSubstr("unknown query field: alpha, zeta"));
}

TEST_F(DispatchTest, CollectRules) {
  run(args_with([](auto& a) {
    a.collect = true;
    a.uri = "agents:///w/p?limit=2";
    a.search = "x";
    a.days = 4;
    a.since = "2026-01-01";
    a.collect_mode = cli::CollectMode::insight;
    a.dry_run = true;
  }));
  EXPECT_EQ(rec_.ran, "collect");
  ASSERT_TRUE(rec_.collect);
  EXPECT_EQ(rec_.collect->query->limit, 2u);
  EXPECT_EQ(rec_.collect->days, 4);
  EXPECT_EQ(rec_.collect->since, "2026-01-01");
  EXPECT_EQ(rec_.collect->mode, cli::CollectMode::insight);
  EXPECT_EQ(rec_.collect->action, cli::CollectAction::dry_run);
  EXPECT_EQ(out_.text(), "⚠️  Ignored lower-priority mode options: --search\n");

  rec_ = {};
  io::StringSink conflict;
  auto refused = dispatch(args_with([](auto& a) {
                            a.collect = true;
                            a.uri = "codex://abc";
                          }),
                          conflict, context_);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(conflict.text(), "❌ --collect cannot be used with URI/--interactive/--list.\n");
  EXPECT_EQ(rec_.ran, "");
}

// With --emit-prompt, refusals and warnings go to err_ and the output sink stays empty.
TEST_F(DispatchTest, EmitPromptMessagesGoToStandardError) {
  auto alone = run(args_with([](auto& a) {
    a.emit_prompt = true;
    a.list = true;
  }));
  EXPECT_FALSE(*alone);
  EXPECT_EQ(err_.text(), "❌ --emit-prompt requires --collect mode.\n");
  EXPECT_EQ(out_.text(), "");

  io::StringSink out;
  err_.clear();
  auto both = dispatch(args_with([](auto& a) {
                         a.emit_prompt = true;
                         a.dry_run = true;
                         a.collect = true;
                       }),
                       out, context_);
  EXPECT_FALSE(*both);
  EXPECT_EQ(err_.text(), "❌ --emit-prompt cannot be used with --dry-run.\n");

  // Both warnings are expected in a fixed order, --summary first and the ignored modes second. The
  // err_ sink is cleared because the previous refusal is still in it.
  err_.clear();
  auto runs = dispatch(args_with([](auto& a) {
                         a.emit_prompt = true;
                         a.collect = true;
                         a.summary = true;
                         a.stats = true;
                       }),
                       out, context_);
  EXPECT_TRUE(*runs);
  EXPECT_EQ(rec_.collect->action, cli::CollectAction::emit_prompt);
  EXPECT_EQ(err_.text(),
            "⚠️  --summary is only supported in URI mode and will be ignored.\n"
            "⚠️  Ignored lower-priority mode options: --stats\n");
  EXPECT_EQ(out.text(), "");
}

// With the date fixed, 1 to 739675 are accepted. The loop tries zero, a negative, the first value
// past the end and the largest 64-bit value, where careless date arithmetic would overflow.
TEST_F(DispatchTest, DaysRange) {
  // 2026-03-01 is day 739675 counted from 0001-01-01.
  for (std::int64_t bad : std::vector<std::int64_t>{0, -1, 739676, INT64_MAX}) {
    auto result = run(args_with([bad](auto& a) { a.days = bad; }));
    const auto* usage = usage_of(result);
    ASSERT_NE(usage, nullptr) << bad;
    EXPECT_EQ(usage->exit_status(), 2);
    EXPECT_EQ(usage->text(), "invalid lookback days: " + std::to_string(bad) +
                                 "; expected a positive value within the calendar range");
  }
  // The largest accepted value reaches the workflow unchanged.
  EXPECT_TRUE(*run(args_with([](auto& a) { a.days = 739675; })));
  EXPECT_EQ(rec_.list->days, 739675);
  auto zh = run(args_with([](auto& a) {
    a.days = -2;
    a.lang = "zh";
  }));
  EXPECT_EQ(usage_of(zh)->text(), "无效的回溯天数: -2；必须为日历范围内的正整数");

  // Session-URI and providers modes start despite days of 0 and -5, so an out-of-range value is no
  // error there. The false result comes from the uri lambda itself.
  EXPECT_FALSE(*run(args_with([](auto& a) {
    a.days = 0;
    a.uri = "codex://x";
  })));
  EXPECT_EQ(rec_.ran, "uri");
  EXPECT_TRUE(*run(args_with([](auto& a) {
    a.days = -5;
    a.providers = true;
  })));
  EXPECT_EQ(rec_.ran, "providers");
}

TEST_F(DispatchTest, SessionUriOptions) {
  // Without --format a session URI is printed; with --head, as in the next run, the format list is
  // empty instead.
  run(args_with([](auto& a) { a.uri = "codex://x"; }));
  EXPECT_EQ(rec_.uri->formats, std::vector<OutputFormat>{OutputFormat::print});

  run(args_with([](auto& a) {
    a.uri = "codex://x";
    a.head = true;
    a.output = "out";
  }));
  EXPECT_TRUE(rec_.uri->formats.empty());
  EXPECT_TRUE(rec_.uri->head);
  EXPECT_EQ(rec_.uri->output, std::filesystem::path("out"));

  // One list covers four rules: the space before JSON is dropped, case is ignored, md means
  // markdown, and the second raw is removed while first-seen order stays.
  run(args_with([](auto& a) {
    a.uri = "codex://x";
    a.format = "raw, JSON,md,raw";
    a.summary = true;
  }));
  EXPECT_EQ(rec_.uri->formats, (std::vector<OutputFormat>{OutputFormat::raw, OutputFormat::json,
                                                          OutputFormat::markdown}));
  EXPECT_TRUE(rec_.uri->summary);
  EXPECT_EQ(out_.text(), "");

  // The escape byte in the rejected text must not reach the message, so "pdf" is all that remains.
  auto bad = run(args_with([](auto& a) {
    a.uri = "codex://x";
    a.format = "pdf\x1b";
  }));
  EXPECT_EQ(usage_of(bad)->text(), "Invalid format list: pdf");
}

// In session-URI mode --head clashes with --summary and with --format; in list mode the same
// options merely cause warnings.
TEST_F(DispatchTest, HeadConflicts) {
  rec_ = {};
  auto summary = run(args_with([](auto& a) {
    a.uri = "codex://x";
    a.head = true;
    a.summary = true;
  }));
  EXPECT_FALSE(*summary);
  EXPECT_EQ(out_.text(), "❌ --head cannot be used with --summary.\n");

  // With both clashes present the --format one is reported. The result is false and not a usage
  // error, which shows that the clash is found before the invalid name "bogus" is rejected.
  io::StringSink out;
  auto format = dispatch(args_with([](auto& a) {
                           a.uri = "codex://x";
                           a.head = true;
                           a.summary = true;
                           a.format = "bogus";
                           a.lang = "zh";
                         }),
                         out, context_);
  EXPECT_FALSE(*format);
  EXPECT_EQ(out.text(), "❌ --head 不能与 -format/--format 同时使用。\n");
  EXPECT_EQ(rec_.ran, "");

  // Here the run continues to the list workflow, with the --summary warning ahead of the --head
  // warning.
  io::StringSink list_out;
  auto list = dispatch(args_with([](auto& a) {
                         a.list = true;
                         a.head = true;
                         a.summary = true;
                       }),
                       list_out, context_);
  EXPECT_TRUE(*list);
  EXPECT_EQ(list_out.text(),
            "⚠️  --summary is only supported in URI mode and will be ignored.\n"
            "⚠️  --head is only supported in URI mode and will be ignored.\n");
}

TEST_F(DispatchTest, FormatErrorsByMode) {
  // A bad format in list mode is a usage error with the escape byte stripped, and the list
  // workflow does not start.
  auto list = run(args_with([](auto& a) {
    a.list = true;
    a.format = "json,\x1b";
  }));
  ASSERT_NE(usage_of(list), nullptr);
  EXPECT_EQ(usage_of(list)->text(), "invalid format list: json,");
  EXPECT_EQ(rec_.ran, "");

  run(args_with([](auto& a) {
    a.list = true;
    a.format = "md";
    a.output = "o";
  }));
  EXPECT_TRUE(rec_.list->format_given);
  EXPECT_TRUE(rec_.list->output_given);

  // In interactive mode the format parser's own error comes through. It is no ParseError, hence
  // the null from usage_of after the explicit failure assertion.
  auto interactive = run(args_with([](auto& a) {
    a.interactive = true;
    a.format = "pdf";
  }));
  ASSERT_FALSE(interactive);
  EXPECT_EQ(usage_of(interactive), nullptr);
  EXPECT_THAT(interactive.error()->text(), HasSubstr("Invalid output format: "));

  // A list with print in it, though made of known names, is refused in interactive mode with a
  // message and a false result.
  io::StringSink out;
  auto print = dispatch(args_with([](auto& a) {
                          a.interactive = true;
                          a.format = "json,print";
                        }),
                        out, context_);
  EXPECT_FALSE(*print);
  EXPECT_FALSE(out.text().empty());
}

TEST_F(DispatchTest, QueryTextsByMode) {
  // An empty --query leaves stats without a query, where the same text with no other mode is an
  // error further down.
  run(args_with([](auto& a) {
    a.stats = true;
    a.query = "";
  }));
  EXPECT_EQ(rec_.ran, "stats");
  EXPECT_FALSE(rec_.stats->query);

  // The text "limit:0" does not stop reindex, which runs with the default of 7 days.
  run(args_with([](auto& a) {
    a.reindex = true;
    a.query = "limit:0";
  }));
  EXPECT_EQ(rec_.ran, "reindex");
  EXPECT_EQ(rec_.reindex->days, 7);

  // requested_modes adds no list entry for an empty query and would answer help, but dispatch must
  // report the empty expression, so help_ has to stay empty.
  rec_ = {};
  auto empty = run(args_with([](auto& a) { a.query = ""; }));
  EXPECT_FALSE(*empty);
  EXPECT_EQ(help_, "");
  EXPECT_THAT(out_.text(), HasSubstr("Invalid query expression."));
  EXPECT_THAT(out_.text(), HasSubstr("query expression cannot be empty"));

  // The limit is 2^63, one more than the largest signed 64-bit integer.
  io::StringSink out;
  auto list = dispatch(args_with([](auto& a) {
                         a.list = true;
                         a.query = "limit:9223372036854775808";
                         a.lang = "zh";
                       }),
                       out, context_);
  EXPECT_FALSE(*list);
  EXPECT_THAT(out.text(), HasSubstr("limit 数值过大"));
}

// The match on LANG is case-sensitive: ZH_CN gives English and zh_CN Chinese. An explicit --lang
// wins over the variable, as the last run shows.
TEST_F(DispatchTest, LanguageOfTheWorkflows) {
  env_["LANG"] = "ZH_CN.UTF-8";
  run(args_with([](auto& a) { a.providers = true; }));
  EXPECT_EQ(rec_.lang, Lang::en);
  env_["LANG"] = "zh_CN.UTF-8";
  run(args_with([](auto& a) { a.providers = true; }));
  EXPECT_EQ(rec_.lang, Lang::zh);
  run(args_with([](auto& a) {
    a.providers = true;
    a.lang = "en";
  }));
  EXPECT_EQ(rec_.lang, Lang::en);
}

// A null table entry must end in an ordinary error, with nothing written and nothing called.
TEST_F(DispatchTest, UnwiredModeIsAnError) {
  table_.stats = nullptr;
  auto result = run(args_with([](auto& a) { a.stats = true; }));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error()->text(), "no workflow is wired for this mode");
  EXPECT_EQ(out_.text(), "");

  table_.reindex = nullptr;
  auto rebuild = run(args_with([](auto& a) { a.reindex = true; }));
  ASSERT_FALSE(rebuild);
  EXPECT_EQ(rebuild.error()->text(), "no workflow is wired for this mode");
  EXPECT_EQ(rec_.ran, "");
}

// Covers the two outcomes other than true: false from the uri lambda, and an error from a replaced
// list entry whose text must come back as it was.
TEST_F(DispatchTest, WorkflowResultIsReturnedUnchanged) {
  auto uri = run(args_with([](auto& a) { a.uri = "codex://x"; }));
  EXPECT_FALSE(*uri);
  table_.list = [](auto&&...) -> Result<bool> { return fail("boom", "OSError"); };
  auto failed = run(args_with([](auto& a) { a.list = true; }));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error()->text(), "boom");
}

// Standard output's failure turns only a success into that failure;
// standard error's changes no outcome, nor stops a workflow from starting.
TEST_F(DispatchTest, AFailedWriteTurnsOnlyASuccessIntoFailure) {
  // Crossed with the closed sink this gives six cases; the outcome differs from the workflow's own
  // in just one, a success with the output closed.
  enum class Ends { done, stopped, error };
  for (bool output_closed : {true, false}) {
    for (Ends ends : {Ends::done, Ends::stopped, Ends::error}) {
      testing::ClosedSink closed;
      // A copy, so closing the error stream lasts for one pass of the loop and context_ keeps
      // err_.
      DispatchContext context = context_;
      if (!output_closed) context.err = &closed;
      io::Sink& out = output_closed ? static_cast<io::Sink&>(closed) : out_;
      // Replaced on each pass to capture the current `ends`; the copied context sees it through
      // its pointer to table_.
      table_.collect = [ends](cli::CollectOptions, Lang, io::Sink& out,
                              io::Sink& err) -> Result<bool> {
        out.line("report");  // written freely, checked once by the dispatcher
        err.line("warning");
        if (ends == Ends::error) return fail("boom");
        return ends == Ends::done;
      };
      // --summary's warning goes first, to standard error with --emit-prompt.
      auto result = dispatch(args_with([](auto& a) {
                               a.collect = true;
                               a.emit_prompt = true;
                               a.summary = true;
                             }),
                             out, context);
      // Names the closed stream in any failure reported below, since the assertions are shared by
      // both halves of the loop.
      SCOPED_TRACE(output_closed ? "output closed" : "error stream closed");
      switch (ends) {
        case Ends::done:
          if (output_closed) {
            ASSERT_FALSE(result);
            EXPECT_TRUE(io::is_broken_pipe(*result.error()));
          } else {
            ASSERT_TRUE(result);
            EXPECT_TRUE(*result);
          }
          break;
        case Ends::stopped:  // the workflow's own failure stays the outcome
          ASSERT_TRUE(result);
          EXPECT_FALSE(*result);
          break;
        case Ends::error:
          ASSERT_FALSE(result);
          EXPECT_EQ(result.error()->text(), "boom");
          break;
      }
    }
  }
}

// Without --emit-prompt the --summary warning goes to the output sink. That sink is closed, so the
// broken pipe becomes the result and stats must not start.
TEST_F(DispatchTest, NoWorkflowStartsOnceItsWarningCouldNotBeWritten) {
  testing::ClosedSink closed;
  auto result = dispatch(args_with([](auto& a) {
                           a.stats = true;
                           a.summary = true;
                         }),
                         closed, context_);
  ASSERT_FALSE(result);
  EXPECT_TRUE(io::is_broken_pipe(*result.error()));
  EXPECT_EQ(rec_.ran, "");
}

}  // namespace
}  // namespace quarlo::command
