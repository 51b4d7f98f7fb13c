#include "core/text/fold.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "core/text/utf8.hpp"

namespace quarlo::text::fold {
namespace {

// Every cased character lies below this bound; the rest fold to themselves.
constexpr char32_t kTableEnd = kFoldedBelow;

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

const std::vector<std::pair<char32_t, char32_t>>& folded_pairs() {
  static const std::vector<std::pair<char32_t, char32_t>> pairs = [] {
    std::vector<std::pair<char32_t, char32_t>> out;
    const auto& folded = table();
    for (char32_t c = 0; c < kTableEnd; ++c) {
      if (folded[c] != c) out.emplace_back(folded[c], c);
    }
    std::ranges::sort(out);
    return out;
  }();
  return pairs;
}

std::vector<char32_t> folding_class(char32_t folded) {
  std::vector<char32_t> members{folded};
  const auto& pairs = folded_pairs();
  auto it = std::ranges::lower_bound(pairs, std::pair(folded, char32_t{0}));
  for (; it != pairs.end() && it->first == folded; ++it) members.push_back(it->second);
  return members;
}

std::size_t count_places(std::string_view text, std::string_view term, std::size_t most) {
  const Literal pattern(term);
  if (pattern.size() == 0 || most == 0) return 0;
  // The characters a place can start with: every one that folds as the
  // term's first does, in UTF-8, and their first bytes (every byte outside
  // ASCII for U+FFFD, which invalid bytes read as). Outside a place begun,
  // any other byte is passed over, and a first byte is looked at further
  // only when one of them starts there.
  std::size_t first = 0;
  const char32_t head = simple(utf8::next(term, first));
  const bool any_start = head == utf8::kReplacement;
  // A character's UTF-8 as the first bytes of a word, and the word's
  // places it fills.
  struct Head {
    std::uint32_t bytes = 0;
    std::uint32_t mask = 0;
  };
  std::vector<Head> heads;
  std::array<bool, 256> starts{};
  std::string bytes;
  for (char32_t c : folding_class(head)) {
    bytes.clear();
    utf8::append(bytes, c);
    const std::string filled(bytes.size(), '\xFF');
    Head& h = heads.emplace_back();
    std::memcpy(&h.bytes, bytes.data(), bytes.size());
    std::memcpy(&h.mask, filled.data(), filled.size());
    starts[static_cast<unsigned char>(bytes.front())] = true;
  }
  if (any_start) std::fill(starts.begin() + 0x80, starts.end(), true);
  auto head_at = [&](std::size_t pos) {
    if (any_start) return true;
    std::uint32_t word = 0;
    std::memcpy(&word, text.data() + pos, std::min<std::size_t>(4, text.size() - pos));
    return std::ranges::any_of(heads, [&](const Head& h) { return (word & h.mask) == h.bytes; });
  };

  std::size_t count = 0;
  Literal::State state = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    if (state == 0) {
      // `starts` holds no continuation byte (but for U+FFFD, where a stray
      // one is a character of its own), so this stops where the decoder
      // would start a character.
      while (pos < text.size() &&
             (!starts[static_cast<unsigned char>(text[pos])] || !head_at(pos))) {
        ++pos;
      }
      if (pos == text.size()) break;
    }
    const auto byte = static_cast<unsigned char>(text[pos]);
    char32_t c = byte;
    if (byte < 0x80) {
      ++pos;
    } else {
      const utf8::Decoded d = utf8::decode(text, pos);
      c = d.value;
      pos += d.length;
    }
    if (pattern.step(state, simple(c)) && ++count == most) break;
  }
  return count;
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
