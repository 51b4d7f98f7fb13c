#include "core/session/titles.hpp"

#include <vector>

#include "core/compat/value.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::session {

namespace {

constexpr std::size_t kTitleLimit = 100;

// Length of the UTF-8 sequence at `s[i]` and its code point; a byte that does
// not start a valid sequence stands alone (and is never white space).
std::size_t decode(std::string_view s, std::size_t i, char32_t& cp) {
  const auto b = static_cast<unsigned char>(s[i]);
  std::size_t len = b < 0x80           ? 1
                    : (b >> 5) == 0x6  ? 2
                    : (b >> 4) == 0xE  ? 3
                    : (b >> 3) == 0x1E ? 4
                                       : 0;
  if (len == 0 || i + len > s.size()) {
    cp = 0xFFFD;
    return 1;
  }
  cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      cp = 0xFFFD;
      return 1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  return len;
}

}  // namespace

std::optional<std::string> clean_title(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  bool pending_space = false;
  for (std::size_t i = 0; i < text.size() && chars < kTitleLimit;) {
    char32_t cp = 0;
    const std::size_t len = decode(text, i, cp);
    if (text::is_white_space(cp)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) {
        out += ' ';
        pending_space = false;
        if (++chars == kTitleLimit) break;
      }
      out.append(text.substr(i, len));
      ++chars;
    }
    i += len;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> project_name(std::string_view path) {
  std::string_view rest = text::trim(path);
  while (!rest.empty() && (rest.back() == '/' || rest.back() == '\\')) rest.remove_suffix(1);
  std::string_view last;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view piece = rest.substr(0, slash);
    if (!piece.empty() && piece != ".") last = piece;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (last.empty() || last == "..") return std::nullopt;
  return clean_title(last);
}

std::optional<std::string> project_name_of(const JsonValue& value) {
  if (value.is_null()) return std::nullopt;
  if (const std::string* text = value.as_string()) return project_name(*text);
  return project_name(compat::value::string(value));
}

}  // namespace quarlo::session
