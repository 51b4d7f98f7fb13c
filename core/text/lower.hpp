// Full Unicode lower-casing and case folding of UTF-8 text: query words,
// locale names, labels, and the keys texts that differ only in case share.
#pragma once

#include <string>
#include <string_view>

namespace quarlo::text {

// Full Unicode lower-casing (U+0130 becomes "i" and U+0307, a final capital
// sigma becomes U+03C2). Bytes that are not valid UTF-8 are copied unchanged.
std::string lower_unicode(std::string_view text);

// ASCII letters lower-cased; every other byte unchanged (schemes, host names,
// configuration words, file extensions).
std::string lower_ascii(std::string_view s);

// Full Unicode case folding, the key two texts that differ only in case share
// ("Straße" and "STRASSE" both give "strasse"). Bytes that are not valid UTF-8
// are copied unchanged, so distinct texts keep distinct keys.
std::string fold_case(std::string_view text);

}  // namespace quarlo::text
