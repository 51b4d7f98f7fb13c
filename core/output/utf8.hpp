// UTF-8 decoding and encoding shared by the text cleaners.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarlo::output::utf8 {

inline constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes the character at `pos` and advances `pos` past it. A maximal
// invalid sequence (one byte at least) decodes as U+FFFD.
char32_t next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a Unicode scalar value.
void append(std::string& out, char32_t c);

}  // namespace quarlo::output::utf8
