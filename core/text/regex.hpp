// Owning handles for PCRE2 patterns and match data, and the one way the
// program compiles a fixed pattern.
#pragma once

#include <pcre2.h>

#include <cstdint>
#include <memory>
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
// allows it; null when the pattern does not compile (the fixed patterns of
// the program always do). The code is read-only afterwards and safe to share
// across threads.
Code compile(std::string_view pattern, std::uint32_t options);

}  // namespace quarlo::text::regex
