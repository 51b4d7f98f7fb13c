// How the trigram table keeps a session's title and searchable text. SQLite's
// trigram tokenizer stops at the first NUL of a text, so a NUL is stored as
// the pair U+FDD0 U+FDD1 and U+FDD0 itself (a noncharacter, meant for such
// internal use) as U+FDD0 U+FDD0. Every run of other characters is stored as
// it is, so the table finds every term without either character, and the
// text read back is the text written, byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace quarlo::query::index {

// Whether the stored form keeps `c` as it is: every character but NUL and
// U+FDD0. A term holding another one cannot be looked for in the table.
constexpr bool stored_as_is(char32_t c) { return c != 0 && c != 0xFDD0; }

// The stored form of `text`: `text` itself when it holds neither character,
// else the escaped copy, kept in `copy`.
std::string_view to_stored(std::string_view text, std::string& copy);

// The text whose stored form is `stored`: `stored` itself when it holds no
// U+FDD0, else the copy, kept in `copy`. A U+FDD0 followed by anything but
// U+FDD0 or U+FDD1 (a text written before NULs were escaped) is kept as it
// is; such a text may hold a NUL, which is kept too.
std::string_view from_stored(std::string_view stored, std::string& copy);

// Whether a piece of stored text (a snippet SQLite cut from it) holds U+FDD0
// or U+FDD1, so that it may not read as the text itself.
bool holds_escapes(std::string_view piece);

}  // namespace quarlo::query::index
