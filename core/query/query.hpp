// The session filter that listing, searching, interactive export and collect
// share, and its two parsers: query texts (-q/--query) and agents:// URIs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/text/lang.hpp"

namespace quarlo {

struct Query {
  // Registry names of the chosen providers; never empty when present.
  std::optional<std::set<std::string>> providers;
  // Lower-cased role names; never empty when present.
  std::optional<std::set<std::string>> roles;
  // Hit cap, 1 to INT64_MAX.
  std::optional<std::uint64_t> limit;
  // Never empty when present.
  std::optional<std::string> keyword;
  // The project folder, already resolved by query::project_path.
  std::optional<std::filesystem::path> path;
  // Set by the dispatcher for --search: split the keyword into words, rank hits.
  bool full_text = false;

  // Parses a query text: the legacy "agent1,agent2:keyword" form, a bare
  // keyword, or structured terms (provider:, role:, path:/cwd:, limit: and
  // keyword words) split like a POSIX shell. Errors carry only the catalog
  // text of a QUERY_ERROR_ key in the language of `lang` (or a path error).
  static Result<Query> parse(std::string_view text, Lang lang);

  // Parses "agents://<path>?q=..&providers=..&roles=..&limit=..": the path is
  // taken literally, keys and values are percent-decoded ("+" is a space),
  // each known key at most once, unknown keys refused. Fails with "Invalid
  // query URI" when the text does not begin with "agents://".
  static Result<Query> from_uri(std::string_view uri, Lang lang);

  // Whether a session whose working directory is `directory` belongs to the
  // query's project folder: at or under it, or one of its parent folders.
  // True without a path; false for a blank or unresolvable directory.
  bool includes_path(std::string_view directory) const;

  // One terminal-safe display line: the keyword alone, or the present fields
  // ("path=..; keyword=..; providers=..; roles=..; limit=.."), or "all sessions".
  std::string summary(Lang lang) const;

  bool operator==(const Query&) const = default;
};

}  // namespace quarlo

namespace quarlo::query {

// Splits a text into words like a POSIX shell (apostrophes, double quotes,
// backslash escapes; only tab, line feed, carriage return and space separate).
// Nothing when a quote is left open or the text ends in a backslash.
std::optional<std::vector<std::string>> shell_words(std::string_view text);

// The query's chosen providers' names joined by "," in their set order (the
// way diagnostics name them); nothing without a query or without chosen
// providers.
std::optional<std::string> provider_names(const std::optional<Query>& query);

// Decodes an agents:// key or value: "+" is a space, then "%XX" is the byte
// XX; the bytes are read as UTF-8 with invalid sequences replaced by U+FFFD.
std::string percent_decode(std::string_view text);

// The field rules shared by both parsers. Each takes the raw value text and
// returns the field's value or a localized error.
Result<std::set<std::string>> parse_providers_field(std::string_view value, Lang lang);
Result<std::set<std::string>> parse_roles_field(std::string_view value, Lang lang);
Result<std::uint64_t> parse_limit_field(std::string_view value, Lang lang);
Result<std::filesystem::path> parse_path_field(std::string_view value, Lang lang);

// The registry name for a user-given provider name (trimmed, lower-cased,
// "claude" meaning claudecode), or nothing when the registry has no such name.
std::optional<std::string> normalize_agent_name(std::string_view name);

}  // namespace quarlo::query
