/*
 * Decodes UTF-8 by hand to trim whitespace and lower-case text without ever splitting a character.
 * Everything rests on one decoder that reports a scalar, its length and whether it was well
 * formed. Trimming treats a bad sequence as an ordinary non-space character, while lower-casing
 * copies its bytes through. utf8proc supplies categories and simple case mappings; the two
 * context- or length-changing cases, capital sigma and dotted capital I, are handled here.
 */
#include "core/query/query_text.hpp"

#include <utf8proc.h>

namespace quarlo::query {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Declared early because ends_word calls it before its definition. Unnamed namespaces within one
// translation unit are the same namespace, so the later definition matches.
char32_t next_scalar(std::string_view text, size_t& pos);
void append_utf8(std::string& out, char32_t c);

// Decodes one scalar value at `pos`. On an ill-formed sequence, `length` is
// the maximal subpart of a well-formed sequence (at least 1) and the result
// is U+FFFD, as in the Unicode standard's recommended substitution practice.
char32_t decode(std::string_view text, size_t pos, size_t& length, bool& valid) {
  // Plain char may be signed; without the cast, bytes from 0x80 up could compare as negative. The
  // caller must ensure pos < text.size(), since the first byte is read unchecked.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  unsigned char b0 = byte(0);
  valid = false;
  length = 1;
  if (b0 < 0x80) {
    valid = true;
    return b0;
  }
  size_t need = 0;
  char32_t cp = 0;
  // These bounds apply to the second byte. E0 and F0 raise the lower one to exclude overlong
  // forms, ED lowers the upper one to exclude surrogates, and F4 does so to stay within U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;
  }
  for (size_t i = 1; i <= need; ++i) {
    if (pos + i >= text.size()) return kReplacement;
    unsigned char b = byte(i);
    if (b < lo || b > hi) return kReplacement;
    lo = 0x80;
    hi = 0xBF;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC. length grows only
    // after a byte is accepted, so in E2 82 41 the bad part is two bytes and the A is decoded
    // next.
    cp = (cp << 6) | (b & 0x3F);
    length = i + 1;
  }
  valid = true;
  return cp;
}

// "Cased" and "case-ignorable" as the final-sigma rule uses them,
// approximated from the general category.
bool is_cased(char32_t c) {
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT;
}

bool is_case_ignorable(char32_t c) {
  switch (c) {
    case '\'':
    case '.':
    case ':':
    case '^':
    case '`':
    case 0x00B7:
    case 0x2018:
    case 0x2019:
    case 0x2024:
    case 0x2027:
      return true;
    default:
      break;
  }
  auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME ||
         cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK;
}

// Whether no cased letter follows `pos`, skipping case-ignorable characters
// (the second half of the final-sigma condition).
bool ends_word(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    char32_t c = next_scalar(text, pos);
    // The first character that is not ignorable decides. pos is a copy, so looking ahead does not
    // move the caller.
    if (!is_case_ignorable(c)) return !is_cased(c);
  }
  return true;
}

}  // namespace

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_query_space(char32_t c) { return is_unicode_space(c) || (c >= 0x1C && c <= 0x1F); }

namespace {

template <class Pred>
std::string_view trim_by(std::string_view text, Pred is_space) {
  size_t begin = 0;
  while (begin < text.size()) {
    size_t pos = begin;
    if (!is_space(next_scalar(text, pos))) break;
    begin = pos;
  }
  // UTF-8 is awkward to read backwards, so this goes forward and remembers the position after the
  // last non-space. For "a b " end becomes 1, then 3, and stays there. All-space text leaves begin
  // and end at its size, giving an empty view.
  size_t end = begin;
  for (size_t pos = begin; pos < text.size();) {
    char32_t c = next_scalar(text, pos);
    if (!is_space(c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  return trim_by(text, is_unicode_space);
}

std::string_view trim_query_space(std::string_view text) { return trim_by(text, is_query_space); }

namespace {

char32_t next_scalar(std::string_view text, size_t& pos) {
  size_t length = 1;
  bool valid = false;
  char32_t c = decode(text, pos, length, valid);
  pos += length;
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // The lead byte carries the high bits and each following byte six more: U+03C2 becomes CF 82.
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

}  // namespace

std::string lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool cased_before = false;  // a cased letter, then only case-ignorables
  for (size_t pos = 0; pos < text.size();) {
    size_t length = 1;
    bool valid = false;
    char32_t c = decode(text, pos, length, valid);
    // Saved before the update because sigma is itself cased; otherwise a lone capital sigma would
    // count as following a letter and take the final form.
    bool was_cased_before = cased_before;
    if (valid && is_cased(c))
      cased_before = true;
    else if (!valid || !is_case_ignorable(c))
      cased_before = false;
    if (!valid) {
      out.append(text.substr(pos, length));
    } else if (c == 0x0130) {
      // Written out because utf8proc_tolower returns a single code point, and this result needs
      // two.
      out.append("i\xCC\x87");
    } else if (c == 0x03A3) {
      // Final only after a letter and with none following: the sigma in "ΑΣ b" becomes ς, the one
      // in "ΑΣΑ" becomes σ.
      bool final = was_cased_before && ends_word(text, pos + length);
      append_utf8(out, final ? 0x03C2 : 0x03C3);
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
    pos += length;
  }
  return out;
}

}  // namespace quarlo::query
