// The error of a source whose sessions this build can locate but not read
// yet: a capability diagnostic naming the source and its location.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error/error.hpp"

namespace quarlo::providers::interim {

// "Reading <display name> sessions is not supported yet" (both languages),
// with the detail "source path: <path>" and a capability gap. `name` is the
// provider's registry name; an unknown name is a programming error.
ErrorPtr not_supported(std::string_view name, const std::filesystem::path& path);

}  // namespace quarlo::providers::interim
