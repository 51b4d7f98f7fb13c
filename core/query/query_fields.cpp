// The field rules that query texts and agents:// URIs share.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "core/output/i18n.hpp"
#include "core/providers/registry.hpp"
#include "core/query/project_path.hpp"
#include "core/query/query.hpp"
#include "core/query/query_error.hpp"
#include "core/source_json/numbers.hpp"
#include "core/text/lang.hpp"
#include "core/text/lower.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::query {
namespace {

// Equals the largest signed 64-bit value, so an accepted limit also fits std::int64_t.
constexpr std::uint64_t kMaxLimit = 9223372036854775807ULL;

bool registry_knows(const std::string& name) {
  return static_cast<bool>(providers::registry::for_name(name));
}

// The value split at ",", each piece trimmed, empty pieces dropped.
std::vector<std::string_view> comma_pieces(std::string_view value) {
  std::vector<std::string_view> pieces;
  size_t pos = 0;
  for (;;) {
    // Without another comma, npos - pos exceeds what is left and substr stops at the end, so the
    // last piece needs no special case. "a,,b" gives a and b; "," gives nothing.
    size_t comma = value.find(',', pos);
    auto piece = quarlo::text::trim(value.substr(pos, comma - pos));
    if (!piece.empty()) pieces.push_back(piece);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return pieces;
}

}  // namespace

ErrorPtr localized_error(Msg key, Lang lang) { return make_error(output::i18n::t(key, lang)); }

std::optional<std::string> normalize_agent_name(std::string_view name) {
  std::string lowered = quarlo::text::lower_unicode(quarlo::text::trim(name));
  // Runs after trimming and lower-casing, so that " Claude " also becomes claudecode before the
  // registry is asked.
  if (lowered == "claude") lowered = "claudecode";
  if (!registry_knows(lowered)) return std::nullopt;
  return lowered;
}

Result<std::set<std::string>> parse_providers_field(std::string_view value, Lang lang) {
  auto pieces = comma_pieces(value);
  if (pieces.empty()) return fail(localized_error(Msg::QUERY_ERROR_EMPTY_PROVIDERS, lang));
  std::set<std::string> names;
  // Gathers every unknown name before failing. The sets sort and merge, so "codex,Zed,zed,abc"
  // reports abc,zed.
  std::set<std::string> unknown;
  for (auto piece : pieces) {
    if (auto name = normalize_agent_name(piece))
      names.insert(std::move(*name));
    else
      unknown.insert(quarlo::text::lower_unicode(piece));
  }
  if (unknown.empty()) return names;
  std::string joined;
  for (const auto& name : unknown) {
    if (!joined.empty()) joined += ',';
    joined += name;
  }
  return fail(output::i18n::t(Msg::QUERY_ERROR_UNKNOWN_AGENT, lang, {{"name", joined}}));
}

Result<std::set<std::string>> parse_roles_field(std::string_view value, Lang lang) {
  auto pieces = comma_pieces(value);
  if (pieces.empty()) return fail(localized_error(Msg::QUERY_ERROR_EMPTY_ROLES, lang));
  std::set<std::string> roles;
  // Roles are not checked against a list, so "x" is accepted, and "user,USER" gives one entry.
  for (auto piece : pieces) roles.insert(quarlo::text::lower_unicode(piece));
  return roles;
}

Result<std::uint64_t> parse_limit_field(std::string_view value, Lang lang) {
  std::string text = source_json::digits_ascii(quarlo::text::trim_with_separators(value));
  if (text.empty()) return fail(localized_error(Msg::QUERY_ERROR_EMPTY_LIMIT, lang));
  std::string_view body = text;
  // Drops one sign only: "++1" leaves "+1", which the digit test rejects.
  if (body.front() == '+') body.remove_prefix(1);
  auto not_positive = [lang] {
    return fail(localized_error(Msg::QUERY_ERROR_LIMIT_NOT_POSITIVE, lang));
  };
  // An underscore must stand singly between digits: "1_000" passes, while "_1", "1_" and "1__0" do
  // not. An empty body passes here, so a lone "+" is caught by the separate test below.
  bool well_formed =
      std::ranges::all_of(body, [](char c) { return c == '_' || (c >= '0' && c <= '9'); }) &&
      (body.empty() || (body.front() != '_' && body.back() != '_')) &&
      body.find("__") == std::string_view::npos;
  if (!well_formed || body.empty()) return not_positive();
  std::uint64_t number = 0;
  bool too_large = false;
  for (char c : body) {
    if (c == '_') continue;
    unsigned digit = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so number never passes kMaxLimit. At 922337203685477580 a digit 7
    // is allowed, since (max - 7) / 10 is that same number; with 8 the quotient is one lower and
    // the limit is too large.
    if (too_large || number > (kMaxLimit - digit) / 10) {
      too_large = true;
      continue;
    }
    number = number * 10 + digit;
  }
  if (too_large) return fail(localized_error(Msg::QUERY_ERROR_LIMIT_TOO_LARGE, lang));
  if (number == 0) return not_positive();
  return number;
}

Result<std::filesystem::path> parse_path_field(std::string_view value, Lang lang) {
  // Trimming serves the blank test only; project_path receives the value with its outer
  // whitespace.
  if (quarlo::text::trim(value).empty())
    return fail(localized_error(Msg::QUERY_ERROR_EMPTY_PATH, lang));
  return project_path(value);
}

}  // namespace quarlo::query
