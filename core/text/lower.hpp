// Full Unicode lower-casing of UTF-8 text: query words, locale names, labels.
#pragma once

#include <string>
#include <string_view>

namespace quarlo::text {

// Full Unicode lower-casing (U+0130 becomes "i" and U+0307, a final capital
// sigma becomes U+03C2). Bytes that are not valid UTF-8 are copied unchanged.
std::string lower_unicode(std::string_view text);

}  // namespace quarlo::text
