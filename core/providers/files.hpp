// Where the file-based providers (Codex, Claude Code, Pi, Kimi) find their
// sessions, which files in that folder are session files, the listing of the
// look-back window and the lookup of one session by id.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/providers/contract.hpp"
#include "core/providers/error.hpp"
#include "core/session/model.hpp"
#include "core/session/timestamp.hpp"

namespace quarlo::providers::files {

// A provider's root folder: the value of `variable` when it is set to at least
// one byte (and the name is not "HOME"), used unchanged; else the value of HOME
// (an empty HOME included) joined with `default_relative`; else the plain error
// "Could not determine home directory".
Result<std::filesystem::path> environment_root(std::string_view variable,
                                               const std::filesystem::path& default_relative);

// The location record of one file-based provider, owned by the provider and
// changed only by its listing and lookup (discover and find).
struct SourceRoots {
  // What Provider::source_root returns: the fallback until resolution picks
  // the environment candidate, then the environment root (the agent's home).
  std::filesystem::path root;
  // "data/" and the provider name, relative to the current folder.
  std::filesystem::path fallback;
  // The chosen sessions folder; absent until a listing finds a candidate.
  std::optional<std::filesystem::path> resolved;
  // Computes the environment root (environment_root with the provider's
  // variable and default).
  std::function<Result<std::filesystem::path>()> environment;
  // Computes the default home (HOME joined with the provider's default),
  // whether or not the variable moves the environment root elsewhere; unset
  // when there is none.
  std::function<Result<std::filesystem::path>()> default_home;
  // The sessions subfolder under the environment root, e.g. "sessions".
  std::string subdir;
  // The label of the environment candidate, e.g. "CODEX_HOME/sessions".
  std::string label;

  // The record with `root` a copy of `fallback` and nothing resolved.
  static SourceRoots make(std::string subdir, std::filesystem::path fallback, std::string label,
                          std::function<Result<std::filesystem::path>()> environment);
  // make() with environment = environment_root(variable, default_relative)
  // and default_home = HOME joined with default_relative.
  static SourceRoots for_variable(std::string subdir, std::filesystem::path fallback,
                                  std::string label, std::string variable,
                                  std::filesystem::path default_relative);
};

// The two candidate locations, whether or not they exist: (label, environment
// root / subdir), then ("local development fallback", fallback). Fails with the
// environment root's error. Reads nothing on disk and changes nothing.
Result<std::vector<SearchRoot>> candidate_roots(const SourceRoots& roots);

// The folders Provider::guarded_roots gives for `roots`: the environment root
// (the agent's home), the default home when it differs, and the fallback;
// one that cannot be computed is passed over. Reads nothing on disk.
std::vector<std::filesystem::path> guarded_roots(const SourceRoots& roots);

// A provider whose sessions are files in one sessions folder: it keeps the
// roots record (changed only by discover and find) and answers source_root
// and search_roots from it.
class RootedProvider : public Provider {
 public:
  explicit RootedProvider(SourceRoots roots) : roots(std::move(roots)) {}

  const std::filesystem::path& source_root() const override { return roots.root; }
  // candidate_roots(roots).
  Result<std::vector<SearchRoot>> search_roots() const override;
  // guarded_roots(roots).
  std::vector<std::filesystem::path> guarded_roots() const override;

