#include "app/llm/key_mask.hpp"

#include <vector>

#include "core/text/utf8.hpp"

namespace quarlo::llm {
namespace {

// Whether a reader does not see `c` as a character: a control character, a
// format character (Cc, Cf) or another default-ignorable code point; or sees
// it only as a line break, which a key reads across: the line and paragraph
// separators (Zl, Zp), beside the line feed, carriage return, vertical tab,
// form feed and next line among the controls.
bool is_unseen(char32_t c) {
  // Control characters, then format characters (Cf), default-ignorable code
  // points and the two separators, in code point order.
  struct Range {
    char32_t first;
    char32_t last;
  };
  static constexpr Range kRanges[] = {
      {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},
      {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},   {0x070F, 0x070F},
      {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},   {0x17B4, 0x17B5},
      {0x180B, 0x180F},   {0x200B, 0x200F},   {0x2028, 0x2029},   {0x202A, 0x202E},
      {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},
      {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
  };
  for (const Range& r : kRanges) {
    if (c < r.first) return false;
    if (c <= r.last) return true;
  }
  return false;
}

// A text as it is matched: its seen characters, ASCII letters lower-cased,
// and for each of their bytes the position of that byte in the text.
struct Seen {
  std::string bytes;
  std::vector<std::size_t> from;
};

Seen seen_form(std::string_view text) {
  Seen seen;
  seen.bytes.reserve(text.size());
  seen.from.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const text::utf8::Decoded c = text::utf8::decode(text, pos);
    if (!c.valid || !is_unseen(c.value)) {
      for (std::size_t i = pos; i < pos + c.length; ++i) {
        char b = text[i];
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        seen.bytes.push_back(b);
        seen.from.push_back(i);
      }
    }
    pos += c.length;
  }
  return seen;
}

}  // namespace

std::string mask_key(std::string text, std::string_view key) {
  const std::string wanted = seen_form(key).bytes;
  if (wanted.empty()) return text;
  const Seen seen = seen_form(text);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = seen.bytes.find(wanted); at != std::string::npos;
       at = seen.bytes.find(wanted, at + wanted.size())) {
    const std::size_t start = seen.from[at];
    out.append(text, from, start - from);
    out += kKeyMask;
    from = seen.from[at + wanted.size() - 1] + 1;
  }
  if (from == 0) return text;
  out.append(text, from);
  return out;
}

}  // namespace quarlo::llm
