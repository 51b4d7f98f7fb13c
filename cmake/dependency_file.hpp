// The dependency file a compile wrote, read as GCC writes it, for the layer
// check (cmake/layer_check.cpp): which files the compile read, or why that
// cannot be known for sure.
#pragma once

#include <string>
#include <vector>

namespace layer_check {

// Appends the whole file at `path` to `text`; false when it cannot be read.
bool read_file(const std::string& path, std::string& text);

// Reads the files of the dependency file `file` exactly as GCC writes it:
// one rule, `<targets>: <source> <file>...`, its names joined by a space or
// by " \" and a line break; in a name, a space or a tab is written after a
// backslash and as many backslashes again as stood before it, '#' after a
// backslash, '$' as "$$", and every other character (backslashes and line
// breaks among them) as it is; with `phony` (-MP), a rule `<file>:` of its
// own follows for each file after the source. Returns "" with the files in
// `out` (appended), or why they cannot be known for sure: a name that ends
// in a backslash or holds a line break is written in a way that reads as
// other names, and is refused rather than guessed. A name the text could
// split at an escaped space is refused when the first of those names exists.
std::string read_dependencies(const std::string& file, bool phony, std::vector<std::string>& out);

}  // namespace layer_check
