// Titles and project labels shared by all providers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json/value.hpp"

namespace quarlo::session {

// Runs of Unicode white space collapsed to one space (none at the ends), cut
// to the first 100 characters (code points; the cut may leave a trailing
// space); none when empty.
std::optional<std::string> clean_title(std::string_view text);

// The last component of a path ("/" is the only separator, "." components are
// ignored, trailing "/" and "\" removed) through clean_title; none when the
// path ends in ".." or has no component.
std::optional<std::string> project_name(std::string_view path);

// project_name of a value's display text (source_json::string); null gives
// none.
std::optional<std::string> project_name_of(const JsonValue& value);

}  // namespace quarlo::session
