// Small text helpers of the Codex reader: Unicode white-space trimming and
// character counting over UTF-8 text.
#pragma once

#include <cstddef>
#include <string_view>

namespace quarlo::providers::codex::text {

// `s` without leading and trailing characters of the Unicode White_Space
// property. Invalid UTF-8 is never trimmed.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// The number of Unicode scalar values in UTF-8 `s` (continuation bytes are not
// counted, so invalid sequences count once per lead byte).
std::size_t char_count(std::string_view s);

}  // namespace quarlo::providers::codex::text
