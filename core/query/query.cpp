// Query texts: the choice between the legacy and the structured form, the
// shell-like word split, path matching and the display summary.
#include "core/query/query.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/output/i18n.hpp"
#include "core/output/safe_text.hpp"
#include "core/query/project_path.hpp"
#include "core/query/query_error.hpp"
#include "core/storage/paths.hpp"
#include "core/text/join.hpp"
#include "core/text/lower.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::query {
namespace {

// What shell_words() is currently inside of; the value left at the end tells whether a quote was
// never closed.
enum class Quote { none, single, dbl };

// The field name of a "name:value" word: the part before the first ":",
// trimmed and lower-cased; nothing without a colon.
std::optional<std::string> field_name(std::string_view word) {
  size_t colon = word.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return quarlo::text::lower_unicode(quarlo::text::trim(word.substr(0, colon)));
}

bool is_field_token(std::string_view word) {
  auto name = field_name(word);
  return name && (*name == "provider" || *name == "role" || *name == "path" || *name == "cwd" ||
                  *name == "limit");
}

// The raw tokens: the text split at every query-whitespace character.
std::vector<std::string_view> raw_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  size_t start = 0;
  for (size_t pos = 0; pos < text.size();) {
    size_t at = pos;
    char32_t c = quarlo::text::utf8::next(text, pos);
    if (!quarlo::text::is_space_or_separator(c)) continue;
    // Adjacent separators give empty tokens, so "a  b" yields three; an empty token has no colon,
    // and the field check passes over it.
    tokens.push_back(text.substr(start, at - start));
    start = pos;
  }
  tokens.push_back(text.substr(start));
  return tokens;
}

// Words without a colon are joined by single spaces into the keyword, and each word with one must
// be a known field: fix login role:user gives the keyword "fix login" and one role. The first
// field that fails ends the parse with its error.
Result<Query> parse_structured(const std::vector<std::string>& words, Lang lang) {
  Query query;
  std::string keyword;
  bool any_keyword_word = false;
  for (const auto& word : words) {
    size_t colon = word.find(':');
    if (colon == std::string::npos) {
      // A flag is needed because a quoted empty word adds nothing to keyword yet still counts as a
      // word.
      if (any_keyword_word) keyword += ' ';
      keyword += word;
      any_keyword_word = true;
      continue;
    }
    std::string name =
        quarlo::text::lower_unicode(quarlo::text::trim(std::string_view(word).substr(0, colon)));
    // Only the first colon separates, so path:/a:b has the value /a:b.
    std::string_view value = std::string_view(word).substr(colon + 1);
    if (name == "provider") {
      auto providers = parse_providers_field(value, lang);
      if (!providers) return fail(providers.error());
      // A repeated provider or role field replaces the earlier set, whereas a second path or limit
      // is refused.
      query.providers = std::move(*providers);
    } else if (name == "role") {
      auto roles = parse_roles_field(value, lang);
      if (!roles) return fail(roles.error());
      query.roles = std::move(*roles);
    } else if (name == "path" || name == "cwd") {
      if (query.path) return fail(localized_error(Msg::QUERY_ERROR_DUPLICATE_PATH, lang));
      auto path = parse_path_field(value, lang);
      if (!path) return fail(path.error());
      query.path = std::move(*path);
    } else if (name == "limit") {
      if (query.limit) return fail(localized_error(Msg::QUERY_ERROR_DUPLICATE_LIMIT, lang));
      auto limit = parse_limit_field(value, lang);
      if (!limit) return fail(limit.error());
      query.limit = *limit;
    } else {
      // Taken again without lower-casing, so the message shows the name as typed.
      std::string field(quarlo::text::trim(std::string_view(word).substr(0, colon)));
      return fail(output::i18n::t(Msg::QUERY_ERROR_UNKNOWN_FIELD, lang, {{"field", field}}));
    }
  }
  auto trimmed = quarlo::text::trim(keyword);
  // A keyword of blanks stays unset, which keeps the rule that a present keyword is not empty.
  if (!trimmed.empty()) query.keyword = std::string(trimmed);
  return query;
}

// Expects text already stripped and not empty, so that using it whole as the keyword gives a valid
// query.
Result<Query> parse_legacy(std::string_view text, Lang lang) {
  Query query;
  size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    query.keyword = std::string(text);
    return query;
  }
  std::string_view head = text.substr(0, colon);
  std::vector<std::string_view> names;
  for (size_t pos = 0;;) {
    size_t comma = head.find(',', pos);
    // Without a further comma the computed length is huge, and substr() limits it to the rest of
    // head.
    auto piece = quarlo::text::trim(head.substr(pos, comma - pos));
    if (!piece.empty()) names.push_back(piece);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  // A single unknown name means the colon is ordinary text: "fix: crash" stays whole as the
  // keyword. Two or more names are taken as a provider list, and parse_providers_field() then
  // judges them.
  bool bare = names.empty() || (names.size() == 1 && !normalize_agent_name(names.front()));
  if (bare) {
    query.keyword = std::string(text);
    return query;
  }
  auto providers = parse_providers_field(head, lang);
  if (!providers) return fail(providers.error());
  auto keyword = quarlo::text::trim(text.substr(colon + 1));
  if (keyword.empty()) return fail(localized_error(Msg::QUERY_ERROR_EMPTY_KEYWORD, lang));
  query.providers = std::move(*providers);
  query.keyword = std::string(keyword);
  return query;
}

}  // namespace

