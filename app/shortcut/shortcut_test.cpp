/*
 * Checks expansion from the argument list down to single templates. The fixture points HOME at a
 * temporary folder, and its tests write a configuration there before calling expand, so the real
 * loader and home expansion take part. The tests for fill_template and date_parameter need no
 * fixture, because they pass their variables directly. Failures are compared by their complete
 * message text, so a changed wording or a different order of checks shows up here.
 */
#include "app/shortcut/shortcut.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace quarlo::shortcut {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using Args = std::vector<std::string>;

// The last three presets are edge cases: "twice" repeats a parameter name, "bad_params" gives a
// text where a list belongs, and "no_args" lists nothing but blank templates.
constexpr const char* kPresets = R"(
[shortcut.lim]
params = ["n"]
args = ["--list", "-q", "limit:{n}"]

[shortcut.day]
params = ["date", "repo"]
args = ["--collect", "--since", "{date}", "--save", "~/notes/{year}/{year_month}/{month}-{repo}.md"]

[shortcut.pair]
params = ["a", "b"]
args = ["{a}+{b}"]

[shortcut.again]
params = []
args = ["--shortcut", "lim"]

[shortcut.twice]
params = ["x", "x"]
args = ["{x}"]

[shortcut.bad_params]
params = "n"
args = ["--list"]

[shortcut.no_args]
params = []
args = ["  ", ""]
)";

class ShortcutTest : public ::testing::Test {
 protected:
  // A second call within a test replaces the presets for the expansions that follow, since expand
  // loads the configuration anew each time it meets the option.
  void write_config(std::string_view text) {
    write_file(home_ / ".config/quarlo/config.toml", text);
  }
  // The Result is compared directly with the expected Args, so an error counts as unequal and
  // fails the check.
  Result<Args> run(Args args, Lang lang = Lang::en) { return expand(std::move(args), lang); }
  // Unexpected success yields a marker text that matches no message, so the comparison fails
  // without reading an absent error.
  std::string error_of(Args args, Lang lang = Lang::en) {
    auto result = expand(std::move(args), lang);
    if (result) return "(expanded)";
    return result.error()->text();
  }

  // Must stay before env_, whose initializer reads this path; members are initialized in the order
  // they are declared.
  TempDir home_;
  ScopedEnv env_{"HOME", home_.path().string()};
};

TEST_F(ShortcutTest, WithoutTheOptionNothingIsReadOrChanged) {
  write_config("this is [not toml");
  // Both near misses differ from the exact word "--shortcut", so expand returns before loading the
  // broken file. Had it been read, the result would be an error.
  Args args{"quarlo", "--list", "--shortcut=lim", "-shortcut", "lim"};
  EXPECT_EQ(run(args), args);
}

TEST_F(ShortcutTest, ReplacesOptionNameAndValuesByTheFilledTemplates) {
  write_config(kPresets);
  EXPECT_EQ(run({"quarlo", "--shortcut", "lim", "3"}), (Args{"quarlo", "--list", "-q", "limit:3"}));
  // Values end at the first option; what follows stays after the templates,
  // what came before stays in front.
  EXPECT_EQ(run({"quarlo", "--lang", "zh", "--shortcut", " lim ", "", "--days", "3"}),
            (Args{"quarlo", "--lang", "zh", "--list", "-q", "limit:", "--days", "3"}));
  // The value "{a}" lands in the place of b and is not filled a second time; "x y" shows that a
  // space does not split the argument.
  EXPECT_EQ(run({"quarlo", "--shortcut", "pair", "x y", "{a}"}), (Args{"quarlo", "x y+{a}"}));
  // The later of two equal parameter names wins.
  EXPECT_EQ(run({"quarlo", "--shortcut", "twice", "1", "2"}), (Args{"quarlo", "2"}));
  // Expansion happens once.
  EXPECT_EQ(run({"quarlo", "--shortcut", "again"}), (Args{"quarlo", "--shortcut", "lim"}));
  // The first of two equal names (after trimming) is used.
  write_config(std::string(kPresets) + "\n[shortcut.\" lim \"]\nparams = []\nargs = [\"x\"]\n");
  // The added preset takes no values and yields "x", so this result is possible only if the first
  // one was chosen.
  EXPECT_EQ(run({"quarlo", "--shortcut", "lim", "1"}), (Args{"quarlo", "--list", "-q", "limit:1"}));
}

TEST_F(ShortcutTest, FillsTheDateVariablesAndExpandsTheHomeFolder) {
  write_config(kPresets);
  // Month and day have one digit here to show that the derived variables are padded, whatever form
  // was typed.
  auto expanded = run({"quarlo", "--shortcut", "day", "2026-1-5", "site"});
  ASSERT_TRUE(expanded) << expanded.error()->text();
  const std::string home = home_.path().string();
  EXPECT_EQ(*expanded, (Args{"quarlo", "--collect", "--since", "20260105", "--save",
                             home + "/notes/2026/2026-01/01-site.md"}));
  // The value has the right shape but names no calendar day, so parsing it must fail before any
  // template is filled.
  EXPECT_EQ(error_of({"quarlo", "--shortcut", "day", "2026-02-30", "site"}),
            "❌ Invalid shortcut date value. Use YYYY-MM-DD or YYYYMMDD.");
  // Without a date parameter the date variables do not exist.
  write_config("[shortcut.y]\nparams = [\"n\"]\nargs = [\"{year}\"]\n");
  EXPECT_EQ(error_of({"quarlo", "--shortcut", "y", "1"}),
            "❌ Shortcut template references unknown variable: year");
}

