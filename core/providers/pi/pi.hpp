// Pi coding agent sessions: one JSON-lines file per session anywhere below
// PI_HOME/agent/sessions (default ~/.pi). A file is a session when its first
// record is the "session" header; the header's id (else the file stem) is the
// session id.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/providers/contract.hpp"
#include "core/providers/files.hpp"
#include "core/text/lang.hpp"

namespace quarlo::providers::pi {

// The Pi provider. Its only state is `roots`, resolved by the first discover
// or find; read leaves the provider as it is (safe on many threads).
class Pi final : public files::RootedProvider {
 public:
  // Roots: PI_HOME (default ".pi" under HOME), subfolder "agent/sessions",
  // fallback "data/pi". Touches no file and cannot fail.
  static Pi open();
  explicit Pi(files::SourceRoots roots) : RootedProvider(std::move(roots)) {}

  Result<Discovery> discover(std::int64_t days, const WarningSink& sink) override;
  // The session of the file whose name ends with "<id>.jsonl" (any file in
  // the second pass) that carries exactly `id`.
  Result<Lookup> find(std::string_view id, const WarningSink& sink) override;
  // The messages of the session file (files::read_or_missing: a vanished file
  // gives ProviderError::missing with the search roots). `lang` is not used.
  Result<SessionData> read(const Session& session, Lang lang,
                           const WarningSink& sink) const override;
};

// One session file as a listed Session, from a 20-line head and tail sample.
// None when the first record is no "session" header or the id comes out empty;
// an error when the sample or the file's modification time fails.
Result<std::optional<Session>> read_session_file(const std::filesystem::path& path);

}  // namespace quarlo::providers::pi
