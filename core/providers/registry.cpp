/*
 * Holds the table of session sources and answers lookups from it by name or by URI. The same rows
 * drive the search root listing, which opens each provider in turn, and the example URIs, so a new
 * row reaches all of them at once. Lookups return pointers into the constant table, which stay
 * valid while the program runs.
 */
#include "core/providers/registry.hpp"

#include <memory>

#include "core/providers/constructors.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::providers::registry {
namespace {

// Adapts a factory that returns a plain pointer to the Result form of the table. With the factory
// as a template argument, each instance is an ordinary function whose address fits in a row.
template <std::unique_ptr<Provider> (*make)()>
Result<std::unique_ptr<Provider>> open() {
  return make();
}

constexpr std::string_view kCodexPrefixes[] = {"threads/"};

}  // namespace

const std::array<Registration, 10> kRegistrations{{
    {"opencode", "OpenCode", "opencode", "<session_id>", {}, &open<make_opencode_provider>},
    {"zcode", "ZCode", "zcode", "<session_id>", {}, &open<make_zcode_provider>},
    {"codex", "Codex", "codex", "<session_id>", kCodexPrefixes, &open<make_codex_provider>},
    {"kimi", "Kimi", "kimi", "<session_id>", {}, &open<make_kimi_provider>},
    {"claudecode", "Claude Code", "claude", "<session_id>", {}, &open<make_claude_provider>},
    {"cursor", "Cursor", "cursor", "<requestid>", {}, &open<make_cursor_provider>},
    {"pi", "Pi", "pi", "<session_id>", {}, &open<make_pi_provider>},
    {"deepchat", "DeepChat", "deepchat", "<session_id>", {}, &open<make_deepchat_provider>},
    {"cherry", "Cherry Studio", "cherry", "topic-<id>", {}, &open<make_cherry_provider>},
    {"minimax", "MiniMax Code", "minimax", "<session_id>", {}, &open<make_minimax_provider>},
}};

Result<const Registration*> for_name(std::string_view name) {
  for (const auto& registration : kRegistrations) {
    if (registration.name == name) return &registration;
  }
  return fail("No provider of this name is implemented: " + std::string(name));
}

std::optional<std::pair<const Registration*, std::string_view>> for_uri(std::string_view uri) {
  const auto separator = uri.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const auto scheme = uri.substr(0, separator);
  auto id = uri.substr(separator + 3);
  // Drops a single line feed: "abc\n" becomes "abc", while "abc\n\n" keeps one and is refused by
  // the next check.
  if (!id.empty() && id.back() == '\n') id.remove_suffix(1);
  if (id.find('\n') != std::string_view::npos) return std::nullopt;
  for (const auto& registration : kRegistrations) {
    if (registration.scheme != scheme) continue;
    for (auto prefix : registration.id_prefixes) {
      if (!id.starts_with(prefix)) continue;
      id.remove_prefix(prefix.size());
      // Stops after one prefix, so "threads/threads/abc" becomes "threads/abc".
      break;
    }
    if (id.empty()) return std::nullopt;
    return std::pair{&registration, id};
  }
  return std::nullopt;
}

Result<std::vector<std::string>> search_roots() {
  std::vector<std::string> lines;
  for (const auto& registration : kRegistrations) {
    auto provider = registration.open();
    // Returning here discards the lines gathered so far; callers get the full list or an error.
    if (!provider) return fail(provider.error());
    auto roots = (*provider)->search_roots();
    if (!roots) return fail(roots.error());
    for (const auto& root : *roots) {
      lines.push_back(std::string(registration.display_name) + ": " + root.label + ": " +
                      storage::source_io::path_text(root.path));
    }
  }
  return lines;
}

std::vector<std::string> uri_examples() {
  std::vector<std::string> lines;
  for (const auto& registration : kRegistrations) {
    const std::string head = "- " + std::string(registration.scheme) + "://";
    lines.push_back(head + std::string(registration.id_placeholder));
    // Each prefix adds a line after the plain form, which gives Codex two lines.
    for (auto prefix : registration.id_prefixes) {
      lines.push_back(head + std::string(prefix) + std::string(registration.id_placeholder));
    }
  }
  return lines;
}

}  // namespace quarlo::providers::registry
