/*
 * Runs word lists through parse_args and checks either the Args that come back or the ParseError,
 * plus the page that render_help writes. Each case goes through parse_list, which puts a program
 * path in front and parses against one shared table; failed results are unpacked by parse_error.
 * Help and version requests also come back as errors, marked by is_display.
 */
#include "app/cli/parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/cli/args.hpp"

namespace quarlo::cli {
namespace {

// The program's own argument table with fixed help texts, so the parser is
// tested without the message catalogs.
Command test_command() {
  // The program's arguments come first and the two extra ones are appended, an order that
  // HelpLayout checks. The about text is set after augment_args so that the fixed text is the one
  // that stays.
  Command command;
  command.name = "quarlo";
  augment_args(command);
  command.about = "About text";
  ArgDef version;
  version.id = "version";
  version.long_name = "version";
  version.kind = ValueKind::version;
  command.args.push_back(version);
  ArgDef shortcut;
  shortcut.id = "shortcut";
  shortcut.long_name = "shortcut";
  shortcut.value_name = "SHORTCUT";
  shortcut.kind = ValueKind::text;
  command.args.push_back(shortcut);
  // Must follow the last push_back so the two added arguments get a text as well. collect_mode,
  // for example, gets "help of collect_mode", which HelpLayout searches for.
  for (auto& arg : command.args) arg.help = "help of " + arg.id;
  command.after_help = "After text.";
  return command;
}

// The first word stands for argv[0]. It carries a folder, yet the usage line expected in Refusals
// says just "quarlo". The table is built on the first call and shared by the later ones.
Result<Args> parse_list(std::vector<std::string> words) {
  words.insert(words.begin(), "/usr/bin/quarlo");
  static const Command command = test_command();
  return parse_args(command, words);
}

// The reference points into the error owned by the result, so it is good only while that error
// lives. A temporary result may be passed when the value is used within the same expression, as
// with "--vers" below.
const ParseError& parse_error(const Result<Args>& result) {
  const auto* error = find_error<ParseError>(result.error().get());
  EXPECT_NE(error, nullptr);
  return *error;
}

TEST(Parser, DefaultsAndEveryField) {
  // Without any words the optional fields stay empty, while collect_mode and page_size already
  // hold their defaults.
  auto args = parse_list({});
  ASSERT_TRUE(args);
  EXPECT_FALSE(args->uri);
  EXPECT_EQ(args->collect_mode, CollectMode::pm);
  EXPECT_EQ(args->page_size, 20);
  EXPECT_FALSE(args->days);
  EXPECT_FALSE(args->config);

  // A single command line mixes long options, short options and the positional, so it also shows
  // that no option swallows the word of its neighbour.
  auto full = parse_list({"codex://x",
                          "--list",
                          "--search",
                          "s",
                          "--stats",
                          "--providers",
                          "--config",
                          "view",
                          "--reindex",
                          "--collect",
                          "--collect-mode",
                          "insight",
                          "--dry-run",
                          "--emit-prompt",
                          "--since",
                          "a",
                          "--until",
                          "b",
                          "--save",
                          "c",
                          "--summary",
                          "-i",
                          "--head",
                          "-d",
                          "3",
                          "-q",
                          "",
                          "--no-metadata-summary",
                          "-p",
                          "5",
                          "--format",
                          "json",
                          "--output",
                          "o\xff",
                          "--lang",
                          "zh",
                          "--shortcut",
                          "x"});
  // Stops the test here on a refusal, because the lines below dereference the result, and prints
  // the parser's own message.
  ASSERT_TRUE(full) << full.error()->text();
  EXPECT_EQ(full->uri, "codex://x");
  EXPECT_TRUE(full->list && full->stats && full->providers && full->reindex && full->collect);
  EXPECT_TRUE(full->dry_run && full->emit_prompt && full->summary && full->interactive);
  EXPECT_TRUE(full->head && full->no_metadata_summary);
  EXPECT_EQ(full->search, "s");
  EXPECT_EQ(full->config, "view");
  EXPECT_EQ(full->collect_mode, CollectMode::insight);
  EXPECT_EQ(full->since, "a");
  EXPECT_EQ(full->until, "b");
  EXPECT_EQ(full->save, "c");
  EXPECT_EQ(full->days, 3);
  // An empty query is present but empty, which differs from no query at all. An empty --output, by
  // contrast, is refused as missing.
  EXPECT_EQ(full->query, "");
  EXPECT_EQ(full->page_size, 5);
  EXPECT_EQ(full->format, "json");
  // The byte 0xff is not valid UTF-8. A path keeps it unchanged, whereas --query refuses it in the
  // cases below.
  EXPECT_EQ(full->output->native(), "o\xff");
  EXPECT_EQ(full->lang, "zh");
}

// A long name may be shortened as long as one argument fits, aliases included: "--cap" reaches
// providers through "--capabilities". When an option is repeated, the last value wins.
TEST(Parser, AbbreviationsAliasesAndRepeats) {
  EXPECT_TRUE(parse_list({"--prov"})->providers);
  EXPECT_TRUE(parse_list({"--cap"})->providers);
  EXPECT_TRUE(parse_list({"--capabilities"})->providers);
  // "--collect" is also the beginning of "--collect-mode", but an exact name beats a longer match.
  // One more piece, "--collect-m", leaves only the mode option.
  auto exact = parse_list({"--collect"});
  EXPECT_TRUE(exact->collect);
  EXPECT_EQ(parse_list({"--collect-m", "insight"})->collect_mode, CollectMode::insight);
  EXPECT_EQ(parse_list({"--lang", "en", "--lang", "zh"})->lang, "zh");
  EXPECT_EQ(parse_list({"--la=zh", "--lang", "en"})->lang, "en");
  EXPECT_EQ(parse_list({"-q", "a", "--query=b"})->query, "b");
  // A short option takes its value from the rest of its own word, and one leading "=" is dropped,
  // so "-d5" gives 5 and "-d=6" gives 6.
  EXPECT_EQ(parse_list({"-d5"})->days, 5);
  EXPECT_EQ(parse_list({"-d=6"})->days, 6);
  // A negative number after --days is a value, not an unknown option "-3".
  EXPECT_EQ(parse_list({"--days", "-3"})->days, -3);
  EXPECT_EQ(parse_list({"--days", "+4"})->days, 4);
  // The smallest 64-bit value has no positive counterpart, so a parser that read the digits first
  // and negated afterwards would overflow. The same digits without the sign are refused below.
  EXPECT_EQ(parse_list({"--days=-9223372036854775808"})->days, INT64_MIN);
  // In "-id" the flag i takes no value, so reading goes on to d, which finds its word used up and
  // takes the next one.
  auto cluster = parse_list({"-id", "2"});
  EXPECT_TRUE(cluster->interactive);
  EXPECT_EQ(cluster->days, 2);
  // After "--" even a word that looks like an option is the positional, and a lone "-" is
  // positional without it.
  EXPECT_EQ(parse_list({"--", "--list"})->uri, "--list");
  EXPECT_EQ(parse_list({"-"})->uri, "-");
  EXPECT_EQ(parse_list({"--shortcut=x"})->uri, std::nullopt);
}

// Each row pairs a command line with its exact message. The loop also checks exit status 2 and the
// full rendering with the usage line.
TEST(Parser, Refusals) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A single dash starts short options: "-list" fails at the unknown l, while "-days" is d with
  // the value "ays". Choices are compared with case, so "ZH" and "Insight" are refused.
  // 9223372036854775808 is one above the largest signed 64-bit value.
  const Case cases[] = {
      {{"--co"}, "ambiguous argument '--co' could be '--config', '--collect', '--collect-mode'"},
      {{"--he"}, "ambiguous argument '--he' could be '--head', '--help'"},
      {{"--nope"}, "unexpected argument '--nope' found"},
      {{"-x"}, "unexpected argument '-x' found"},
      {{"-list"}, "unexpected argument '-l' found"},
      {{"-days"}, "invalid value 'ays' for '--days <DAYS>': invalid digit found in string"},
      {{"a", "b"}, "unexpected argument 'b' found"},
      {{"--lang", "ZH"}, "invalid value 'ZH' for '--lang <LANG>'\n  [possible values: en, zh]"},
      {{"--config", ""},
       "invalid value '' for '--config <CONFIG>'\n  [possible values: view, edit]"},
      {{"--collect-mode", "Insight"},
       "invalid value 'Insight' for '--collect-mode <COLLECT_MODE>'\n  [possible values: pm, "
       "insight]"},
      {{"--days", "x"}, "invalid value 'x' for '--days <DAYS>': invalid digit found in string"},
      {{"--days", "1.5"}, "invalid value '1.5' for '--days <DAYS>': invalid digit found in string"},
      {{"--days", "+-1"}, "invalid value '+-1' for '--days <DAYS>': invalid digit found in string"},
      {{"--days", "9223372036854775808"},
       "invalid value '9223372036854775808' for '--days <DAYS>': number too large to fit in "
       "target type"},
      {{"-p", "many"},
       "invalid value 'many' for '--page-size <PAGE_SIZE>': invalid digit found in string"},
      {{"--days="}, "invalid value '' for '--days <DAYS>': cannot parse integer from empty string"},
      {{"--query"}, "a value is required for '--query <QUERY>' but none was supplied"},
      {{"--query", "--list"}, "a value is required for '--query <QUERY>' but none was supplied"},
      {{"--output", ""}, "a value is required for '--output <OUTPUT>' but none was supplied"},
      {{"--list=yes"}, "unexpected value 'yes' for '--list' found; no more were expected"},
      {{"--query", "a\xff"}, "invalid UTF-8 was detected in one or more arguments"},
      {{"codex://\xff"}, "invalid UTF-8 was detected in one or more arguments"},
  };
  for (const auto& c : cases) {
    auto result = parse_list(c.args);
    ASSERT_FALSE(result) << c.args.front();
    const auto& error = parse_error(result);
    EXPECT_EQ(error.text(), c.message);
    EXPECT_EQ(error.exit_status(), 2);
    EXPECT_EQ(error.rendered(), "error: " + c.message +
                                    "\n\nUsage: quarlo [OPTIONS] [URI]\n\nFor more information, "
                                    "try '--help'.\n");
  }
}

// Words are handled from left to right and the first stop decides. "--nope" after "--version" goes
// unreported, while a bad --lang before "--help" wins with exit status 2.
TEST(Parser, HelpAndVersionStopTheParse) {
  auto version = parse_list({"--version", "--nope"});
  ASSERT_FALSE(version);
  EXPECT_TRUE(parse_error(version).is_display());
  EXPECT_EQ(parse_error(version).rendered(), "quarlo 1.0.0\n");
  EXPECT_EQ(parse_error(version).exit_status(), 0);
  EXPECT_EQ(parse_error(parse_list({"--vers"})).rendered(), "quarlo 1.0.0\n");

  // "--hel" fits only --help, whereas "--he" is ambiguous with --head. In "-ih" the help request
  // is found behind another flag.
  for (std::vector<std::string> words :
       {std::vector<std::string>{"-h"}, {"--help"}, {"--hel"}, {"-ih"}}) {
    auto help = parse_list(words);
    ASSERT_FALSE(help);
    EXPECT_TRUE(parse_error(help).is_display());
    EXPECT_TRUE(parse_error(help).rendered().starts_with("About text\n")) << words.front();
  }
  auto after_error = parse_list({"--lang", "x", "--help"});
  EXPECT_EQ(parse_error(after_error).exit_status(), 2);
}

TEST(Parser, HelpLayout) {
  std::string help = render_help(test_command(), "quarlo");
  EXPECT_TRUE(
      help.starts_with("About text\n\nUsage: quarlo [OPTIONS] [URI]\n\nArguments:\n  [URI]"));
  // An option without a short letter is indented by six columns, the width of "  -d, ", so the
  // long names line up.
  EXPECT_NE(help.find("\n      --collect-mode <COLLECT_MODE>  help of collect_mode [default: pm] "
                      "[possible values: pm, insight]\n"),
            std::string::npos);
  EXPECT_NE(help.find("\n  -d, --days <DAYS>"), std::string::npos);
  // The alias is accepted by the parser but not listed in the help.
  EXPECT_EQ(help.find("capabilities"), std::string::npos);
  // Positions in the text stand for the order of the table: the program's own arguments, then
  // version, then shortcut.
  size_t version = help.find("--version");
  size_t shortcut = help.find("--shortcut");
  size_t lang = help.find("--lang");
  EXPECT_LT(lang, version);
  EXPECT_LT(version, shortcut);
  EXPECT_TRUE(help.ends_with("  -h, --help                     Print help\n\nAfter text.\n") ||
              help.find("Print help\n\nAfter text.\n") != std::string::npos);
}

}  // namespace
}  // namespace quarlo::cli
