// Unicode white space as the program trims it: the White_Space property
// (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000).
#pragma once

#include <string>
#include <string_view>

namespace quarlo::text {

// Whether the code point has the Unicode White_Space property.
bool is_white_space(char32_t c);

// `s` without leading and trailing white space (a view into `s`). Invalid
// UTF-8 bytes are never white space.
std::string_view trim(std::string_view s);

// ASCII letters lower-cased; every other byte unchanged.
std::string lower_ascii(std::string_view s);

}  // namespace quarlo::text
