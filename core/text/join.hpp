// Joining texts with a separator.
#pragma once

#include <string>
#include <string_view>

namespace quarlo::text {

// The texts of `items` in their order with `separator` between them; "" for
// none.
template <class Range>
std::string join(const Range& items, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += separator;
    first = false;
    out += item;
  }
  return out;
}

}  // namespace quarlo::text
