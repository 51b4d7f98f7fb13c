// The dispatcher's conflict messages, warnings and --format errors, as the
// built program prints them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"

namespace quarlo::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Starts the built program with conflicting or invalid options and compares its exit status,
// standard output and standard error with exact text. Every run goes through the fixture's helper,
// which passes the arguments to the harness and uses the fixture's temporary folder as both HOME
// and working directory. The checks keep two families apart: conflicts end with status 1, usage
// errors with status 2. They also pin which stream carries a message, since that differs from one
// option to another.
class CliDispatch : public ::testing::Test {
 protected:
  Outcome quarlo(std::vector<std::string> args) {
    return run(
        {.args = std::move(args), .env = {{"HOME", home_.path().string()}}, .cwd = home_.path()});
  }
  TempDir home_;
};

// These refusals go to standard error and leave standard output empty, unlike the --collect and
// --head conflicts below. The first two runs lack --collect; the last has it and fails on
// --dry-run instead.
TEST_F(CliDispatch, EmitPromptNeedsCollect) {
  Outcome r = quarlo({"--emit-prompt", "--list"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "❌ --emit-prompt requires --collect mode.\n");
  Outcome zh = quarlo({"--emit-prompt", "--lang", "zh"});
  EXPECT_EQ(zh.err, "❌ --emit-prompt 仅支持 --collect 模式。\n");
  Outcome both = quarlo({"--collect", "--emit-prompt", "--dry-run"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.out, "");
  EXPECT_EQ(both.err, "❌ --emit-prompt cannot be used with --dry-run.\n");
}

TEST_F(CliDispatch, CollectConflicts) {
  // The first element spells out its type so that the braced list deduces to a list of string
  // vectors; the bare braces after it rely on that.
  for (std::vector<std::string> extra :
       {std::vector<std::string>{"codex://abc"}, {"--list"}, {"-i"}}) {
    std::vector<std::string> args{"--collect"};
    args.insert(args.end(), extra.begin(), extra.end());
    Outcome r = quarlo(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "❌ --collect cannot be used with URI/--interactive/--list.\n");
  }
}

TEST_F(CliDispatch, HeadConflicts) {
  Outcome summary = quarlo({"codex://abc", "--head", "--summary"});
  EXPECT_EQ(summary.status, 1);
  EXPECT_EQ(summary.out, "❌ --head cannot be used with --summary.\n");
  // Both conflicts apply here, and the one about the format is reported. Status 1 also shows that
  // the conflict is found before the value "nonsense" is judged, as a bad format would give 2.
  Outcome format = quarlo({"codex://abc", "--head", "--summary", "-format", "nonsense"});
  EXPECT_EQ(format.status, 1);
  EXPECT_EQ(format.out, "❌ --head cannot be used with -format/--format.\n");
  Outcome zh = quarlo({"codex://abc", "--head", "--format=json", "--lang", "zh"});
  EXPECT_EQ(zh.out, "❌ --head 不能与 -format/--format 同时使用。\n");
}

TEST_F(CliDispatch, IgnoredModeOptions) {
  Outcome r = quarlo({"--providers", "--collect", "--list"});
  EXPECT_THAT(r.out,
              StartsWith("⚠️  Ignored lower-priority mode options: --collect, --list\n"));
  // The warning names the URI before --interactive although -i comes first on the command line, so
  // the order is the dispatcher's own. The short -i is shown under its long name.
  Outcome zh = quarlo({"--providers", "-i", "codex://x", "--lang", "zh"});
  EXPECT_THAT(
      zh.out,
      StartsWith("⚠️  已忽略较低优先级的模式参数：session URI, --interactive\n"));
  // The invalid --days 0 stops the run with status 2 after the warnings, so standard output can be
  // compared whole.
  Outcome warnings = quarlo({"--list", "--summary", "--head", "--days", "0"});
  EXPECT_EQ(warnings.status, 2);
  EXPECT_EQ(warnings.out,
            "⚠️  --summary is only supported in URI mode and will be ignored.\n"
            "⚠️  --head is only supported in URI mode and will be ignored.\n");
}

TEST_F(CliDispatch, DaysOutOfRange) {
  for (const char* days : {"0", "-3", "1000000"}) {
    Outcome r = quarlo({"--days", days});
    EXPECT_EQ(r.status, 2) << days;
    EXPECT_EQ(r.out, "");
    // The value is echoed as given, so "-3" must be taken as the value of --days and not as
    // another option.
    EXPECT_EQ(r.err, std::string("error: invalid lookback days: ") + days +
                         "; expected a positive value within the calendar range\n\nUsage: quarlo "
                         "[OPTIONS] [URI]\n\nFor more information, try '--help'.\n");
  }
  Outcome zh = quarlo({"-d", "0", "--stats", "--lang", "zh"});
  EXPECT_EQ(zh.status, 2);
  EXPECT_THAT(zh.err, StartsWith("error: 无效的回溯天数: 0；必须为日历范围内的正整数\n"));
}

// The same bad value is reported by mode: list and URI modes give a usage error with status 2 on
// standard error, differing in the capital of "Invalid", while interactive mode gives a diagnostic
// with status 1 on standard output.
TEST_F(CliDispatch, FormatErrors) {
  Outcome list = quarlo({"--list", "--format", "json,pdf"});
  EXPECT_EQ(list.status, 2);
  EXPECT_EQ(list.out, "");
  EXPECT_THAT(list.err, StartsWith("error: invalid format list: json,pdf\n\nUsage: quarlo"));

  Outcome uri = quarlo({"codex://abc", "--format", "pdf"});
  EXPECT_EQ(uri.status, 2);
  EXPECT_EQ(uri.out, "");
  EXPECT_THAT(uri.err, StartsWith("error: Invalid format list: pdf\n\nUsage: quarlo"));
  Outcome uri_zh = quarlo({"codex://abc", "--format", "pdf", "--lang", "zh"});
  EXPECT_THAT(uri_zh.err, StartsWith("error: 无效的格式列表: pdf\n"));

  Outcome interactive = quarlo({"-i", "--format", "pdf"});
  EXPECT_EQ(interactive.status, 1);
  EXPECT_EQ(interactive.err, "");
  EXPECT_THAT(interactive.out, HasSubstr("Command aborted with an unexpected error."));

  Outcome print = quarlo({"-i", "--format", "print"});
  EXPECT_EQ(print.status, 1);
  EXPECT_THAT(print.out, StartsWith("Diagnostic\n"));
}

}  // namespace
}  // namespace quarlo::e2e