  SourceRoots roots;
};

// The sessions folder to walk now, or none. While nothing is resolved, tries
// the environment candidate, then the fallback (any existing entry counts) and
// stores the first that exists (root becomes the environment root when the
// environment candidate won). A resolved folder whose metadata can no longer
// be read gives none (it stays resolved). Fails only with the environment
// root's error.
Result<std::optional<std::filesystem::path>> resolve_source_folder(SourceRoots& roots);

// How a provider walks its sessions folder.
struct WalkRules {
  // Deepest level whose entries are kept and below which nothing is read; the
  // folder itself is level 0. None walks without a limit.
  std::optional<std::size_t> max_depth;
  // Drop files lying directly in the folder (Claude Code: project subfolders
  // only).
  bool nested_only = false;
};

// Whether a walk keeps an entry, by its file name (raw bytes).
using NameFilter = std::function<bool(std::string_view name)>;

// Walks `folder` depth first in the order the file system lists each folder
// (nothing sorted); the folder is followed when it is a symbolic link, no link
// below it is. Keeps every entry that is not itself a folder (links included)
// whose name passes `keep`; a start that is not a folder is the only entry.
// A folder or entry that cannot be read ends the walk with "IO error for
// operation on <path>: <system error>", or with out_of_memory() when the
// system could not allocate (ENOMEM).
Result<std::vector<std::filesystem::path>> walk_files(const std::filesystem::path& folder,
                                                      const WalkRules& rules,
                                                      const NameFilter& keep);

// Resolves the sessions folder and walks it (the names whose extension is
// exactly "jsonl", or the names `keep` passes); an empty list when there is no
// folder to walk.
Result<std::vector<std::filesystem::path>> list_session_files(SourceRoots& roots,
                                                              const WalkRules& rules);
Result<std::vector<std::filesystem::path>> list_session_files(SourceRoots& roots,
                                                              const WalkRules& rules,
                                                              const NameFilter& keep);

// A provider's reader of one session file: a session, none (not a session of
// this provider; passed over silently) or an error (a SessionFailure).
using SessionReader = std::function<Result<std::optional<Session>>(const std::filesystem::path&)>;

// The listing over `files`: files modified before the cut-off (now - days *
// 86400 s) are skipped unread; sessions created before it are dropped; the
// rest newest first. Fails with "days is out of range" when days * 86400
// overflows, or with the cut-off's range error. A file whose metadata or
// modification time cannot be read, or whose reader fails, is a SessionFailure
// carrying its path. found is true when `files` is not empty.
// With Reading::concurrent the files are read on several threads at once
// (only for readers that keep no state and take no warning sink); the result
// is the same either way.
enum class Reading { serial, concurrent };
Result<Discovery> discover_sessions(const std::vector<std::filesystem::path>& files,
                                    std::int64_t days, const SessionReader& reader,
                                    Reading reading = Reading::serial);
// The same with a given current time (tests).
Result<Discovery> discover_sessions(const std::vector<std::filesystem::path>& files,
                                    std::int64_t days, const SessionReader& reader,
                                    const Timestamp& now, Reading reading = Reading::serial);

// A reader in two steps. The first reads one file on any thread (it keeps no
// state and takes no warning sink) and gives the second, which finishes that
// file on the calling thread (it may load the listing's shared state and
// send warnings). Read one after the other they are a SessionReader.
using SessionFinish = std::function<Result<std::optional<Session>>()>;
using StagedReader = std::function<SessionFinish(const std::filesystem::path&)>;

// discover_sessions with a reader in two steps: the first steps run on several
// threads at once, the second steps on the calling thread in file order, so
// the result, the warnings and the loading of shared state are those of a
// serial listing.
Result<Discovery> discover_sessions_staged(const std::vector<std::filesystem::path>& files,
                                           std::int64_t days, const StagedReader& reader);
// The same with a given current time (tests).
Result<Discovery> discover_sessions_staged(const std::vector<std::filesystem::path>& files,
                                           std::int64_t days, const StagedReader& reader,
                                           const Timestamp& now);

// now - days * 86400 s: "days is out of range" when the product overflows
// signed 64 bits, else the subtraction's range error.
Result<Timestamp> cutoff(std::int64_t days, const Timestamp& now);

// The name test of the first lookup pass: whether `file` is named after `id`.
using NameTest = std::function<bool(const std::filesystem::path& file, std::string_view id)>;

// Codex: the file name (lossy UTF-8) ends with "-", the id and ".jsonl".
bool name_ends_with_dash_id(const std::filesystem::path& file, std::string_view id);
// Pi: the file name (lossy UTF-8) ends with the id and ".jsonl".
bool name_ends_with_id(const std::filesystem::path& file, std::string_view id);
// Claude Code: the file stem (name without its last extension) equals the id,
// byte for byte.
bool stem_equals_id(const std::filesystem::path& file, std::string_view id);

// The lookup of one session: without a resolved folder (or when it vanished)
// no session. Otherwise a first pass over the files that pass `name_test`,
// ending at the first session with the id, then a pass over every file in
// which the latest created session with the id wins (the first in list order
// among equals). Files whose canonical path lies outside the canonical folder
// are passed over. Fails when the folder cannot be made canonical, and when
// a file's canonical path or read ran out of memory (is_out_of_memory),
// since the file passed over might hold the session.
Result<Lookup> find_session(const std::optional<std::filesystem::path>& resolved,
                            const std::vector<std::filesystem::path>& files, std::string_view id,
                            const NameTest& name_test, const SessionReader& reader);

// True when the metadata of `path` can be read (links followed).
bool path_exists(const std::filesystem::path& path);

// What `read` gives for a session whose source is the file session.path; when
// that file is gone, ProviderError::missing ("session source file is missing")
// with the candidate roots of `roots` and `next_steps`, or the candidates'
// error.
Result<SessionData> read_or_missing(const Session& session, const SourceRoots& roots,
                                    std::vector<ProviderText> next_steps,
                                    const std::function<Result<SessionData>()>& read);

// An operating-system error without a path: "<system text> (os error N)",
// no kind; ENOMEM is the shared out_of_memory() failure (storage::os_error).
ErrorPtr os_error(int errnum);

// The modification time of a file's metadata as a Timestamp (microseconds,
// sub-microsecond digits dropped toward zero); the range errors of Timestamp.
Result<Timestamp> modified_time(const std::filesystem::path& path);
// The same for a modification time already read (as a stat gives it).
Result<Timestamp> modified_time(const timespec& modified);

}  // namespace quarlo::providers::files

namespace quarlo::providers {

// Stable sort by Session::created, latest first; equal times keep their order.
void sort_newest_first(std::vector<Session>& sessions);

}  // namespace quarlo::providers
