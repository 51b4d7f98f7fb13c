/*
 * Reads an argument list in one pass against a table of ArgDef records and yields either the
 * values by id or a ParseError with its finished output text. Parser::run sorts each element into
 * a long option, a short cluster or a positional; those handlers find the definition and pass the
 * value to store, which checks and records it. The handlers share index_, which already points
 * past the current element, so an option can consume the next one as its value. The first failure
 * ends the run, and help and version requests leave by the same route. Defaults are filled in
 * after the last element.
 */
#include "app/cli/parser.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/output/safe_text.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::cli {
namespace {

constexpr std::string_view kHelpLong = "help";

// An argument as a message echoes it: lossy UTF-8 without control characters,
// so that no argument can drive the terminal.
std::string shown(std::string_view bytes) { return output::render::safe_inline(bytes); }

// Why `value` is no signed 64-bit decimal integer (an optional "+" or "-"
// and digits), or nothing when it is one.
std::optional<std::string_view> integer_problem(std::string_view value) {
  if (value.empty()) return "cannot parse integer from empty string";
  std::string_view digits = value;
  bool negative = digits.front() == '-';
  if (digits.front() == '+' || negative) digits.remove_prefix(1);
  // A lone "+" or "-" leaves no digits and is refused here.
  bool all_digits = !digits.empty();
  for (char c : digits) all_digits = all_digits && c >= '0' && c <= '9';
  if (!all_digits) return "invalid digit found in string";
  std::int64_t number = 0;
  // from_chars refuses a plus sign, so it is dropped: "+5" is read as "5". The minus stays,
  // because -9223372036854775808 fits while the same digits without it do not.
  std::string signed_digits(negative ? "-" : "");
  signed_digits += digits;
  auto [end, ec] =
      std::from_chars(signed_digits.data(), signed_digits.data() + signed_digits.size(), number);
  // The text is known to be digits by now, so range is the remaining way to fail:
  // 9223372036854775808 is too large, -9223372036854775809 too small.
  if (ec == std::errc::result_out_of_range) {
    return negative ? "number too small to fit in target type"
                    : "number too large to fit in target type";
  }
  return std::nullopt;
}

std::string_view file_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// How an option is named in messages: "--days <DAYS>", "-d <DAYS>", "[URI]".
std::string display_name(const ArgDef& arg) {
  if (arg.positional) return fmt::format("[{}]", arg.value_name);
  // An option without a long name must have a short one, since short_name is read here without a
  // check.
  std::string name = arg.long_name.empty() ? fmt::format("-{}", *arg.short_name)
                                           : fmt::format("--{}", arg.long_name);
  if (!arg.value_name.empty()) name += fmt::format(" <{}>", arg.value_name);
  return name;
}

// With one positional this gives "Usage: quarlo [OPTIONS] [URI]".
std::string usage_line(const Command& command, std::string_view bin_name) {
  std::string line = fmt::format("Usage: {} [OPTIONS]", bin_name);
  for (const auto& arg : command.args) {
    if (!arg.positional) continue;
    line += ' ';
    line += display_name(arg);
  }
  return line;
}

std::string render_error(const Command& command, std::string_view bin_name,
                         const std::string& message) {
  return fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message,
                     usage_line(command, bin_name));
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += sep;
    out += item;
  }
  return out;
}

// One parse run over an argument list.
class Parser {
 public:
  // Keeps a reference and a span, so the command and the arguments must outlive the parser. With
  // an empty argv the command's own name stands in for the program name, and run yields just the
  // defaults.
  Parser(const Command& command, std::span<const std::string> argv)
      : command_(command),
        argv_(argv),
        bin_(argv.empty() ? command.name : shown(file_name(argv.front()))) {}

  Result<Matches> run();

 private:
  std::unexpected<ErrorPtr> error(ErrorKind kind, std::string message) const {
    // Rendered before message is moved into the error object below.
    std::string rendered = render_error(command_, bin_, message);
    return std::unexpected<ErrorPtr>(
        std::make_shared<ParseError>(kind, std::move(message), std::move(rendered)));
  }

  // Resolves a long name: exact names and aliases first, then a unique prefix.
  Result<const ArgDef*> find_long(std::string_view name, std::string_view token) const;
  const ArgDef* find_short(char name) const;
  // Checks and stores one value of `arg`.
  Status store(const ArgDef& arg, std::string_view value);
  // Takes the value of an option written without "=": the next element.
  Status take_next_value(const ArgDef& arg);
  Status long_option(std::string_view token);
  Status short_cluster(std::string_view token);
  Status positional(std::string_view token);
  std::optional<std::unexpected<ErrorPtr>> special(const ArgDef* arg);

