// The program entry as a user meets it: version, help, usage errors, exit
// statuses, language choice and closed pipes.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"

// Runs the built program as a separate process and checks what its entry does before and around
// the dispatcher: parsing, help, language, exit statuses and error diagnostics. Most tests go
// through the fixture's helper and the harness, with a temporary HOME and optional environment
// changes. The closed-pipe test needs a standard output that nobody reads, so it spawns the
// program by hand and collects only the status and standard error. Expected texts are compared
// exactly where the whole output is known, and by prefix or fragment elsewhere.
extern char** environ;

namespace quarlo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Follows the message of a usage error; the test adds it to each expected text so that the table
// holds only the part that varies.
const std::string kUsageTail =
    "\n\nUsage: quarlo [OPTIONS] [URI]\n\nFor more information, try '--help'.\n";

class CliEntry : public ::testing::Test {
 protected:
  Outcome quarlo(std::vector<std::string> args,
                 std::map<std::string, std::optional<std::string>> env = {}) {
    // emplace leaves an existing key alone, so a test that passes its own HOME entry, even an
    // empty optional, keeps it.
    env.emplace("HOME", home_.path().string());
    return run({.args = std::move(args), .env = std::move(env), .cwd = home_.path()});
  }
  TempDir home_;
};

// Runs the program with standard output connected to a pipe whose reading
// end is already closed; returns the exit status and standard error.
std::pair<int, std::string> run_into_closed_pipe(const std::vector<std::string>& args,
                                                 const std::string& home) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return {-1, "pipe"};
  // Closed before the spawn, so no reader exists at any time and the child's first write to the
  // pipe already fails.
  close(out[0]);
  std::vector<std::string> argv_s{QUARLO_BINARY};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings inside argv_s, so that vector must be complete before this
  // loop and must outlive the spawn. The same holds for env_s below.
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_s{"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + home};
  std::vector<char*> envp;
  for (auto& s : env_s) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The actions run in the child in the order they are added: the pipe ends must be copied onto
  // descriptors 1 and 2 before the originals are closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  posix_spawn_file_actions_addclose(&actions, err[0]);
  posix_spawn_file_actions_addclose(&actions, err[1]);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  // The parent has to drop its own writing end, or the read loop below would never see the end of
  // the stream.
  close(err[1]);
  if (rc != 0) return {-1, "spawn"};
  std::string error_text;
  char buf[4096];
  // Reads to the end before waiting: a child that fills the error pipe would block, and waiting
  // first would then hang both processes.
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;)
    error_text.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A death by signal is mapped above 128, as shells do. SIGPIPE, number 13, would give 141, so it
  // can't pass for the status 0 the test expects.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), error_text};
}

TEST_F(CliEntry, Version) {
  for (const char* flag : {"--version", "-v", "-v", "--vers"}) {
    Outcome r = quarlo({flag});
    EXPECT_EQ(r.status, 0) << flag;
    EXPECT_EQ(r.out, "quarlo 1.0.0\n") << flag;
    EXPECT_EQ(r.err, "") << flag;
  }
  // After "--" the "-v" is no longer an option, so the version must not be printed.
  Outcome after_dashes = quarlo({"--", "-v"});
  EXPECT_NE(after_dashes.out, "quarlo 1.0.0\n");
  // Nothing about the user is needed to name the version.
  Outcome homeless = quarlo({"--version"}, {{"HOME", std::nullopt}});
  EXPECT_EQ(homeless.status, 0) << homeless.err;
  EXPECT_EQ(homeless.out, "quarlo 1.0.0\n");
}

TEST_F(CliEntry, HelpWithoutArgumentsAndOnRequest) {
  Outcome bare = quarlo({});
  EXPECT_EQ(bare.status, 0);
  EXPECT_EQ(bare.err, "");
  EXPECT_THAT(bare.out, StartsWith("Export agent sessions\n\nUsage: quarlo [OPTIONS] [URI]\n"));
  EXPECT_TRUE(bare.out.ends_with(
      "Compatibility aliases: -days, -output, -format, -summary, -since, -until, -config, "
      "-page-size, -query, -v; --capabilities is an alias for --providers.\n\n"));

  Outcome help = quarlo({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.err, "");
  // Help on request is the same text as the bare run's, less one final line break.
  EXPECT_EQ(help.out + "\n", bare.out);
  EXPECT_EQ(quarlo({"--help"}).out, help.out);
}

TEST_F(CliEntry, HelpLanguage) {
  // The entry lower-cases the locale before it looks for "zh"; the dispatcher
  // does not.
  Outcome zh = quarlo({"-h"}, {{"LANG", "ZH_CN.UTF-8"}});
  EXPECT_EQ(zh.status, 0);
  EXPECT_THAT(zh.out, StartsWith("导出 Agent 会话\n"));
  EXPECT_THAT(zh.out, HasSubstr("      --list                         列出所有可用会话而不导出\n"));
  EXPECT_TRUE(
      zh.out.ends_with("兼容别名：-days、-output、-format、-summary、-since、-until、-config、-"
                       "page-size、-query、-v；"
                       "--capabilities 等同于 --providers。\n"));

  // The bare run takes its help from the dispatcher, where "ZH_CN" doesn't match and English is
  // shown; "-h" above is answered by the entry. With "zh_CN" the bare run is Chinese too.
  Outcome bare = quarlo({}, {{"LANG", "ZH_CN.UTF-8"}});
  EXPECT_THAT(bare.out, StartsWith("Export agent sessions\n"));
  Outcome lower = quarlo({}, {{"LANG", "zh_CN.UTF-8"}});
  EXPECT_THAT(lower.out, StartsWith("导出 Agent 会话\n"));
  Outcome chosen = quarlo({"--lang", "zh", "-h"}, {{"LANG", "en_US.UTF-8"}});
  EXPECT_THAT(chosen.out, StartsWith("导出 Agent 会话\n"));
}

TEST_F(CliEntry, UsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--co"}, "ambiguous argument '--co' could be '--config', '--collect', '--collect-mode'"},
      {{"--lang", "ZH"}, "invalid value 'ZH' for '--lang <LANG>'\n  [possible values: en, zh]"},
      {{"--bogus"}, "unexpected argument '--bogus' found"},
      {{"--days", "soon"},
       "invalid value 'soon' for '--days <DAYS>': invalid digit found in string"},
      {{"--output="}, "a value is required for '--output <OUTPUT>' but none was supplied"},
      {{"a://b", "c://d"}, "unexpected argument 'c://d' found"},
      {{"--config", "show"},
       "invalid value 'show' for '--config <CONFIG>'\n  [possible values: view, edit]"},
      {{"--query", "\xff"}, "invalid UTF-8 was detected in one or more arguments"},
      // What a usage error echoes never drives the terminal: its control
      // characters (and line breaks) are left out, the rest is kept.
      {{"--days", "\x1b[2J"},
       "invalid value '[2J' for '--days <DAYS>': invalid digit found in string"},
      {{"--\x1b]0;x\x07"}, "unexpected argument '--]0;x' found"},
      {{"--lang", "e\u009b\nn"},
       "invalid value 'en' for '--lang <LANG>'\n  [possible values: en, zh]"},
      {{"-\x1b"}, "unexpected argument '-' found"},
      {{"--list=\x1b[31m"}, "unexpected value '[31m' for '--list' found; no more were expected"},
      {{"--list", "--format", "json,\x1b[2J"}, "invalid format list: json,[2J"},
  };
  for (const auto& c : cases) {
    Outcome r = quarlo(c.args);
    EXPECT_EQ(r.status, 2) << c.args.front();
    EXPECT_EQ(r.out, "") << c.args.front();
    EXPECT_EQ(r.err, "error: " + c.message + kUsageTail);
  }
}

