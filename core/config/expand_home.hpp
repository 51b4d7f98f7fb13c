// Home-folder expansion of a leading "~" in user-given path texts.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error/error.hpp"

namespace quarlo::config {

// Replaces a leading "~" (alone, before "/", or followed by a user name) by
// that home folder. Texts that do not begin with "~" come back unchanged and
// nothing is trimmed. "~" and "~/" use HOME when it is set and not empty,
// else the user database; "~name" uses that user's entry. "~" alone gives the
// home folder with a trailing "/". Fails with "Could not determine home
// directory" (own home), "Could not determine home directory." (no such user)
// or the system error of a failed user-database lookup; errors carry only text.
Result<std::filesystem::path> expand_home(std::string_view text);

}  // namespace quarlo::config
