// Shortcut presets: "--shortcut NAME VALUE..." replaced, before parsing, by
// the preset's argument templates from the configuration file, filled with
// the values.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/error/error.hpp"
#include "core/text/lang.hpp"

namespace quarlo::shortcut {

// Variable name to value, for filling templates.
using Variables = std::map<std::string, std::string, std::less<>>;

// Expands the first argument that is exactly "--shortcut": the option, the
// preset name after it and the values after that (up to the first argument
// beginning with "-") are replaced by the preset's templates, each filled
// into one argument; everything else stays in place. Without "--shortcut" the
// arguments come back unchanged and the configuration is not read. Errors
// carry the whole message in the language of `lang`, made terminal-safe: a
// missing or blank name, a configuration that cannot be read (with what
// helps: config::load_failure) or is not valid TOML, an unknown preset, a
// wrong number of values, an invalid date value, a template that
// fill_template refuses, or a failed home expansion.
Result<std::vector<std::string>> expand(std::vector<std::string> args, Lang lang);

// The first preset named exactly `name` (byte for byte), or null.
const Shortcut* find(std::span<const Shortcut> presets, std::string_view name);

// The value of the variable "date", or none.
std::optional<std::string> date_parameter(const Variables& variables);

// Fills one template: "{name}" (or "{name:}") is the variable's value, "{{"
// and "}}" are literal braces. Any other use of braces, "!" or a format after
// ":" fails with SHORTCUT_TEMPLATE_INVALID; a name that is no variable (also
// an empty one) with SHORTCUT_UNKNOWN_VARIABLE. A result that begins with "~"
// has the home folder expanded.
Result<std::string> fill_template(std::string_view pattern, const Variables& variables, Lang lang);

}  // namespace quarlo::shortcut
