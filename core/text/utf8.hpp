// UTF-8 decoding, encoding and stepping shared by every text helper. The
// decoder is strict (no overlong forms, surrogates or values past U+10FFFF)
// and replaces each maximal invalid subpart with one U+FFFD, as the Unicode
// standard recommends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarlo::text::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// One decoded character: its value (U+FFFD when invalid), the number of bytes
// it spans (at least 1) and whether those bytes were well-formed.
struct Decoded {
  char32_t value;
  std::size_t length;
  bool valid;
};

// Decodes the character at `pos` (which must be < text.size()) without
// advancing. An invalid sequence spans its maximal invalid subpart.
Decoded decode(std::string_view text, std::size_t pos);

// Decodes the character at `pos` and advances `pos` past it. A maximal
// invalid sequence (one byte at least) decodes as U+FFFD.
char32_t next(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of a Unicode scalar value.
void append(std::string& out, char32_t c);

// `bytes` with every maximal invalid subpart replaced by U+FFFD; valid text
// comes back unchanged.
std::string lossy(std::string_view bytes);

// Whether `bytes` is well-formed UTF-8.
bool is_valid(std::string_view bytes);

// The position after the character that starts at `pos` (< text.size()):
// one byte plus every continuation byte that follows it.
std::size_t char_end(std::string_view text, std::size_t pos);

// The position of the byte that starts the character holding `pos`
// (< text.size()): `pos` moved back over continuation bytes, never before 0.
std::size_t char_start(std::string_view text, std::size_t pos);

// The number of characters in `text`, counting every byte that is not a
// continuation byte (so an invalid sequence counts once per lead byte).
std::size_t char_count(std::string_view text);

}  // namespace quarlo::text::utf8
