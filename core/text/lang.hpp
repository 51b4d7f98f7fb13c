// The language of everything the program shows, and the English and Chinese
// pairs of texts written in place (the other texts come from the message
// catalogs, core/output/i18n.hpp).
#pragma once

#include <cstdint>
#include <string_view>

namespace quarlo {

// The UI language, chosen once before parsing and passed down by value.
enum class Lang : std::uint8_t { en, zh };

// A fixed English and Chinese text pair (static lifetime).
struct TextPair {
  std::string_view en;
  std::string_view zh;
  // The text in `lang`.
  constexpr std::string_view in(Lang lang) const { return lang == Lang::zh ? zh : en; }
  bool operator==(const TextPair&) const = default;
};

}  // namespace quarlo
