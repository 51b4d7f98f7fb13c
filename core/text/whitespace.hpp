// Unicode white space as the program trims it: the White_Space property
// (U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000). Text is decoded strictly (core/text/utf8):
// invalid or overlong bytes are never white space.
#pragma once

#include <string>
#include <string_view>

namespace quarlo::text {

// Whether the code point has the Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
  if (c < 0x2000) return c == 0x85 || c == 0xA0 || c == 0x1680;
  if (c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// White_Space plus the information separators U+001C..U+001F (the set that
// query words are split and trimmed by).
constexpr bool is_space_or_separator(char32_t c) {
  return is_white_space(c) || (c >= 0x1C && c <= 0x1F);
}

// `s` without leading and trailing white space (a view into `s`). Invalid
// UTF-8 bytes are never white space.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// `s` without leading and trailing white space or U+001C..U+001F.
std::string_view trim_with_separators(std::string_view s);

// Whether `s` is empty or white space only.
inline bool is_blank(std::string_view s) { return trim_start(s).empty(); }

}  // namespace quarlo::text
