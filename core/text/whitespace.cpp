#include "core/text/whitespace.hpp"

#include "core/text/utf8.hpp"

namespace quarlo::text {
namespace {

template <bool (*IsSpace)(char32_t)>
std::size_t start_of(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!IsSpace(utf8::next(s, next))) break;
    begin = next;
  }
  return begin;
}

// The end of `s` once trailing space is dropped, never before `begin`. Each
// step looks at the last character: a lead byte and at most three
// continuation bytes that decode cleanly to exactly `end`.
template <bool (*IsSpace)(char32_t)>
std::size_t end_of(std::string_view s, std::size_t begin) {
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    const utf8::Decoded d = utf8::decode(s, start);
    if (!d.valid || start + d.length != end || !IsSpace(d.value)) break;
    end = start;
  }
  return end;
}

template <bool (*IsSpace)(char32_t)>
std::string_view trim_by(std::string_view s) {
  const std::size_t begin = start_of<IsSpace>(s);
  return s.substr(begin, end_of<IsSpace>(s, begin) - begin);
}

}  // namespace

std::string_view trim(std::string_view s) { return trim_by<is_white_space>(s); }

std::string_view trim_start(std::string_view s) { return s.substr(start_of<is_white_space>(s)); }

std::string_view trim_end(std::string_view s) { return s.substr(0, end_of<is_white_space>(s, 0)); }

std::string_view trim_with_separators(std::string_view s) {
  return trim_by<is_space_or_separator>(s);
}

}  // namespace quarlo::text
