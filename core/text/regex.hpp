// Owning handles for PCRE2 patterns and match data, and the one way the
// program compiles a fixed pattern and matches it.
#pragma once

#include <pcre2.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace quarlo::text::regex {

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using Code = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// `pattern` compiled with `options`, then JIT-compiled when the machine
// allows it (and memory does; the interpreter finds the same matches); null
// when the pattern does not compile (the fixed patterns of the program always
// do). Throws std::bad_alloc when memory runs out, so a caller that keeps the
// code compiles it again next time. The code is read-only afterwards and safe
// to share across threads. PCRE2 allocates through operator new.
Code compile(std::string_view pattern, std::uint32_t options);

// The groups of one match: group 0 is the whole match, then the pattern's
// groups in order, up to kMaxGroups in all.
class Match {
 public:
  static constexpr std::size_t kMaxGroups = 4;

  // The text of group `n` within the subject; empty when the group took no
  // part in the match or is beyond kMaxGroups.
  std::string_view group(std::size_t n) const { return n < kMaxGroups ? groups_[n] : ""; }
  // The byte offset in the subject just past the whole match.
  std::size_t end() const { return end_; }

 private:
  friend std::optional<Match> first_match(const pcre2_code*, std::string_view, std::uint32_t);
  std::array<std::string_view, kMaxGroups> groups_{};
  std::size_t end_ = 0;
};

// The first match of `code` in `subject`, with the pcre2_match `options`
// (PCRE2_NO_UTF_CHECK for a subject known to be valid UTF-8). None when
// nothing matches, `code` is null, or the engine gives up (a match limit on
// hostile text). A match that fails in the JIT code with an engine limit is
// tried again by the interpreter. Memory that runs out (for the match data
// or the interpreter's frames) throws std::bad_alloc: it never reads as no
// match. Match data is kept per thread, so any thread may call this with
// shared code.
std::optional<Match> first_match(const pcre2_code* code, std::string_view subject,
                                 std::uint32_t options = 0);

}  // namespace quarlo::text::regex
