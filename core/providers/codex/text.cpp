/*
 * Trims Unicode white space from either end of UTF-8 text and counts its characters. Both trimming
 * directions decode one character at a time and stop at the first that is malformed or not white
 * space. Results are views into the caller's bytes, which must outlive them.
 */
#include "core/providers/codex/text.hpp"

#include <cstdint>

namespace quarlo::providers::codex::text {
namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
         c == 0x205f || c == 0x3000;
}

// Decodes the well-formed sequence at `s[i]`; gives its length, or 0 when the
// bytes there are not a white-space candidate that decodes cleanly.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
  };
  if ((b0 & 0xe0) == 0xc0 && cont(1)) {
    out = (char32_t(b0 & 0x1f) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3f);
    return 2;
  }
  // For example, e3 80 80 gives 0x3000, the highest value is_white_space accepts, so four-byte
  // sequences need no decoding and fall through to 0.
  if ((b0 & 0xf0) == 0xe0 && cont(1) && cont(2)) {
    out = (char32_t(b0 & 0x0f) << 12) | (char32_t(static_cast<unsigned char>(s[i + 1]) & 0x3f) << 6) |
          (static_cast<unsigned char>(s[i + 2]) & 0x3f);
    return 3;
  }
  return 0;
}

}  // namespace

std::string_view trim_start(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c = 0;
    const std::size_t n = decode(s, i, c);
    if (n == 0 || !is_white_space(c)) break;
    i += n;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    // Step back to the lead byte of the last character.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 3 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80) {
      --start;
    }
    char32_t c = 0;
    const std::size_t n = decode(s, start, c);
    // The decoded length must cover every byte stepped over. With 20 80 at the end, start lands on
    // the space, but n is 1 against 2 bytes, so the stray byte and the space both stay.
    if (n != end - start || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (const char ch : s) {
    // Continuation bytes have the form 10xxxxxx, so the two bytes c3 a9 add one.
    if ((static_cast<unsigned char>(ch) & 0xc0) != 0x80) ++n;
  }
  return n;
}

}  // namespace quarlo::providers::codex::text
