#include "core/providers/codex/context.hpp"

#include <pcre2.h>

#include <array>
#include <memory>

#include "core/providers/codex/text.hpp"

namespace quarlo::providers::codex::enrichment {
namespace {

// The tags of the blocks Codex injects, in the order the pattern tries them.
constexpr std::array<std::string_view, 9> kContextTags = {
    "instructions",         "skills_instructions",      "apps_instructions",
    "plugins_instructions", "recommended_plugins",      "environment_context",
    "permissions instructions", "collaboration_mode", "multi_agent_mode",
};

std::string context_pattern() {
  std::string pattern =
      R"((?is)\A(?:# AGENTS\.md instructions for [^\r\n]+\r?\n(?:[ \t]*\r?\n)*)?(?:)";
  for (std::size_t i = 0; i < kContextTags.size(); ++i) {
    if (i > 0) pattern += '|';
    pattern += '<';
    pattern += kContextTags[i];
    pattern += ">.*?</";
    pattern += kContextTags[i];
    pattern += '>';
  }
  pattern += R"()(?:[ \t]*\r?\n)*)";
  return pattern;
}

struct CodeDeleter {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// Built on first use and shared read-only afterwards; the fixed pattern always
// compiles.
const pcre2_code* context_regex() {
  static const std::unique_ptr<pcre2_code, CodeDeleter> code = [] {
    const std::string pattern = context_pattern();
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* compiled =
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                      PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (compiled != nullptr) pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);
    return std::unique_ptr<pcre2_code, CodeDeleter>(compiled);
  }();
  return code.get();
}

// The length of the context block at the start of `s`, or none.
std::optional<std::size_t> match_block(const pcre2_code* code, pcre2_match_data* data,
                                       std::string_view s) {
  const int rc =
      pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, data, nullptr);
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  return static_cast<std::size_t>(ovector[1]);
}

}  // namespace

bool is_injected_context(const JsonValue& content) {
  const JsonArray* items = content.as_array();
  if (items == nullptr || items->empty()) return false;
  std::string joined;
  bool first = true;
  for (const JsonValue& item : *items) {
    const auto type = item.get_string("type");
    const auto text = item.get_string("text");
    if (!type || *type != "input_text" || !text) return false;
    if (!first) joined += "\n\n";
    first = false;
    joined += *text;
  }
  std::string_view rest = joined;
  while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);
  rest = text::trim_end(rest);
  if (rest.empty()) return false;

  const pcre2_code* code = context_regex();
  if (code == nullptr) return false;
  // One match block per thread, reused across calls.
  thread_local const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
      pcre2_match_data_create_from_pattern(code, nullptr));
  if (!data) return false;
  while (true) {
    const auto end = match_block(code, data.get(), rest);
    if (!end || *end == 0) return false;
    if (*end >= rest.size()) return true;
    rest.remove_prefix(*end);
  }
}

std::optional<std::string> tag_block(std::string_view text, std::string_view tag) {
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t body = start + open.size();
  const std::size_t end = text.find(close, body);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text::trim(text.substr(body, end - body)));
}

}  // namespace quarlo::providers::codex::enrichment
