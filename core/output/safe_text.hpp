// Terminal-safe text. Every text taken from sessions, source files, paths or
// remote services passes through safe_line or safe_body before it reaches the
// terminal or a Markdown file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarlo::output::render {

// The most characters safe_line keeps; a longer text becomes its first
// kLineLimit - 1 characters and "…".
inline constexpr std::size_t kLineLimit = 500;

// The text without its unsafe characters: U+0000-U+0008, U+000B-U+001F,
// U+007F-U+009F and the bidirectional controls (U+061C, U+200E, U+200F,
// U+202A-U+202E, U+2066-U+2069). Tab and line feed stay. Bytes that are not
// valid UTF-8 come out as U+FFFD, one per maximal invalid sequence.
std::string safe_body(std::string_view text);

// safe_body without tabs and line feeds either: any other text echoed inside
// one line, such as a command-line argument quoted in a usage error. Nothing
// else changes, so what the user typed stays recognisable.
std::string safe_inline(std::string_view text);

// One terminal-safe line: unsafe characters become spaces, every run of
// Unicode white space (line breaks included) becomes one space, both ends are
// trimmed, and a text of more than 500 characters is cut to 499 and "…".
// Invalid UTF-8 is replaced as in safe_body.
std::string safe_line(std::string_view text);

// safe_line without the cut: every character of the text is kept, for text
// whose length is not the screen's business (a secret typed or pasted).
std::string safe_line_whole(std::string_view text);

// The bytes decoded as UTF-8 with every maximal invalid sequence replaced by
// U+FFFD (the lossy form in which paths are shown).
std::string lossy_utf8(std::string_view bytes);

}  // namespace quarlo::output::render
