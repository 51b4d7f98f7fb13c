#include "core/text/fold.hpp"

#include <utf8proc.h>

#include "core/text/utf8.hpp"

namespace quarlo::text::fold {
namespace {

// Every cased character lies below this bound; the rest fold to themselves.
constexpr char32_t kTableEnd = 0x1F000;

// The simple folding of one character computed from utf8proc: its case
// folding when that is one character, else (the folding expands, as for
// U+1E9E) its simple lower-case mapping, which is what simple folding gives
// for those characters.
char32_t compute(char32_t c) {
  if (c == U'I' || c == 0x130 || c == 0x131) return U'i';
  utf8proc_int32_t out[8];
  utf8proc_int32_t boundclass = 0;
  auto n = utf8proc_decompose_char(static_cast<utf8proc_int32_t>(c), out, 8, UTF8PROC_CASEFOLD,
                                   &boundclass);
  if (n == 1) return static_cast<char32_t>(out[0]);
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

const std::vector<char32_t>& table() {
  static const std::vector<char32_t> folded = [] {
    std::vector<char32_t> t(kTableEnd);
    for (char32_t c = 0; c < kTableEnd; ++c) {
      bool surrogate = c >= 0xD800 && c <= 0xDFFF;
      t[c] = surrogate ? c : compute(c);
    }
    return t;
  }();
  return folded;
}

}  // namespace

char32_t simple_table(char32_t c) {
  if (c >= kTableEnd) return c;
  return table()[c];
}

Literal::Literal(std::string_view term) {
  for (std::size_t pos = 0; pos < term.size();) {
    folded_.push_back(simple(quarlo::text::utf8::next(term, pos)));
  }
  // fallback_[k]: length of the longest proper border of folded_[0..k].
  fallback_.assign(folded_.size(), 0);
  State k = 0;
  for (std::size_t i = 1; i < folded_.size(); ++i) {
    while (k > 0 && folded_[i] != folded_[k]) k = fallback_[k - 1];
    if (folded_[i] == folded_[k]) ++k;
    fallback_[i] = k;
  }
}

}  // namespace quarlo::text::fold
