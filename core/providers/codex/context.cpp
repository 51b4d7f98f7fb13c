#include "core/providers/codex/context.hpp"

#include <pcre2.h>

#include <array>
#include <memory>

#include "core/text/regex.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::providers::codex::enrichment {
namespace {

// The tags of the blocks Codex injects, in the order the pattern tries them.
constexpr std::array<std::string_view, 9> kContextTags = {
    "instructions",
    "skills_instructions",
    "apps_instructions",
    "plugins_instructions",
    "recommended_plugins",
    "environment_context",
    "permissions instructions",
    "collaboration_mode",
    "multi_agent_mode",
};

// One injected block is, at the start of the text: optionally an AGENTS.md
// header line and the blank lines after it, one tagged block (shortest body),
// then any blank lines. The header and the block are regular expressions
// (case-insensitive, "." matching line breaks); the runs of blank lines are
// skipped by hand, so that a long run costs no regex backtracking frames.
constexpr std::string_view kHeaderPattern = R"((?is)\A# AGENTS\.md instructions for [^\r\n]+\r?\n)";

std::string block_pattern() {
  std::string pattern = R"((?is)\A(?:)";
  for (std::size_t i = 0; i < kContextTags.size(); ++i) {
    if (i > 0) pattern += '|';
    pattern += '<';
    pattern += kContextTags[i];
    pattern += ">.*?</";
    pattern += kContextTags[i];
    pattern += '>';
  }
  pattern += ')';
  return pattern;
}

using text::regex::Code;

Code compile(std::string_view pattern) {
  return text::regex::compile(pattern, PCRE2_UTF | PCRE2_MATCH_INVALID_UTF);
}

// Built on first use and shared read-only afterwards; the fixed patterns
// always compile.
struct Patterns {
  Code header = compile(kHeaderPattern);
  Code block = compile(block_pattern());
};
const Patterns& patterns() {
  static const Patterns built;
  return built;
}

// The length of the match of `code` at the start of `s`, or none.
std::optional<std::size_t> match_at_start(const pcre2_code* code, std::string_view s) {
  auto match = text::regex::first_match(code, s);
  if (!match) return std::nullopt;
  return match->end();
}

// `s` past any run of blank lines ([ \t]* then an optional CR and a LF each).
std::string_view skip_blank_lines(std::string_view s) {
  while (true) {
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    if (i < s.size() && s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') {
      s.remove_prefix(i + 2);
    } else if (i < s.size() && s[i] == '\n') {
      s.remove_prefix(i + 1);
    } else {
      return s;
    }
  }
}

// The text after the injected block at the start of `s`, or none.
std::optional<std::string_view> after_block(std::string_view s) {
  const Patterns& p = patterns();
  std::string_view rest = s;
  if (const auto header = match_at_start(p.header.get(), rest)) {
    rest = skip_blank_lines(rest.substr(*header));
  }
  const auto block = match_at_start(p.block.get(), rest);
  if (!block) return std::nullopt;
  return skip_blank_lines(rest.substr(*block));
}

}  // namespace

bool is_injected_context(const JsonValue& content) {
  const JsonArray* items = content.as_array();
  if (items == nullptr || items->empty()) return false;
  // Every item must be input text. The joined text is matched from its first
  // character after leading line breaks (the joining breaks included), and
  // both the header and every block open with '#' or '<': any other first
  // character rules the text out without a regex run.
  std::optional<char> lead;
  for (const JsonValue& item : *items) {
    const auto type = item.get_string("type");
    const auto text = item.get_string("text");
    if (!type || *type != "input_text" || !text) return false;
    if (lead) continue;
    if (const std::size_t first = text->find_first_not_of("\r\n");
        first != std::string_view::npos) {
      lead = (*text)[first];
    }
  }
  if (lead != '#' && lead != '<') return false;

  // A single item is matched in place.
  std::string joined;
  std::string_view rest = *items->front().get_string("text");
  if (items->size() > 1) {
    joined = rest;
    for (std::size_t i = 1; i < items->size(); ++i) {
      joined += "\n\n";
      joined += *(*items)[i].get_string("text");
    }
    rest = joined;
  }
  while (!rest.empty() && (rest.front() == '\r' || rest.front() == '\n')) rest.remove_prefix(1);
  rest = text::trim_end(rest);
  if (rest.empty()) return false;
  while (true) {
    const auto next = after_block(rest);
    if (!next) return false;
    if (next->empty()) return true;
    rest = *next;
  }
}

std::optional<std::string> tag_block(std::string_view text, std::string_view tag) {
  std::string open = "<";
  open.append(tag).push_back('>');
  std::string close = "</";
  close.append(tag).push_back('>');
  const std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t body = start + open.size();
  const std::size_t end = text.find(close, body);
  if (end == std::string_view::npos) return std::nullopt;
  return std::string(text::trim(text.substr(body, end - body)));
}

}  // namespace quarlo::providers::codex::enrichment
