/*
 * Decodes, encodes and steps through UTF-8 held in byte strings. decode() does the strict work
 * with the length and second-byte range from lead_of(); next(), lossy() and is_valid() advance by
 * the length it reports, which is at least 1, so their loops always end. char_end(), char_start()
 * and char_count() test only for continuation bytes, so on malformed text their boundaries can
 * differ from those of decode().
 */
#include "core/text/utf8.hpp"

namespace quarlo::text::utf8 {

namespace {

// The allowed range of the second byte after a lead byte; later bytes are
// always 0x80-0xBF.
struct Lead {
  // Total bytes including the lead; 0 marks a byte that cannot start a sequence.
  int length;
  unsigned char low;
  unsigned char high;
};

// The narrowed ranges refuse bad values at the second byte: E0 and F0 start higher to exclude
// overlong forms, ED stops at 9F before the surrogates (U+D800 would be ED A0 80), and F4 stops at
// 8F to stay within U+10FFFF. C0, C1, F5 to FF and continuation bytes reach the final return.
Lead lead_of(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

Decoded decode(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  const Lead lead = lead_of(b0);
  if (lead.length == 0) return {kReplacement, 1, false};
  // Keeps the payload bits of the lead. For E2 82 AC the mask is 0x0F, and the value grows from
  // 0x2 to 0x82 to 0x20AC.
  char32_t c = b0 & (0xFF >> (lead.length + 1));
  std::size_t i = pos + 1;
  for (int k = 1; k < lead.length; ++k, ++i) {
    if (i >= text.size()) return {kReplacement, i - pos, false};
    const auto b = static_cast<unsigned char>(text[i]);
    const unsigned char low = k == 1 ? lead.low : 0x80;
    const unsigned char high = k == 1 ? lead.high : 0xBF;
    // The offending byte is left out of the length, so the next call decodes it afresh: E4 B8
    // followed by "a" spans 2 and the "a" survives.
    if (b < low || b > high) return {kReplacement, i - pos, false};
    c = (c << 6) | (b & 0x3F);
  }
  return {c, i - pos, true};
}

char32_t next(std::string_view text, std::size_t& pos) {
  const Decoded d = decode(text, pos);
  pos += d.length;
  return d.value;
}

// The value is not checked, so the caller must pass a scalar value; 0xD800 would give three bytes
// that decode() rejects.
void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string lossy(std::string_view bytes) {
  std::string out;
  // Only a starting size: a single invalid byte becomes three, so the result can outgrow the
  // input.
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    // A run of ASCII bytes is copied at once.
    std::size_t end = pos;
    while (end < bytes.size() && static_cast<unsigned char>(bytes[end]) < 0x80) ++end;
    out.append(bytes.substr(pos, end - pos));
    pos = end;
    if (pos == bytes.size()) break;
    const Decoded d = decode(bytes, pos);
    if (d.valid) {
      out.append(bytes.substr(pos, d.length));
    } else {
      out += "\xEF\xBF\xBD";
    }
    pos += d.length;
  }
  return out;
}

bool is_valid(std::string_view bytes) {
  for (std::size_t pos = 0; pos < bytes.size();) {
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded d = decode(bytes, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

// The first step is unconditional, so a stray continuation byte at `pos` is passed too.
std::size_t char_end(std::string_view text, std::size_t pos) {
  ++pos;
  while (pos < text.size() && is_continuation(text[pos])) ++pos;
  return pos;
}

std::size_t char_start(std::string_view text, std::size_t pos) {
  while (pos > 0 && is_continuation(text[pos])) --pos;
  return pos;
}

// Stray continuation bytes add nothing: "\x80" alone counts 0.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (const char ch : text) {
    if (!is_continuation(ch)) ++n;
  }
  return n;
}

}  // namespace quarlo::text::utf8