std::optional<std::string> provider_names(const std::optional<Query>& query) {
  if (!query || !query->providers) return std::nullopt;
  return quarlo::text::join(*query->providers, ",");
}

std::optional<std::vector<std::string>> shell_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word, which is kept, from no word at all between two separators.
  bool started = false;
  Quote quote = Quote::none;
  for (size_t pos = 0; pos < text.size();) {
    size_t at = pos;
    char32_t c = quarlo::text::utf8::next(text, pos);
    std::string_view raw = text.substr(at, pos - at);
    if (quote == Quote::single) {
      if (c == '\'')
        quote = Quote::none;
      else
        word.append(raw);
      continue;
    }
    if (quote == Quote::dbl) {
      if (c == '"') {
        quote = Quote::none;
      } else if (c == '\\') {
        if (pos >= text.size()) return std::nullopt;
        size_t next_at = pos;
        char32_t escaped = quarlo::text::utf8::next(text, pos);
        // Inside double quotes the backslash vanishes only before a double quote or another
        // backslash; before an n, both characters stay.
        if (escaped != '"' && escaped != '\\') word.push_back('\\');
        word.append(text.substr(next_at, pos - next_at));
      } else {
        word.append(raw);
      }
      continue;
    }
    switch (c) {
      case '\t':
      case '\n':
      case '\r':
      case ' ':
        if (started) words.push_back(std::move(word));
        // A moved-from string has unspecified contents, so it is cleared before reuse.
        word.clear();
        started = false;
        break;
      case '\'':
        quote = Quote::single;
        started = true;
        break;
      case '"':
        quote = Quote::dbl;
        started = true;
        break;
      case '\\': {
        if (pos >= text.size()) return std::nullopt;
        size_t next_at = pos;
        quarlo::text::utf8::next(text, pos);
        word.append(text.substr(next_at, pos - next_at));
        started = true;
        break;
      }
      default:
        word.append(raw);
        started = true;
    }
  }
  if (quote != Quote::none) return std::nullopt;
  if (started) words.push_back(std::move(word));
  return words;
}

}  // namespace quarlo::query

namespace quarlo {

Result<Query> Query::parse(std::string_view text, Lang lang) {
  auto stripped = quarlo::text::trim_with_separators(text);
  if (stripped.empty()) return fail(query::localized_error(Msg::QUERY_ERROR_EMPTY_SPEC, lang));
  auto words = query::shell_words(stripped);
  // Raw tokens are checked first so that a field beside an unclosed quote reports bad syntax.
  // Without a field, a text such as don't panic has no valid word split either, but is accepted as
  // a legacy keyword.
  for (auto token : query::raw_tokens(stripped)) {
    if (!query::is_field_token(token)) continue;
    if (!words) return fail(query::localized_error(Msg::QUERY_ERROR_INVALID_SYNTAX, lang));
    return query::parse_structured(*words, lang);
  }
  if (words) {
    // Finds fields that show only after unquoting, such as "path":/tmp, whose raw token begins
    // with a quote mark.
    for (const auto& word : *words) {
      if (query::is_field_token(word)) return query::parse_structured(*words, lang);
    }
  }
  return query::parse_legacy(stripped, lang);
}

bool Query::includes_path(std::string_view directory) const {
  if (!path) return true;
  if (quarlo::text::trim(directory).empty()) return false;
  auto resolved = query::project_path(directory);
  if (!resolved) return false;
  // Tested both ways so that a query for /w/app takes sessions in /w/app/src and also in /w.
  return storage::paths::lies_inside(*resolved, *path) ||
         storage::paths::lies_inside(*path, *resolved);
}

std::string Query::summary(Lang lang) const {
  // A keyword alone is shown without a label; full_text has no influence on the summary.
  if (!providers && !roles && !path && !limit && keyword)
    return output::render::safe_line(*keyword);
  std::vector<std::string> parts;
  if (path) {
    parts.push_back(output::i18n::t(Msg::QUERY_SUMMARY_PATH, lang,
                                    {{"path", output::render::lossy_utf8(path->native())}}));
  }
  if (keyword)
    parts.push_back(output::i18n::t(Msg::QUERY_SUMMARY_KEYWORD, lang, {{"keyword", *keyword}}));
  if (providers) parts.push_back("providers=" + quarlo::text::join(*providers, ","));
  if (roles) parts.push_back("roles=" + quarlo::text::join(*roles, ","));
  if (limit) parts.push_back(fmt::format("limit={}", *limit));
  if (parts.empty())
    return output::render::safe_line(output::i18n::t(Msg::QUERY_SUMMARY_ALL_SESSIONS, lang));
  // Making the joined line displayable in one go also covers the keyword, which was passed on as
  // given.
  return output::render::safe_line(
      quarlo::text::join(parts, output::i18n::t(Msg::QUERY_SUMMARY_SEPARATOR, lang)));
}

}  // namespace quarlo