  const Command& command_;
  std::span<const std::string> argv_;
  std::string bin_;
  // The next element to read; it starts at 1 to skip the program path.
  size_t index_ = 1;
  bool positional_taken_ = false;
  Matches matches_;
};

// Marks the built-in help option, which has no definition of its own. Made
// on first use, not before main, since its texts may allocate.
const ArgDef& help_arg() {
  // The static object has one fixed address, and special and long_option recognise the help option
  // by comparing that address.
  static const ArgDef help = [] {
    ArgDef arg;
    arg.id = "help";
    arg.long_name = std::string(kHelpLong);
    arg.short_name = 'h';
    arg.help = "Print help";
    return arg;
  }();
  return help;
}

Result<const ArgDef*> Parser::find_long(std::string_view name, std::string_view token) const {
  auto names_of = [](const ArgDef& arg) {
    std::vector<std::string_view> names;
    // Leaving out empty names keeps "--=x", whose name part is empty, from matching the positional
    // exactly.
    if (!arg.long_name.empty()) names.push_back(arg.long_name);
    for (const auto& alias : arg.hidden_aliases) names.push_back(alias);
    return names;
  };
  std::vector<const ArgDef*> all;
  for (const auto& arg : command_.args) all.push_back(&arg);
  all.push_back(&help_arg());
  // Exact names are tried across the whole table before prefixes. Otherwise --collect would be
  // ambiguous, being also the start of --collect-mode.
  for (const ArgDef* arg : all) {
    for (auto long_name : names_of(*arg)) {
      if (long_name == name) return arg;
    }
  }
  // hits counts arguments and hit_names counts spellings, so an argument matched by both its name
  // and an alias is still a unique hit. For example --cap finds providers through its alias, while
  // --col is ambiguous between collect and collect-mode.
  std::vector<const ArgDef*> hits;
  std::vector<std::string> hit_names;
  // An empty name is a prefix of everything; it is reported as unknown instead of ambiguous.
  if (!name.empty()) {
    for (const ArgDef* arg : all) {
      bool matched = false;
      for (auto long_name : names_of(*arg)) {
        if (!long_name.starts_with(name)) continue;
        hit_names.push_back(fmt::format("'--{}'", long_name));
        matched = true;
      }
      if (matched) hits.push_back(arg);
    }
  }
  if (hits.size() == 1) return hits.front();
  if (hits.empty())
    return error(ErrorKind::unknown_argument,
                 fmt::format("unexpected argument '{}' found", shown(token)));
  return error(ErrorKind::ambiguous_argument, fmt::format("ambiguous argument '{}' could be {}",
                                                          shown(token), joined(hit_names, ", ")));
}

const ArgDef* Parser::find_short(char name) const {
  // Checked before the table, so a definition that used 'h' as its short name would not be
  // reached.
  if (name == 'h') return &help_arg();
  for (const auto& arg : command_.args) {
    if (arg.short_name == name) return &arg;
  }
  return nullptr;
}

// Each value from the command line passes through here, including the "true" of a flag, so the
// checks apply however the option was written. Defaults bypass it.
Status Parser::store(const ArgDef& arg, std::string_view value) {
  std::string name = display_name(arg);
  // A path may hold bytes that are not UTF-8, so it is exempt from this check.
  if (arg.kind != ValueKind::path && !quarlo::text::utf8::is_valid(value)) {
    return error(ErrorKind::invalid_utf8, "invalid UTF-8 was detected in one or more arguments");
  }
  // An empty path is refused, as with "--output=", whereas an empty text value is stored.
  if (arg.kind == ValueKind::path && value.empty()) {
    return error(ErrorKind::missing_value,
                 fmt::format("a value is required for '{}' but none was supplied", name));
  }
  if (!arg.possible_values.empty()) {
    bool known = false;
    for (const auto& possible : arg.possible_values) known = known || possible == value;
    if (!known) {
      return error(ErrorKind::invalid_value,
                   fmt::format("invalid value '{}' for '{}'\n  [possible values: {}]", shown(value),
                               name, joined(arg.possible_values, ", ")));
    }
  }
  if (arg.kind == ValueKind::integer) {
    if (auto reason = integer_problem(value)) {
      return error(ErrorKind::invalid_value,
                   fmt::format("invalid value '{}' for '{}': {}", shown(value), name, *reason));
    }
  }
  // Overwriting is what makes the last occurrence win. Earlier ones were still checked, so "--days
  // x --days 3" fails at the x.
  matches_.values[arg.id] = std::string(value);
  matches_.given[arg.id] = true;
  return {};
}

