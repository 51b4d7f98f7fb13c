// The one form in which the program compares folder paths.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error/error.hpp"

namespace quarlo::query {

// Resolves a user- or session-given path: trims Unicode whitespace, expands a
// leading "~" (config::expand_home), makes it absolute under the current
// folder, then rebuilds it component by component: ".." drops the last
// component built so far, and every prefix that is a symbolic link is
// replaced by its canonical path. Missing components are kept as written.
// Fails with the expansion's error, "cannot make an empty path absolute", or
// an operating-system error ("<reason> (os error N)") from reading the current
// folder or resolving a link (dangling links and loops fail). Errors carry
// only their text.
Result<std::filesystem::path> project_path(std::string_view text);

}  // namespace quarlo::query
