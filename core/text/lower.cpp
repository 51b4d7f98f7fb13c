/*
 * Converts UTF-8 text one decoded character at a time into a new string, moving on by the length
 * the decoder reports so that malformed bytes can be copied through as they stand. Lower-casing
 * carries one piece of state from character to character and looks ahead in the text, because a
 * capital sigma depends on its neighbours. Folding looks at each character alone, and the ASCII
 * variant works on bare bytes.
 */
#include "core/text/lower.hpp"

#include <utf8proc.h>

#include "core/text/utf8.hpp"

namespace quarlo::text {
namespace {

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
    char32_t c = utf8::next(text, pos);
    // The first character that is not skipped decides: after a sigma, ". b" passes over the full
    // stop and stops at the space, which is not cased, so the word has ended.
    if (!is_case_ignorable(c)) return !is_cased(c);
  }
  return true;
}

}  // namespace

std::string lower_unicode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool cased_before = false;  // a cased letter, then only case-ignorables
  for (size_t pos = 0; pos < text.size();) {
    const auto [c, length, valid] = utf8::decode(text, pos);
    // Taken before the update because the sigma is itself cased: read afterwards, even a lone
    // sigma would count as preceded by a letter and become final.
    bool was_cased_before = cased_before;
    if (valid && is_cased(c))
      cased_before = true;
    else if (!valid || !is_case_ignorable(c))
      cased_before = false;
    if (!valid) {
      out.append(text.substr(pos, length));
    } else if (c == 0x0130) {
      // utf8proc_tolower gives a single character, so this two-character result is written out by
      // hand.
      out.append("i\xCC\x87");
    } else if (c == 0x03A3) {
      bool final = was_cased_before && ends_word(text, pos + length);
      utf8::append(out, final ? 0x03C2 : 0x03C3);
    } else {
      utf8::append(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
    pos += length;
  }
  return out;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Bytes of multi-byte sequences are outside A to Z, so they pass through whole.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string fold_case(std::string_view text) {
  std::string key;
  key.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [c, length, valid] = utf8::decode(text, pos);
    utf8proc_int32_t folded[8];
    utf8proc_int32_t boundclass = 0;
    const utf8proc_ssize_t n =
        valid ? utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), folded, 8,
                                        UTF8PROC_CASEFOLD, &boundclass)
              : 0;
    if (!valid) {
      key.append(text.substr(pos, length));
    } else if (n <= 0 || n > 8) {
      // utf8proc reports an error as a negative number and a result too long for the buffer as a
      // count above 8; the character then stands for itself.
      utf8::append(key, c);
    } else {
      for (utf8proc_ssize_t i = 0; i < n; ++i) utf8::append(key, static_cast<char32_t>(folded[i]));
    }
    pos += length;
  }
  return key;
}

}  // namespace quarlo::text
