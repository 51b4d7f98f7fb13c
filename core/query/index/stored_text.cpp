/*
 * Escapes and unescapes text in one pass from left to right. Both directions search first and
 * return the input view when nothing needs changing, so a result may point into the argument or
 * into `copy`, and both must outlive it unchanged.
 */
#include "core/query/index/stored_text.hpp"

namespace quarlo::query::index {
namespace {

// U+FDD0 and U+FDD1 in UTF-8.
constexpr std::string_view kEscape = "\xEF\xB7\x90";
constexpr std::string_view kNul = "\xEF\xB7\x91";

}  // namespace

std::string_view to_stored(std::string_view text, std::string& copy) {
  if (text.find('\0') == std::string_view::npos && text.find(kEscape) == std::string_view::npos) {
    return text;
  }
  copy.clear();
  // A NUL grows from one byte to six, so 160 bytes get room for two NULs; more only makes the
  // string reallocate.
  copy.reserve(text.size() + text.size() / 16);
  for (std::size_t pos = 0; pos < text.size();) {
    if (text[pos] == '\0') {
      copy += kEscape;
      copy += kNul;
      ++pos;
    } else if (text.substr(pos).starts_with(kEscape)) {
      copy += kEscape;
      copy += kEscape;
      pos += kEscape.size();
    } else {
      copy.push_back(text[pos++]);
    }
  }
  return copy;
}

std::string_view from_stored(std::string_view stored, std::string& copy) {
  std::size_t escape = stored.find(kEscape);
  if (escape == std::string_view::npos) return stored;
  copy.assign(stored.substr(0, escape));
  std::size_t pos = escape;
  while (pos < stored.size()) {
    escape = stored.find(kEscape, pos);
    if (escape == std::string_view::npos) escape = stored.size();
    copy.append(stored.substr(pos, escape - pos));
    if (escape == stored.size()) break;
    std::string_view after = stored.substr(escape + kEscape.size());
    if (after.starts_with(kNul)) {
      copy.push_back('\0');
      pos = escape + kEscape.size() + kNul.size();
    } else if (after.starts_with(kEscape)) {
      copy += kEscape;
      // Skipping both halves keeps the second from opening another pair: U+FDD0 U+FDD0 U+FDD1
      // gives U+FDD0 U+FDD1, not U+FDD0 and a NUL.
      pos = escape + 2 * kEscape.size();
    } else {
      copy += kEscape;
      pos = escape + kEscape.size();
    }
  }
  return copy;
}

bool holds_escapes(std::string_view piece) {
  // U+FDD1 is looked for too, since a cut between the halves of a pair leaves it alone.
  return piece.find(kEscape) != std::string_view::npos ||
         piece.find(kNul) != std::string_view::npos;
}

}  // namespace quarlo::query::index
