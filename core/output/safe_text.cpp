#include "core/output/safe_text.hpp"

#include <limits>

#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::output::render {

namespace {

namespace utf8 = quarlo::text::utf8;

bool is_unsafe(char32_t c) {
  return c <= 0x08 || (c >= 0x0B && c <= 0x1F) || (c >= 0x7F && c <= 0x9F) || c == 0x061C ||
         c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool plain_ascii(std::string_view text) {
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    if (b >= 0x80 || b < 0x20 || b == 0x7F) return false;
  }
  return true;
}

// The decoded text without its unsafe characters; tab and line feed stay
// when `keep_breaks` is set.
std::string without_unsafe(std::string_view text, bool keep_breaks) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = utf8::next(text, pos);
    if (!is_unsafe(c) && (keep_breaks || (c != '\t' && c != '\n'))) utf8::append(out, c);
  }
  return out;
}

// Whether the line of at most `limit` characters would be `text` unchanged:
// printable ASCII of at most `limit` characters with single spaces only
// between words. Most lines are, and need no character-by-character copy.
bool already_safe_line(std::string_view text, std::size_t limit) {
  if (text.size() > limit || !plain_ascii(text)) return false;
  if (text.empty()) return true;
  if (text.front() == ' ' || text.back() == ' ') return false;
  return text.find("  ") == std::string_view::npos;
}

// safe_line, with a text of more than `limit` characters cut to limit - 1
// and "…".
std::string one_line(std::string_view text, std::size_t limit) {
  if (already_safe_line(text, limit)) return std::string(text);
  std::string out;
  out.reserve(text.size() < 2 * kLineLimit ? text.size() : 2 * kLineLimit);
  std::size_t chars = 0;
  bool pending_space = false;
  const bool ascii = plain_ascii(text);
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t c;
    if (ascii) {
      c = static_cast<unsigned char>(text[pos++]);
    } else {
      c = utf8::next(text, pos);
    }
    if (is_unsafe(c) || text::is_white_space(c)) {
      pending_space = chars > 0;
      continue;
    }
    // One more character than the limit is enough to know the text is cut.
    if (pending_space) {
      out.push_back(' ');
      ++chars;
      pending_space = false;
    }
    utf8::append(out, c);
    if (++chars > limit) break;
  }
  if (chars <= limit) return out;
  // Keep the first limit - 1 characters.
  std::size_t cut = 0;
  for (std::size_t kept = 0; kept + 1 < limit; ++kept) {
    utf8::next(out, cut);
  }
  out.resize(cut);
  out += "\u2026";
  return out;
}

}  // namespace

std::string safe_body(std::string_view text) { return without_unsafe(text, true); }

std::string safe_inline(std::string_view text) { return without_unsafe(text, false); }

std::string safe_line(std::string_view text) { return one_line(text, kLineLimit); }

std::string safe_line_whole(std::string_view text) {
  return one_line(text, std::numeric_limits<std::size_t>::max());
}

std::string lossy_utf8(std::string_view bytes) { return utf8::lossy(bytes); }

}  // namespace quarlo::output::render