Status Parser::take_next_value(const ArgDef& arg) {
  bool has_next = index_ < argv_.size();
  std::string_view next = has_next ? std::string_view(argv_[index_]) : std::string_view{};
  // A single "-" is accepted as a value, because it is too short to be an option.
  bool looks_like_option = next.size() > 1 && next.front() == '-';
  // With allow_hyphen_values even "--days --list" takes --list as the value, which then fails as
  // an integer.
  if (!has_next || (looks_like_option && !arg.allow_hyphen_values)) {
    return error(
        ErrorKind::missing_value,
        fmt::format("a value is required for '{}' but none was supplied", display_name(arg)));
  }
  // Step past the value before storing it, so that run does not read it again as an argument of
  // its own.
  ++index_;
  return store(arg, next);
}

// Ends the parse for help and version by returning an error that holds the text to print; for
// other arguments it returns nothing. Elements after the request are not looked at, but a mistake
// before it is reported first.
std::optional<std::unexpected<ErrorPtr>> Parser::special(const ArgDef* arg) {
  if (arg == &help_arg()) {
    std::string help = render_help(command_, bin_);
    return std::unexpected<ErrorPtr>(
        std::make_shared<ParseError>(ErrorKind::display_help, "help", help));
  }
  if (arg->kind == ValueKind::version) {
    std::string version = fmt::format("{} {}\n", command_.name, command_.version);
    return std::unexpected<ErrorPtr>(
        std::make_shared<ParseError>(ErrorKind::display_version, "version", version));
  }
  return std::nullopt;
}

Status Parser::long_option(std::string_view token) {
  std::string_view body = token.substr(2);
  size_t eq = body.find('=');
  std::string_view name = body.substr(0, eq);
  // For the message the token is cut before its "=". eq counts within body, which lacks the two
  // hyphens, so in "--foo=1" eq is 3 and the first 5 characters give "--foo".
  auto found = find_long(name, eq == std::string_view::npos ? token : token.substr(0, eq + 2));
  if (!found) return std::unexpected(found.error());
  const ArgDef& arg = **found;
  bool takes_value =
      arg.kind != ValueKind::flag && arg.kind != ValueKind::version && &arg != &help_arg();
  // Must come before special, so that "--help=x" is refused instead of printing the help.
  if (eq != std::string_view::npos && !takes_value) {
    return error(ErrorKind::unexpected_value,
                 fmt::format("unexpected value '{}' for '--{}' found; no more were expected",
                             shown(body.substr(eq + 1)), arg.long_name));
  }
  if (auto done = special(&arg)) return *done;
  if (!takes_value) return store(arg, "true");
  // The value is what follows the first "=": "--query=a=b" gives "a=b" and "--since=" gives an
  // empty string. A leading hyphen is accepted here without allow_hyphen_values.
  if (eq != std::string_view::npos) return store(arg, body.substr(eq + 1));
  return take_next_value(arg);
}

// Walks the letters after the hyphen. Flags are stored one by one, and the first option that takes
// a value uses up the rest of the token: "-id5" sets i and gives d the value 5, while "-id" takes
// the value from the next element.
Status Parser::short_cluster(std::string_view token) {
  for (size_t i = 1; i < token.size(); ++i) {
    const ArgDef* arg = find_short(token[i]);
    if (arg == nullptr) {
      // The whole first character, as any argument is shown.
      std::string rest = quarlo::text::utf8::lossy(token.substr(i));
      std::string first = shown(rest.substr(0, quarlo::text::utf8::char_end(rest, 0)));
      return error(ErrorKind::unknown_argument,
                   fmt::format("unexpected argument '-{}' found", first));
    }
    if (auto done = special(arg)) return *done;
    if (arg->kind == ValueKind::flag) {
      auto stored = store(*arg, "true");
      if (!stored) return stored;
      continue;
    }
    std::string_view attached = token.substr(i + 1);
    if (attached.starts_with('=')) attached.remove_prefix(1);
    // The length test catches "-d=": nothing is left after the "=", yet a value was written, so
    // the empty string is checked instead of taking the next element.
    if (!attached.empty() || i + 1 < token.size()) return store(*arg, attached);
    return take_next_value(*arg);
  }
  return {};
}

