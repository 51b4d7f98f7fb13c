// What the user is told when the configuration file cannot be loaded: what
// went wrong, and the step that fits its cause.
#pragma once

#include <optional>
#include <string>

#include "core/error/error.hpp"
#include "core/text/lang.hpp"

namespace quarlo::config {

// The text for `error`, a failure of Config::load, in `lang`: the line that
// the configuration file cannot be read, with the error's kind and text, and
// one line of what helps, chosen by its cause (a loop of symbolic links, no
// permission to read, something other than a regular file there, text that
// is not UTF-8, no home folder, anything else). No line feed at the end.
// None for memory that ran out: that is no fault of the file, and the caller
// fails with it.
std::optional<std::string> load_failure(const Error& error, Lang lang);

}  // namespace quarlo::config