TEST_F(ShortcutTest, EachFailureHasItsOwnMessage) {
  write_config(kPresets);
  const char* missing = "❌ --shortcut requires a shortcut name.";
  EXPECT_EQ(error_of({"quarlo", "--shortcut"}), missing);
  EXPECT_EQ(error_of({"quarlo", "--shortcut", "", "1"}), missing);
  EXPECT_EQ(error_of({"quarlo", "--shortcut", " \u3000\t"}), missing);
  // The byte ff never occurs in valid UTF-8, so the name is refused before it is looked up. The
  // escape ends at "m", which is no hexadecimal digit.
  EXPECT_EQ(error_of({"quarlo", "--shortcut", "li\xffm"}), missing);
  EXPECT_EQ(error_of({"quarlo", "--shortcut", "nope"}), "❌ Shortcut not found: nope");
  EXPECT_EQ(error_of({"quarlo", "--shortcut", "LIM", "1"}), "❌ Shortcut not found: LIM");
  // Presets whose params or args are not lists of texts do not exist.
  EXPECT_EQ(error_of({"quarlo", "--shortcut", "bad_params"}), "❌ Shortcut not found: bad_params");
  // Here args is a list, but its texts are blank, and the preset is treated as absent too.
  EXPECT_EQ(error_of({"quarlo", "--shortcut", "no_args"}), "❌ Shortcut not found: no_args");
  // A name holding terminal escapes is shown cleaned.
  EXPECT_EQ(error_of({"quarlo", "--shortcut", "x\x1b[2Jy"}), "❌ Shortcut not found: x [2Jy");
  EXPECT_EQ(error_of({"quarlo", "--shortcut", "pair", "1", "2", "3"}),
            "❌ Shortcut pair expects 2 args, got 3.");
  // "--days" begins with "-" and ends the values at once, so the "1" behind it is not counted.
  EXPECT_EQ(error_of({"quarlo", "--shortcut", "lim", "--days", "1"}),
            "❌ Shortcut lim expects 1 args, got 0.");
  // A negative number cannot be a value, for the same reason.
  EXPECT_EQ(error_of({"quarlo", "--shortcut", "lim", "-1"}),
            "❌ Shortcut lim expects 1 args, got 0.");
  EXPECT_EQ(error_of({"quarlo", "--shortcut", "pair", "1", "2", "3"}, Lang::zh),
            "❌ shortcut pair 参数数量不匹配，期望 2 个，实际 3 个。");
}

TEST_F(ShortcutTest, ConfigurationFailuresPassThrough) {
  write_config("[shortcut.lim\nparams = [");
  const std::string path = (home_.path() / ".config/quarlo/config.toml").string();
  EXPECT_EQ(error_of({"quarlo", "--shortcut", "lim", "1"}), "❌ Config is not valid TOML: " + path);
  // Hides the fixture's HOME for the rest of the test. The file can no longer be located, so the
  // message is about the home folder and not the broken TOML written above.
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_EQ(error_of({"quarlo", "--shortcut", "lim", "1"}),
            "❌ The config file cannot be read: Could not determine home directory\n"
            "Set HOME to your home folder, then retry.");
}

TEST(FillTemplate, AcceptsOnlyPlainFieldsAndDoubledBraces) {
  // The name "0" shows that digits are looked up like other names and are not positions.
  const Variables variables{{"x", "v"}, {"0", "zero"}};
  const char* invalid = "❌ Invalid shortcut template. format/conversion syntax is not supported.";
  struct Case {
    const char* pattern;
    const char* result;
  };
  // In "{{{x}}}" the first two braces give "{", the field gives "v" and the last two give "}".
  // "{a{x}}" fails because a name may not contain an opening brace.
  const Case cases[] = {
      {"plain", "plain"},
      {"a{x}b{x}", "avbv"},
      {"{x:}", "v"},
      {"{{x}}", "{x}"},
      {"{{{x}}}", "{v}"},
      {"{0}", "zero"},
      {"", ""},
      {"{", invalid},
      {"}", invalid},
      {"a}b", invalid},
      {"{x", invalid},
      {"{x!r}", invalid},
      {"{x:>5}", invalid},
      {"{x:", invalid},
      {"{a{x}}", invalid},
      {"{}", "❌ Shortcut template references unknown variable: "},
      {"{y}", "❌ Shortcut template references unknown variable: y"},
      {"{X}", "❌ Shortcut template references unknown variable: X"},
  };
  for (const auto& c : cases) {
    auto filled = fill_template(c.pattern, variables, Lang::en);
    // Value and error text share one column, so a single comparison covers both outcomes; the
    // pattern is printed to identify a failing row.
    EXPECT_EQ(filled ? *filled : filled.error()->text(), c.result) << c.pattern;
  }
}

TEST(DateParameter, IsTheValueOfDate) {
  EXPECT_EQ(date_parameter({}), std::nullopt);
  EXPECT_EQ(date_parameter({{"day", "1"}}), std::nullopt);
  // The text comes back as given; turning it into eight digits is left to expand.
  EXPECT_EQ(date_parameter({{"date", "2026-01-05"}}), "2026-01-05");
}

}  // namespace
}  // namespace quarlo::shortcut
