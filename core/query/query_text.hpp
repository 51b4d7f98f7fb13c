// Text helpers of the query grammar: the two whitespace sets, trimming and
// full Unicode lower-casing of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace quarlo::query {

// Unicode White_Space: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_unicode_space(char32_t c);

// Unicode whitespace plus the separators U+001C..U+001F.
bool is_query_space(char32_t c);

// The text without Unicode whitespace at either end (a view into `text`).
std::string_view trim_unicode_space(std::string_view text);

// The text without query whitespace at either end (a view into `text`).
std::string_view trim_query_space(std::string_view text);

// Full Unicode lower-casing (U+0130 becomes "i" and U+0307, a final capital
// sigma becomes U+03C2). Bytes that are not valid UTF-8 are copied unchanged.
std::string lower_unicode(std::string_view text);

}  // namespace quarlo::query
