// Internal to the source JSON forms: the lenient decoding of one character
// that the display and number forms share.
#pragma once

#include <utf8proc.h>

#include <cstddef>
#include <string_view>

namespace quarlo::source_json::detail {

// Decodes the code point at `i` (advanced past it). A byte that does not
// start a valid sequence decodes alone as U+DC80..U+DCFF, the way a lenient
// decoder keeps undecodable bytes, so nothing is lost or misread.
inline char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  utf8proc_int32_t cp = -1;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
  if (n <= 0 || cp < 0) {
    ++i;
    return 0xDC00 + b0;
  }
  i += static_cast<std::size_t>(n);
  return static_cast<char32_t>(cp);
}

}  // namespace quarlo::source_json::detail
