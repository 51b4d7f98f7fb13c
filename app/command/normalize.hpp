// Rewrites the single-dash long options of older command lines into the
// double-dash forms that the parser knows.
#pragma once

#include <string>
#include <vector>

namespace quarlo::command {

// Returns a list of the same length: element 0, option values, a name after
// "--shortcut" that is not valid UTF-8 (so the expansion refuses it) and
// everything after the first "--" that is no option value stay byte for byte;
// every other element is decoded as UTF-8 (invalid sequences become U+FFFD)
// and its name part (before the first "=") is renamed from -v, -days, -query,
// -since, -until, -format, -output, -config, -summary, -page-size to the
// double-dash form. Never fails.
std::vector<std::string> normalize_args(const std::vector<std::string>& args);

}  // namespace quarlo::command
