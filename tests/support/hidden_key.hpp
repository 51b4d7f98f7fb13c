// An API key written so that a reader still sees it: split or wrapped by
// control and format characters, which terminals, editors and the program's
// own text cleaning drop, or split by line breaks, which a reader reads
// across, with its letters in another case. For tests that a key echoed by a
// service shows up nowhere.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/utf8.hpp"

namespace quarlo::testing {

// `text` with ASCII letters upper-cased.
inline std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Spellings of `key` (at least 6 characters of ASCII) that read as the key.
inline std::vector<std::string> hidden_keys(std::string_view key) {
  const std::string k(key);
  const std::string head = k.substr(0, 5);
  const std::string tail = k.substr(5);
  return {
      head + "\u200b" + tail,                                        // zero width space
      head + "\a" + tail,                                            // bell
      "s" + ("\u202a" + k.substr(1)) + "\u202c",                     // bidirectional embedding
      upper_ascii(head) + "\ufeff" + tail,                           // byte order mark
      k.substr(0, 2) + "\u00ad" + k.substr(2, 3) + "\u2060" + tail,  // soft hyphen, word joiner
      k.substr(0, 3) + "\x1b" + upper_ascii(k.substr(3)),            // escape
      head + "\u0085" + tail,                                        // next line (C1)
      k.substr(0, 4) + "\u2066" + k.substr(4) + "\u2069",            // isolate
      head + "\U000E0041\u180e\u200d" + upper_ascii(tail),           // tag, vowel separator, joiner
      head + "\u2028" + tail,                                        // line separator
      k.substr(0, 3) + "\u2029" + upper_ascii(k.substr(3)),          // paragraph separator
      head + "\r\u2028\v\f" + tail,                                  // line breaks of every kind
  };
}

// Whether a reader of `text` sees `key` in any ASCII case once the characters
// hidden_keys() uses, and every other control character and line break, are
// left out.
inline bool shows_key(std::string_view text, std::string_view key) {
  std::string seen;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = text::utf8::next(text, pos);
    const bool hidden = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x00AD || c == 0x180E ||
                        (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
                        c == 0x2028 || c == 0x2029 || (c >= 0x2060 && c <= 0x2069) || c == 0xFEFF ||
                        (c >= 0xE0000 && c <= 0xE007F);
    if (!hidden) text::utf8::append(seen, c);
  }
  return upper_ascii(seen).find(upper_ascii(key)) != std::string::npos;
}

}  // namespace quarlo::testing
