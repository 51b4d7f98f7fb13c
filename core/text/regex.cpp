#include "core/text/regex.hpp"

#include <new>

namespace quarlo::text::regex {
namespace {

// PCRE2 takes its memory through operator new, as the rest of the program
// does, so a failed allocation there is the program's own (and a test's
// failing allocator reaches it).
void* allocate(PCRE2_SIZE size, void*) { return ::operator new(size, std::nothrow); }
void release(void* block, void*) { ::operator delete(block); }

struct CompileContextDeleter {
  void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

// The context every compile and match data allocates through. Made on first
// use (a failure throws, and the next call tries again) and never freed, so a
// thread still matching at exit finds it.
pcre2_general_context* general_context() {
  static pcre2_general_context* const context = [] {
    pcre2_general_context* made = pcre2_general_context_create(allocate, release, nullptr);
    if (made == nullptr) throw std::bad_alloc();
    return made;
  }();
  return context;
}

// This thread's match data, made on first use. A failure throws and is not
// kept: the thread's next match tries again.
pcre2_match_data* thread_match_data() {
  thread_local MatchData data;
  if (!data) {
    data.reset(pcre2_match_data_create(Match::kMaxGroups, general_context()));
    if (!data) throw std::bad_alloc();
  }
  return data.get();
}

}  // namespace

Code compile(std::string_view pattern, std::uint32_t options) {
  const std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(
      pcre2_compile_context_create(general_context()));
  if (!context) throw std::bad_alloc();
  int error = 0;
  PCRE2_SIZE offset = 0;
  Code code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                          &error, &offset, context.get()));
  if (!code && error == PCRE2_ERROR_HEAP_FAILED) throw std::bad_alloc();
  // A JIT compile that fails (for want of memory, or on a machine that
  // forbids executable memory) leaves the interpreter, which finds the same
  // matches.
  if (code) pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  return code;
}

std::optional<Match> first_match(const pcre2_code* code, std::string_view subject,
                                 std::uint32_t options) {
  if (code == nullptr) return std::nullopt;
  pcre2_match_data* data = thread_match_data();
  const auto text = reinterpret_cast<PCRE2_SPTR>(subject.data());
  int rc = pcre2_match(code, text, subject.size(), 0, options, data, nullptr);
  if (rc < 0 && rc != PCRE2_ERROR_NOMATCH) {
    rc = pcre2_match(code, text, subject.size(), 0, options | PCRE2_NO_JIT, data, nullptr);
  }
  // The interpreter keeps its backtracking frames on the heap: a match that
  // could not have them has not been decided.
  if (rc == PCRE2_ERROR_NOMEMORY) throw std::bad_alloc();
  if (rc < 0) return std::nullopt;
  // rc is 0 when the pattern has more groups than the data holds.
  const std::size_t set = rc == 0 ? Match::kMaxGroups : static_cast<std::size_t>(rc);
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  Match match;
  for (std::size_t i = 0; i < set; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    match.groups_[i] = subject.substr(ovector[2 * i], ovector[2 * i + 1] - ovector[2 * i]);
  }
  match.end_ = ovector[1];
  return match;
}

}  // namespace quarlo::text::regex
