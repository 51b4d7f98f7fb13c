// The per-user Application Support folder under the home folder, shared by
// the desktop chat applications and Cursor. The system is never asked for it.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error/error.hpp"

namespace quarlo::providers::desktop {

// HOME joined with "Library/Application Support" and `name`; the plain error
// "Could not determine home directory" when HOME is unset.
Result<std::filesystem::path> application_support_dir(std::string_view name);

}  // namespace quarlo::providers::desktop
