// A small table-driven command-line parser: long options with unique-prefix
// abbreviation (an exact name always wins), hidden aliases, short options and
// clusters, "--name=value", "--" ending the options, the last occurrence of an
// option winning, typed values (text, byte path, signed 64-bit integer) with
// possible values, and its own help, version and usage-error output.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"

namespace quarlo::cli {

// What an argument takes.
enum class ValueKind {
  flag,     // no value; present means true
  text,     // valid UTF-8, possibly empty
  path,     // any bytes, not empty
  integer,  // decimal, optional sign, within signed 64 bits
  version,  // prints the version and ends the parse
};

struct ArgDef {
  std::string id;
  std::string long_name;                    // without "--"; empty for the positional
  std::optional<char> short_name;           // without "-"
  std::vector<std::string> hidden_aliases;  // long names not shown in help
  std::string value_name;                   // shown as <NAME>; empty for flags
  ValueKind kind = ValueKind::flag;
  std::vector<std::string> possible_values;  // compared exactly; empty: any
  std::optional<std::string> default_value;  // shown in help and filled in
  bool allow_hyphen_values = false;          // the value may begin with "-"
  bool positional = false;
  std::string help;
};

struct Command {
  std::string name;
  std::string version;
  std::string about;
  std::string after_help;
  std::vector<ArgDef> args;

  // The argument with this id; an unknown id is a programming error that
  // stops the program.
  ArgDef& arg(std::string_view id);
};

enum class ErrorKind {
  display_help,
  display_version,
  unknown_argument,
  ambiguous_argument,
  missing_value,
  invalid_value,
  unexpected_value,
  invalid_utf8,
  value_validation,
};

// The parser's own outcome when it does not yield values: help or version
// output, or a usage error. It carries its complete output text; help and
// version go to standard output, usage errors to standard error.
class ParseError final : public Error {
 public:
  ParseError(ErrorKind kind, std::string message, std::string rendered)
      : kind_(kind), message_(std::move(message)), rendered_(std::move(rendered)) {}

  std::string text() const override { return message_; }
  // Help or version display rather than a refusal.
  bool is_display() const {
    return kind_ == ErrorKind::display_help || kind_ == ErrorKind::display_version;
  }
  // 0 for help and version, 2 for usage errors.
  int exit_status() const { return is_display() ? 0 : 2; }
  // The full output text, ending in a line feed.
  const std::string& rendered() const { return rendered_; }

 private:
  ErrorKind kind_;
  std::string message_;
  std::string rendered_;
};

// The parsed values by argument id; the last occurrence of an option wins.
// Flags hold "true"; defaults are filled in for arguments not given.
struct Matches {
  std::map<std::string, std::string, std::less<>> values;
  std::map<std::string, bool, std::less<>> given;  // explicitly on the command line

  bool contains(std::string_view id) const { return given.contains(id); }
  std::optional<std::string> get(std::string_view id) const;
};

// Parses `argv` (element 0 is the program path, whose file name the usage
// line shows). Help ("-h", "--help") and version requests and every refusal
// come back as a ParseError.
Result<Matches> parse(const Command& command, std::span<const std::string> argv);

// The help text: about, usage, arguments, options, after-help.
std::string render_help(const Command& command, std::string_view bin_name);

// A usage error in the parser's own form ("error: <message>", the usage line
// and the help hint), for checks made after parsing.
ErrorPtr usage_error(const Command& command, std::string_view bin_name, ErrorKind kind,
                     std::string message);

}  // namespace quarlo::cli
