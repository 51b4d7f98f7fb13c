// The one interface through which the program reaches a session source, the
// records that listing and lookup return, and the registry row type.
//
// Threads: `read` and `change_sources` (and every other const operation) may
// run on many threads at once on one provider, so they must not change the
// provider. Lazily found state (resolved source folder or database, title
// indexes) is filled only by `discover` and `find`, which need the instance to
// themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/output/formats.hpp"
#include "core/output/warning.hpp"
#include "core/session/model.hpp"
#include "core/text/lang.hpp"

namespace quarlo {

// A source that exists but failed to read while listing or looking up;
// listing goes on after it. File-based providers put the source file's path
// (lossy UTF-8) in `id`.
struct SessionFailure {
  std::string id;
  ErrorPtr error;
};

// The result of Provider::discover.
struct Discovery {
  // Newest created first; equal times keep their listing order.
  std::vector<Session> sessions;
  // In the order met.
  std::vector<SessionFailure> failures;
  // True when a source to list was found (a candidate session file, or a
  // database), whatever became of it.
  bool found = false;
};

// The result of Provider::find.
struct Lookup {
  // Absent when no source holds the id.
  std::optional<Session> session;
  std::vector<SessionFailure> failures;
};

// One labelled candidate location of a provider's sessions.
struct SearchRoot {
  std::string label;  // e.g. "CODEX_HOME/sessions", "local development fallback"
  std::filesystem::path path;
};

class Provider {
 public:
  virtual ~Provider() = default;

  // 1. The sessions created at or after now - days * 86400 s. A look-back
  // that cannot be represented fails with the plain text "days is out of
  // range"; a missing source gives an empty Discovery with found false.
  // Warnings go to `sink`; a sink error ends the call with that error.
  virtual Result<Discovery> discover(std::int64_t days, const WarningSink& sink) = 0;

  // 2. One session by the id of its URI (accepted prefixes already
  // stripped). No match is a Lookup without a session, not an error.
  virtual Result<Lookup> find(std::string_view id, const WarningSink& sink) = 0;

  // 3. The listed session in full. `lang` chooses the language only of texts
  // the reader itself writes into the messages. A source that vanished
  // since listing gives ProviderError::missing. Runs concurrently.
  virtual Result<SessionData> read(const Session& session, Lang lang,
                                   const WarningSink& sink) const = 0;

  // 4. The provider's current root folder (borrowed); exports, the search
  // index and collect reports refuse to write inside it.
  virtual const std::filesystem::path& source_root() const = 0;

  // 5. The candidate locations in the order tried, existing or not. Fails
  // only when one cannot be computed ("Could not determine home directory").
  virtual Result<std::vector<SearchRoot>> search_roots() const = 0;

  // 6. The files whose time and size stamps invalidate a cached read of the
  // session. Default: the session's path alone. Runs concurrently.
  virtual std::vector<std::filesystem::path> change_sources(const Session& session) const;

  // 7. How the document a JSON export writes departs from the plain
  // SessionData (the export applies it while it streams the session).
  // Default: not at all.
  virtual PayloadShape json_shape(const SessionData& data) const;

  // 8. Whether the provider serves `format`. Default: true.
  virtual bool supports_format(OutputFormat format) const;

  // 9. The one file a raw export copies, none when the provider has no single
  // raw file, or an error explaining why no raw copy can be made. Default: the
  // session's path when it is a regular file (links followed); a missing path
  // gives ProviderError::missing with the search_roots lines; anything else a
  // capability diagnostic.
  virtual Result<std::optional<std::filesystem::path>> raw_export(const Session& session) const;

  // 10. The folders no file of ours (export, report, run log, search index)
  // may be written in, existing or not: the root of every place the provider
  // may read (an agent's home, the folder that holds a database, the local
  // fallback folder), under its variables as set now and at its default
  // places whether or not a variable moves it elsewhere. A place that cannot
  // be worked out (HOME unset, a broken configuration file of the source) is
  // passed over and the others still count. Reads no session. Default: none.
  virtual std::vector<std::filesystem::path> guarded_roots() const;
};

// One row of the registry table: a fixed value, never built at run time.
struct Registration {
  std::string_view name;                          // used in queries, config, export folders
  std::string_view display_name;                  // shown to users
  std::string_view scheme;                        // session URI scheme
  std::string_view id_placeholder;                // id part of the example URI
  std::span<const std::string_view> id_prefixes;  // stripped before lookup
  Result<std::unique_ptr<Provider>> (*open)();    // the constructor
};

}  // namespace quarlo

namespace quarlo::providers::contract {

// The provider's search roots as lines "<display name>: <label>: <path>"
// (path as lossy UTF-8), in root order; empty when they cannot be computed.
std::vector<std::string> render_search_roots(const Registration& registration,
                                             const Provider& provider);

// The search roots as lines "<label>: <path>" (path as lossy UTF-8).
std::vector<std::string> root_lines(std::span<const SearchRoot> roots);

}  // namespace quarlo::providers::contract
