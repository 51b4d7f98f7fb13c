// The debug form tests compare errors in: every field in order, texts quoted.
#pragma once

#include <string>
#include <string_view>

namespace quarlo::testing {

// `text` in double quotes with ", \, line feed, carriage return and tab
// escaped by a backslash.
inline std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + '"';
}

}  // namespace quarlo::testing
