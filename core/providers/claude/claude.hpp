// Claude Code sessions: one JSON-lines file per session in one folder per
// project under the projects folder of CLAUDE_CONFIG_DIR (default ~/.claude),
// with an optional per-project "sessions-index.json" whose summaries serve as
// titles. The file stem is the session id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/providers/contract.hpp"
#include "core/providers/files.hpp"
#include "core/text/lang.hpp"

namespace quarlo::providers::claude {

// One project folder's summaries: session id -> "summary" value as stored.
using SummaryIndex = std::unordered_map<std::string, JsonValue>;

// The Claude Code provider. `roots` and `summaries` change only in discover
// and find; read leaves the provider as it is (safe on many threads).
class Claude final : public files::RootedProvider {
 public:
  // Roots: CLAUDE_CONFIG_DIR (default ".claude" under HOME), subfolder
  // "projects", fallback "data/claudecode". Touches no file.
  Claude();
  explicit Claude(files::SourceRoots roots) : RootedProvider(std::move(roots)) {}

  Result<Discovery> discover(std::int64_t days, const WarningSink& sink) override;
  Result<Lookup> find(std::string_view id, const WarningSink& sink) override;
  // The messages of the session file (files::read_or_missing: a vanished file
  // gives ProviderError::missing with the search roots).
  Result<SessionData> read(const Session& session, Lang lang,
                           const WarningSink& sink) const override;

  // Project folder -> its summary index; emptied by every discover and find,
  // so each index is read at most once per call.
  std::map<std::filesystem::path, SummaryIndex> summaries;
};

// The session files one project folder deep under the projects folder. Fails
// with the walk's error, or with the file error of a resolved projects folder
// that can no longer be listed (vanished, or not a folder).
Result<std::vector<std::filesystem::path>> session_files(Claude& provider);

// One session file as a listed Session (from a 20-line head and tail sample),
// none when its first non-blank line is no record, or an error: sample, file
// time, summary index (a sink failure) or a truthy summary that is not a text.
Result<std::optional<Session>> read_session_file(Claude& provider,
                                                 const std::filesystem::path& path,
                                                 const WarningSink& sink);

// The summary index of `project` from provider.summaries, read and cached on
// first use. A missing index is empty without a word; an unreadable or
// malformed one is empty with Warning::TitleCacheFailed; malformed entries are
// skipped with one Warning::TitleCacheEntriesSkipped. Fails only with the
// sink's error (nothing is cached then). The pointer lives as long as the
// cache entry.
Result<const SummaryIndex*> sessions_index(Claude& provider, const std::filesystem::path& project,
                                           const WarningSink& sink);

// The outcome of the first-user-message title search once a user message was
// found: its cleaned text, none when that text is blank.
struct FirstUserTitle {
  std::optional<std::string> title;
};

// Looks at the first 20 of `records` for the first user message with truthy
// content; none when there is none.
std::optional<FirstUserTitle> first_user_title(const std::vector<JsonObject>& records);

}  // namespace quarlo::providers::claude