TEST_F(CliEntry, AbbreviationsAndRepeats) {
  Outcome full = quarlo({"--providers"});
  Outcome prefix = quarlo({"--prov"});
  // "--cap" shortens --capabilities, itself an alias, so prefixes are matched against aliases as
  // well.
  Outcome alias = quarlo({"--cap"});
  EXPECT_EQ(prefix.status, full.status);
  EXPECT_EQ(prefix.out, full.out);
  EXPECT_EQ(alias.out, full.out);
  EXPECT_THAT(prefix.err, ::testing::Not(HasSubstr("error:")));

  // The last --lang wins. The empty query is there to fail at once with a message whose language
  // shows which value was used.
  Outcome en = quarlo({"--lang", "zh", "--lang", "en", "-q", ""});
  EXPECT_EQ(en.status, 1);
  EXPECT_THAT(en.out, HasSubstr("query expression cannot be empty"));
  Outcome zh = quarlo({"--lang", "en", "--lang=zh", "-q", ""});
  EXPECT_THAT(zh.out, HasSubstr("查询条件不能为空"));
}

TEST_F(CliEntry, SingleDashForms) {
  // A single dash with a long name works both with "=" and with a separate value. Each run uses an
  // invalid value, so the error proves that it reached the right option.
  Outcome days = quarlo({"-days=0", "--list"});
  EXPECT_EQ(days.status, 2);
  EXPECT_THAT(days.err, StartsWith("error: invalid lookback days: 0; expected a positive value"));
  Outcome query = quarlo({"-query", "limit:0", "--list"});
  EXPECT_EQ(query.status, 1);
  EXPECT_THAT(query.out, HasSubstr("limit must be a positive integer"));
}

TEST_F(CliEntry, ClosedPipeEndsQuietly) {
  for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {}, {"--lang", "zh"}}) {
    auto [status, err] = run_into_closed_pipe(args, home_.path().string());
    // Zero excludes a death by SIGPIPE, which would be 141, and a failed setup, which returns -1.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(err, "");
  }
}

TEST_F(CliEntry, UnexpectedErrorsBecomeDiagnostics) {
  Outcome r = quarlo({"-i", "--format", "pdf"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_THAT(r.out,
              StartsWith("Diagnostic\nSummary: Command aborted with an unexpected error.\n"));
  // The cause stays in the diagnostic, below the general summary.
  EXPECT_THAT(r.out, HasSubstr("Invalid output format: "));

  // A capitalised Chinese locale: Chinese for the entry, English for the
  // dispatcher's own warning.
  Outcome mixed = quarlo({"-i", "--format", "pdf", "--summary"}, {{"LANG", "ZH_CN.UTF-8"}});
  EXPECT_EQ(mixed.status, 1);
  EXPECT_THAT(mixed.out,
              StartsWith("⚠️  --summary is only supported in URI mode and will be ignored.\n"
                         "诊断信息\n"));
}

TEST_F(CliEntry, ShortcutBeforeParsing) {
  Outcome r = quarlo({"--shortcut", "nope"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out, "");
  EXPECT_EQ(r.err, "");
  // With --emit-prompt the same failure moves to standard error and leaves standard output empty.
  Outcome emit = quarlo({"--collect", "--emit-prompt", "--shortcut", "nope"});
  EXPECT_EQ(emit.status, 1);
  EXPECT_EQ(emit.out, "");
  EXPECT_NE(emit.err, "");
  // The "=" form is not expanded; the parser accepts it and ignores it.
  EXPECT_EQ(quarlo({"--shortcut=nope", "--version"}).status, 0);
}

}  // namespace
}  // namespace quarlo::e2e
