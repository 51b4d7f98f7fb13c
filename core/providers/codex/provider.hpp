// The Codex session source: one JSON-lines rollout file per session under
// CODEX_HOME/sessions (default ~/.codex/sessions), with thread names in
// CODEX_HOME/session_index.jsonl.
#pragma once

#include <filesystem>
#include <optional>

#include "core/providers/codex/rollout.hpp"
#include "core/providers/contract.hpp"
#include "core/providers/files.hpp"
#include "core/text/lang.hpp"

namespace quarlo::providers::codex {

class Codex final : public Provider {
 public:
  // The provider on `roots` (the registry uses codex_roots()); touches no file.
  explicit Codex(files::SourceRoots roots) : roots_(std::move(roots)) {}

  // Lists the rollouts of the last `days` days; each call reads the title
  // index afresh, at most once.
  Result<Discovery> discover(std::int64_t days, const WarningSink& sink) override;
  // The rollout of `id`: first among files named "...-<id>.jsonl", then among
  // all files.
  Result<Lookup> find(std::string_view id, const WarningSink& sink) override;
  // All messages of the rollout; a vanished file gives ProviderError::missing
  // with the search roots and Codex's next steps.
  Result<SessionData> read(const Session& session, Lang lang,
                           const WarningSink& sink) const override;
  const std::filesystem::path& source_root() const override { return roots_.root; }
  Result<std::vector<SearchRoot>> search_roots() const override;
  std::vector<std::filesystem::path> guarded_roots() const override {
    return files::guarded_roots(roots_);
  }
  // The enriched messages (skill calls, no wait_agent parts, no developer or
  // empty messages) as JSON.
  PayloadShape json_shape(const SessionData& data) const override;

 private:
  files::SourceRoots roots_;
  // Loaded by the first rollout read after discover or find began.
  std::optional<TitleIndex> titles_;
};

// Codex's location record: CODEX_HOME (default ".codex" under the home
// folder), subfolder "sessions", fallback "data/codex".
files::SourceRoots codex_roots();

}  // namespace quarlo::providers::codex
