/*
 * Defines the command line as a table of ArgDef records and turns a parse result into the typed
 * Args record. build_command assembles the table through augment_args, then attaches a help text
 * in the chosen language to each entry; parse_args runs the generic parser over argv and copies
 * the matched strings into Args. The string id is what ties the parts together: the definitions,
 * kHelpKeys and the lookups in parse_args must spell it the same way. A misspelled id in the help
 * table stops the program, while a misspelled one in parse_args just reads as not given.
 */
#include "app/cli/args.hpp"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/output/i18n.hpp"

namespace quarlo::cli {
namespace {

// Display text only: naming an alias here does not make the parser accept it. --capabilities works
// because augment_args registers it as a hidden alias.
constexpr TextPair kAfterHelp{
    "Compatibility aliases: -days, -output, -format, -summary, -since, -until, -config, "
    "-page-size, -query, -v; --capabilities is an alias for --providers.",
    "兼容别名：-days、-output、-format、-summary、-since、-until、-config、-page-size、-query、-v；"
    "--capabilities 等同于 --providers。"};

// The id keeps its underscores as the lookup key, while the spelling on the command line gets
// hyphens: "dry_run" becomes --dry-run. The kind stays at its default, ValueKind::flag.
ArgDef flag(std::string id) {
  ArgDef arg;
  arg.long_name = id;
  for (char& c : arg.long_name) c = c == '_' ? '-' : c;
  // Moved last, because long_name was copied from id above.
  arg.id = std::move(id);
  return arg;
}

// Starts from flag() for the naming rule, then sets the kind, which is what makes the parser
// expect a value. The value name affects help and messages.
ArgDef option(std::string id, std::string value_name, ValueKind kind = ValueKind::text) {
  ArgDef arg = flag(std::move(id));
  arg.value_name = std::move(value_name);
  arg.kind = kind;
  return arg;
}

ArgDef with_short(ArgDef arg, char short_name) {
  arg.short_name = short_name;
  return arg;
}

// The catalog key of each argument's help text.
constexpr std::pair<std::string_view, Msg> kHelpKeys[] = {
    {"uri", Msg::CLI_URI_HELP},
    {"list", Msg::CLI_LIST_HELP},
    {"search", Msg::CLI_SEARCH_HELP},
    {"stats", Msg::CLI_STATS_HELP},
    {"providers", Msg::CLI_PROVIDERS_HELP},
    {"config", Msg::CLI_CONFIG_HELP},
    {"reindex", Msg::CLI_REINDEX_HELP},
    {"collect", Msg::CLI_COLLECT_HELP},
    {"collect_mode", Msg::CLI_COLLECT_MODE_HELP},
    {"dry_run", Msg::CLI_DRY_RUN_HELP},
    {"emit_prompt", Msg::CLI_EMIT_PROMPT_HELP},
    {"since", Msg::CLI_SINCE_HELP},
    {"until", Msg::CLI_UNTIL_HELP},
    {"save", Msg::CLI_SAVE_HELP},
    {"summary", Msg::CLI_SUMMARY_HELP},
    {"interactive", Msg::CLI_INTERACTIVE_HELP},
    {"head", Msg::CLI_HEAD_HELP},
    {"days", Msg::CLI_DAYS_HELP},
    {"query", Msg::CLI_QUERY_HELP},
    {"no_metadata_summary", Msg::CLI_NO_METADATA_SUMMARY_HELP},
    {"page_size", Msg::CLI_PAGE_SIZE_HELP},
    {"format", Msg::CLI_FORMAT_HELP},
    {"output", Msg::CLI_OUTPUT_HELP},
    {"lang", Msg::CLI_LANG_HELP},
    {"version", Msg::CLI_VERSION_HELP},
    {"shortcut", Msg::CLI_SHORTCUT_HELP},
};

// build_command asks for a key for each defined argument, so a definition without a row in
// kHelpKeys aborts as soon as the command is built, whatever the user typed.
Msg help_key(std::string_view id) {
  for (const auto& [arg_id, key] : kHelpKeys) {
    if (arg_id == id) return key;
  }
  // A string_view need not end in a zero byte, so the length is passed as the precision.
  std::fprintf(stderr, "no help text for argument: %.*s\n", static_cast<int>(id.size()), id.data());
  std::abort();
}

// Tests whether the flag was given on the command line, not its stored value; a filled-in default
// would not count.
bool flag_value(const Matches& matches, std::string_view id) { return matches.contains(id); }

// Expects text that the parser has already accepted as ValueKind::integer. There is no error path:
// text that is not a number would yield 0.
std::int64_t integer_value(const std::string& text) {
  std::string_view digits = text;
  // The parser allows a leading plus but from_chars does not. Without this step "+7" would give 0
  // instead of 7.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::int64_t number = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), number);
  return number;
}

}  // namespace

// The reverse of the mapping in parse_args; the strings must match the possible values of
// collect_mode.
std::string_view collect_mode_name(CollectMode mode) {
  return mode == CollectMode::insight ? "insight" : "pm";
}

void augment_args(Command& command) {
  ArgDef uri = option("uri", "URI");
  // flag() derived the long name "uri" from the id. Left in place, --uri would be accepted as an
  // option too.
  uri.long_name.clear();
  uri.positional = true;

  ArgDef providers = flag("providers");
  providers.hidden_aliases = {"capabilities"};

  ArgDef config = option("config", "CONFIG");
  config.possible_values = {"view", "edit"};

  ArgDef collect_mode = option("collect_mode", "COLLECT_MODE");
  collect_mode.possible_values = {"pm", "insight"};
  // The parser fills this in after reading the arguments, so get() returns "pm" when the option is
  // absent while contains() stays false.
  collect_mode.default_value = "pm";

  ArgDef days = with_short(option("days", "DAYS", ValueKind::integer), 'd');
  // Lets "--days -5" take -5 as its value; without this the parser would report a missing value.
  days.allow_hyphen_values = true;

  ArgDef page_size = with_short(option("page_size", "PAGE_SIZE", ValueKind::integer), 'p');
  // The same default stands in Args::page_size and in the fallback in parse_args; change them
  // together.
  page_size.default_value = "20";

  ArgDef lang = option("lang", "LANG");
  lang.possible_values = {"en", "zh"};

  command.version = std::string(kVersion);
  // This order is the order of the help output. parse_args looks values up by id and does not
  // depend on it.
  command.args = {
      std::move(uri),
      flag("list"),
      option("search", "SEARCH"),
      flag("stats"),
      std::move(providers),
      std::move(config),
      flag("reindex"),
      flag("collect"),
      std::move(collect_mode),
      flag("dry_run"),
      flag("emit_prompt"),
      option("since", "SINCE"),
      option("until", "UNTIL"),
      option("save", "SAVE"),
      flag("summary"),
      with_short(flag("interactive"), 'i'),
      flag("head"),
      std::move(days),
      with_short(option("query", "QUERY"), 'q'),
      flag("no_metadata_summary"),
      std::move(page_size),
      option("format", "FORMAT"),
      option("output", "OUTPUT", ValueKind::path),
      std::move(lang),
  };
}

void localize_help(Command& command, std::string_view id, Msg key, Lang lang) {
  command.arg(id).help = output::i18n::t(key, lang);
}

Command build_command(Lang lang) {
  Command command;
  command.name = "quarlo";
  augment_args(command);
  command.about = output::i18n::t(Msg::CLI_DESC, lang);
  ArgDef version = flag("version");
  // With the flag kind the parser would merely store "true"; this kind makes it end the parse with
  // the version text.
  version.kind = ValueKind::version;
  command.args.push_back(std::move(version));
  command.args.push_back(option("shortcut", "SHORTCUT"));
  std::vector<std::string> ids;
  for (const auto& arg : command.args) ids.push_back(arg.id);
  // Arguments must be in command.args before this loop, since one added later would keep an empty
  // help text.
  for (const auto& id : ids) localize_help(command, id, help_key(id), lang);
  command.after_help = std::string(kAfterHelp.in(lang));
  return command;
}

Result<Args> parse_args(const Command& command, std::span<const std::string> argv) {
  auto parsed = parse(command, argv);
  // Help and version requests take this path too, so a failed result is not necessarily a usage
  // error.
  if (!parsed) return std::unexpected(parsed.error());
  const Matches& m = *parsed;
  Args args;
  args.uri = m.get("uri");
  args.list = flag_value(m, "list");
  args.search = m.get("search");
  args.stats = flag_value(m, "stats");
  args.providers = flag_value(m, "providers");
  args.config = m.get("config");
  args.reindex = flag_value(m, "reindex");
  args.collect = flag_value(m, "collect");
  // possible_values has already refused other spellings, so what is not "insight" here is "pm",
  // given or by default.
  args.collect_mode = m.get("collect_mode") == "insight" ? CollectMode::insight : CollectMode::pm;
  args.dry_run = flag_value(m, "dry_run");
  args.emit_prompt = flag_value(m, "emit_prompt");
  args.since = m.get("since");
  args.until = m.get("until");
  args.save = m.get("save");
  args.summary = flag_value(m, "summary");
  args.interactive = flag_value(m, "interactive");
  args.head = flag_value(m, "head");
  // Left empty when absent, so that callers can tell "not given" from an explicit 0.
  if (auto days = m.get("days")) args.days = integer_value(*days);
  args.query = m.get("query");
  args.no_metadata_summary = flag_value(m, "no_metadata_summary");
  // build_command supplies the default "20", so the fallback matters just for a command built
  // without it.
  args.page_size = integer_value(m.get("page_size").value_or("20"));
  args.format = m.get("format");
  if (auto output = m.get("output")) args.output = std::filesystem::path(*output);
  args.lang = m.get("lang");
  return args;
}

}  // namespace quarlo::cli
