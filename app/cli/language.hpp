// The UI language chosen before parsing: the last --lang on the command line,
// else the locale variables.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/text/lang.hpp"

namespace quarlo::cli {

// Reads one environment variable's bytes; nothing when it is unset.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> process_env(const char* name);

// Chinese exactly for the value "zh" of --lang, else English.
Lang language_named(std::string_view value);

// The language before parsing. Scans the arguments from the last to the first for
// "--lang <value>" or "--lang=<value>" (Chinese exactly for "zh"); else the
// first of LC_ALL, LC_MESSAGES, LANG that is set, valid UTF-8 and not empty
// decides, lower-cased: Chinese when it begins with "zh". Else English.
Lang detect_language(std::span<const std::string> args, const EnvLookup& env = process_env);

// The locale rule without lower-casing, as the dispatcher decides: the first
// of LC_ALL, LC_MESSAGES, LANG that is set, valid UTF-8 and not empty;
// Chinese when it begins with lower-case "zh".
Lang locale_language_literal(const EnvLookup& env = process_env);

}  // namespace quarlo::cli