Status Parser::positional(std::string_view token) {
  const ArgDef* slot = nullptr;
  for (const auto& arg : command_.args) {
    // One positional is supported: the last one defined is the slot, and a second bare element is
    // refused as unexpected.
    if (arg.positional) slot = &arg;
  }
  if (slot == nullptr || positional_taken_) {
    return error(ErrorKind::unknown_argument,
                 fmt::format("unexpected argument '{}' found", shown(token)));
  }
  positional_taken_ = true;
  return store(*slot, token);
}

Result<Matches> Parser::run() {
  // Set by "--"; from then on elements such as "-x" are treated as positionals.
  bool options_ended = false;
  while (index_ < argv_.size()) {
    std::string_view token = argv_[index_++];
    Status step;
    // The emptiness test must precede front(), which is undefined on an empty string. An empty
    // element and a single "-" both count as positionals.
    if (options_ended || token == "-" || token.empty() || token.front() != '-') {
      step = positional(token);
    } else if (token == "--") {
      options_ended = true;
    } else if (token.starts_with("--")) {
      step = long_option(token);
    } else {
      step = short_cluster(token);
    }
    if (!step) return std::unexpected(step.error());
  }
  // Filled in last and not marked in given, so contains still tells whether the user wrote the
  // option.
  for (const auto& arg : command_.args) {
    if (arg.default_value && !matches_.values.contains(arg.id)) {
      matches_.values[arg.id] = *arg.default_value;
    }
  }
  // Moves the result out, so a Parser is good for one run.
  return std::move(matches_);
}

}  // namespace

// The reference points into args and becomes invalid if the vector grows.
ArgDef& Command::arg(std::string_view id) {
  for (auto& arg : args) {
    if (arg.id == id) return arg;
  }
  std::fprintf(stderr, "no argument with id '%.*s'\n", static_cast<int>(id.size()), id.data());
  std::abort();
}

// Returns defaults as well as given values, unlike contains, which looks at given alone.
std::optional<std::string> Matches::get(std::string_view id) const {
  auto found = values.find(id);
  if (found == values.end()) return std::nullopt;
  return found->second;
}

Result<Matches> parse(const Command& command, std::span<const std::string> argv) {
  return Parser(command, argv).run();
}

std::string render_help(const Command& command, std::string_view bin_name) {
  struct Row {
    std::string left;
    std::string right;
  };
  auto describe = [](const ArgDef& arg) {
    std::string text = arg.help;
    if (arg.default_value) text += fmt::format(" [default: {}]", *arg.default_value);
    if (!arg.possible_values.empty()) {
      text += fmt::format(" [possible values: {}]", joined(arg.possible_values, ", "));
    }
    return text;
  };
  std::vector<Row> positionals;
  std::vector<Row> options;
  for (const auto& arg : command.args) {
    if (arg.positional) {
      positionals.push_back({display_name(arg), describe(arg)});
      continue;
    }
    // Four spaces match the width of "-d, ", so the long names line up whether or not there is a
    // short one.
    std::string left = arg.short_name ? fmt::format("-{}, ", *arg.short_name) : "    ";
    left += fmt::format("--{}", arg.long_name);
    if (!arg.value_name.empty()) left += fmt::format(" <{}>", arg.value_name);
    options.push_back({std::move(left), describe(arg)});
  }
  // The help option is not in command.args and needs its own row.
  options.push_back({"-h, --help", help_arg().help});
  // One width is taken over both sections, so their descriptions start in the same column.
  size_t width = 0;
  for (const auto& row : positionals) width = std::max(width, row.left.size());
  for (const auto& row : options) width = std::max(width, row.left.size());

  std::string out;
  if (!command.about.empty()) out += command.about + "\n\n";
  out += usage_line(command, bin_name) + "\n";
  auto section = [&](std::string_view title, const std::vector<Row>& rows) {
    if (rows.empty()) return;
    out += fmt::format("\n{}:\n", title);
    for (const auto& row : rows) {
      out += fmt::format("  {:<{}}  {}\n", row.left, width, row.right);
    }
  };
  section("Arguments", positionals);
  section("Options", options);
  if (!command.after_help.empty()) out += "\n" + command.after_help + "\n";
  return out;
}

// Puts bin_name in the usage line as passed; the reduction to a file name that Parser applies to
// argv is not repeated here.
ErrorPtr usage_error(const Command& command, std::string_view bin_name, ErrorKind kind,
                     std::string message) {
  std::string rendered = render_error(command, bin_name, message);
  return std::make_shared<ParseError>(kind, std::move(message), std::move(rendered));
}

}  // namespace quarlo::cli
