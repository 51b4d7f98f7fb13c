// The program's one command: its arguments, help texts from the message
// catalogs, and the parsed record Args that the dispatcher consumes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/cli/parser.hpp"
#include "core/error/error.hpp"
#include "core/text/lang.hpp"
#include "core/text/message_key.hpp"

namespace quarlo::cli {

inline constexpr std::string_view kVersion = "1.0.0";

// The collect output mode, in listing order.
enum class CollectMode { pm, insight };

// "pm" or "insight".
std::string_view collect_mode_name(CollectMode mode);

// The parsed command line. Optional fields are absent when the option was not
// given; an empty value given on the command line is present and empty.
struct Args {
  std::optional<std::string> uri;
  bool list = false;
  std::optional<std::string> search;
  bool stats = false;
  bool providers = false;
  std::optional<std::string> config;  // "view" or "edit"
  bool reindex = false;
  bool collect = false;
  CollectMode collect_mode = CollectMode::pm;
  bool dry_run = false;
  bool emit_prompt = false;
  std::optional<std::string> since;
  std::optional<std::string> until;
  std::optional<std::string> save;
  bool summary = false;
  bool interactive = false;
  bool head = false;
  std::optional<std::int64_t> days;
  std::optional<std::string> query;
  bool no_metadata_summary = false;
  std::int64_t page_size = 20;
  std::optional<std::string> format;
  std::optional<std::filesystem::path> output;  // bytes as given
  std::optional<std::string> lang;              // "en" or "zh"
};

// Adds the 24 arguments of Args (positional URI first), in help order, and
// the version "1.0.0" to `command`.
void augment_args(Command& command);

// Replaces the help text of argument `id` by the catalog text of `key` (one
// of the CLI_<ID>_HELP keys) in the chosen language. An unknown id is a
// programming error that stops the program.
void localize_help(Command& command, std::string_view id, Msg key, Lang lang);

// The complete command "quarlo": the Args arguments, --version, --shortcut,
// the about and after-help texts and every help text in the chosen language.
Command build_command(Lang lang);

// Parses `argv` (element 0 is the program path) with `command`. Help,
// version and usage errors come back as a ParseError.
Result<Args> parse_args(const Command& command, std::span<const std::string> argv);

}  // namespace quarlo::cli
