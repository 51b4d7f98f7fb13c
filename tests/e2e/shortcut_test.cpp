// Shortcut presets of the built program: expansion before parsing, the
// failures and where they are written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"

namespace quarlo::e2e {
namespace {

// Each test gets its own temporary home whose config file SetUp fills with three presets. quarlo()
// runs the program with HOME set to it, so a test may rewrite the file between runs.
class ShortcutE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(home_ / ".config/quarlo/config.toml", R"(
[shortcut.lim]
params = ["n"]
args = ["--list", "-q", "limit:{n}"]

[shortcut.day]
params = ["date"]
args = ["--stats", "-q", "provider:{date},{year}-{month},{year_month}x"]

[shortcut.quick]
params = []
args = ["-days=0", "--stats"]
)");
  }
  Outcome quarlo(std::vector<std::string> args) {
    return run({.args = std::move(args), .env = {{"HOME", home_.path().string()}}});
  }
  TempDir home_;
};

TEST_F(ShortcutE2e, TheExpandedCommandLineIsParsedAndRun) {
  // The value fills {n}, so the parser sees --list -q limit:0 and rejects the limit on standard
  // output.
  Outcome zero = quarlo({"--shortcut", "lim", "0"});
  EXPECT_EQ(zero.status, 1);
  EXPECT_NE(zero.out.find("limit must be a positive integer"), std::string::npos) << zero.out;

  // Values holding terminal escapes reach the parser, never the terminal.
  Outcome escaped = quarlo({"--shortcut", "lim", "\x1b]0;owned\x07\x1b[2J"});
  EXPECT_EQ(escaped.status, 1);
  EXPECT_NE(escaped.out.find("limit must be a positive integer"), std::string::npos);
  EXPECT_EQ(escaped.out.find('\x1b'), std::string::npos) << escaped.out;

  // Single-dash forms that a preset brings are rewritten too.
  Outcome days = quarlo({"--shortcut", "quick"});
  // The preset's -days=0 is read as the long option. This error has status 2 and goes to standard
  // error, unlike the limit error above.
  EXPECT_EQ(days.status, 2);
  EXPECT_TRUE(days.err.starts_with("error: invalid lookback days: 0;")) << days.err;
}

TEST_F(ShortcutE2e, DatePresetsFillTheDateVariables) {
  Outcome r = quarlo({"--shortcut", "day", "2026-1-5"});
  EXPECT_EQ(r.status, 1);
  // From 2026-1-5, {date} gives 20260105, {year}-{month} gives 2026-01 and {year_month}x gives
  // 2026-01x. The message lists them in byte order, not preset order: '-' sorts before '0'.
  EXPECT_NE(r.out.find("unknown agent name: 2026-01,2026-01x,20260105"), std::string::npos)
      << r.out;
  // Well formed, but February has no 30th day.
  Outcome bad = quarlo({"--shortcut", "day", "2026-02-30"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "❌ Invalid shortcut date value. Use YYYY-MM-DD or YYYYMMDD.\n");
}

TEST_F(ShortcutE2e, FailuresPrintTheirMessageAndEndWithStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--shortcut", "lim", "1", "2"}, "❌ Shortcut lim expects 1 args, got 2.\n"},
      {{"--shortcut", "nope"}, "❌ Shortcut not found: nope\n"},
      {{"--shortcut"}, "❌ --shortcut requires a shortcut name.\n"},
      {{"--shortcut", "\xff"}, "❌ --shortcut requires a shortcut name.\n"},
      {{"--lang", "zh", "--shortcut", "nope"}, "❌ 未找到 shortcut: nope\n"},
  };
  for (const auto& c : cases) {
    Outcome r = quarlo(c.args);
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // With --emit-prompt the message moves to standard error and standard output stays empty.
  Outcome emit = quarlo({"--collect", "--emit-prompt", "--shortcut", "lim"});
  EXPECT_EQ(emit.status, 1);
  EXPECT_EQ(emit.out, "");
  EXPECT_EQ(emit.err, "❌ Shortcut lim expects 1 args, got 0.\n");

  // The unclosed table header replaces every preset, so this case has to come last.
  write_file(home_ / ".config/quarlo/config.toml", "[shortcut.lim\n");
  Outcome broken = quarlo({"--shortcut", "lim", "1"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "❌ Config is not valid TOML: " +
                            (home_.path() / ".config/quarlo/config.toml").string() + "\n");
}

}  // namespace
}  // namespace quarlo::e2e
