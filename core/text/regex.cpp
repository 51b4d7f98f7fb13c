#include "core/text/regex.hpp"

namespace quarlo::text::regex {

Code compile(std::string_view pattern, std::uint32_t options) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                       options, &error, &offset, nullptr);
  if (compiled != nullptr) pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
  return Code(compiled);
}

std::optional<Match> first_match(const pcre2_code* code, std::string_view subject,
                                 std::uint32_t options) {
  if (code == nullptr) return std::nullopt;
  thread_local const MatchData data(pcre2_match_data_create(Match::kMaxGroups, nullptr));
  if (!data) return std::nullopt;
  const auto text = reinterpret_cast<PCRE2_SPTR>(subject.data());
  int rc = pcre2_match(code, text, subject.size(), 0, options, data.get(), nullptr);
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
    rc = pcre2_match(code, text, subject.size(), 0, options | PCRE2_NO_JIT, data.get(), nullptr);
  }
  if (rc < 0) return std::nullopt;
  // rc is 0 when the pattern has more groups than the data holds.
  const std::size_t set = rc == 0 ? Match::kMaxGroups : static_cast<std::size_t>(rc);
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  Match match;
  for (std::size_t i = 0; i < set; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    match.groups_[i] = subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]);
  }
  match.end_ = ovector[1];
  return match;
}

}  // namespace quarlo::text::regex
