// A Codex rollout file as a listed session: id, title, working directory,
// version, model, message count and times, read from a bounded sample of the
// file and the title index `session_index.jsonl` under the Codex home.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/output/warning.hpp"
#include "core/providers/files.hpp"
#include "core/session/model.hpp"

namespace quarlo::providers::codex {

// Session id -> thread name (cleaned), from `session_index.jsonl`.
using TitleIndex = std::unordered_map<std::string, std::string>;

// Reads the listed session of the rollout at `path`. The title index is loaded
// into `titles` from the environment root of `roots` when it holds none yet
// (a missing index is empty and silent; an unreadable one is one
// Warning::TitleCacheFailed to `sink`). Gives none when the file holds no
// record; fails when the sample, the file's modification time or the
// environment root fails, when the header payload is neither an object nor
// null, when a record's payload.type is a list or an object, or with the
// sink's error.
Result<std::optional<Session>> read_rollout(const std::filesystem::path& path,
                                            const files::SourceRoots& roots,
                                            std::optional<TitleIndex>& titles,
                                            const WarningSink& sink);

// A rollout read up to its title: the session without title, the title it
// takes when the title index names none, and the failure of a record's
// payload.type (reported only after the title index was loaded).
struct SampledRollout {
  Session session;
  std::string fallback_title;
  ErrorPtr scan_failure;
};

// The part of read_rollout that needs neither the title index nor the sink;
// safe on any thread.
Result<std::optional<SampledRollout>> sample_rollout(const std::filesystem::path& path);

// The rest of read_rollout on a sample_rollout result: loads the title index
// when `titles` holds none and names the session.
Result<std::optional<Session>> finish_rollout(Result<std::optional<SampledRollout>> sampled,
                                              const files::SourceRoots& roots,
                                              std::optional<TitleIndex>& titles,
                                              const WarningSink& sink);

// The title from the user messages among the first 10 `records`: the first
// user message is skipped; the first later one whose content list gives a
// non-empty cleaned text wins.
std::optional<std::string> first_user_title(const std::vector<JsonObject>& records);

// The title index at `file`: empty when the file's metadata cannot be read;
// an unreadable file is reported to `sink` as Warning::TitleCacheFailed and
// gives the entries read so far. Fails only with the sink's error.
Result<TitleIndex> load_title_index(const std::filesystem::path& file, const WarningSink& sink);

}  // namespace quarlo::providers::codex
