/*
 * Finds the SQLite file that holds a flavour's sessions, lists sessions from it, and reads one
 * session through the v2 or the legacy reader. discover and find first call resolve, which stores
 * the database path and its folder in the provider, and then share one listing helper with
 * different conditions. read leaves that state alone and works from the path and the schema tag
 * carried by the session. Errors from the environment, the connection or a query go back to the
 * caller unchanged.
 */
#include "core/providers/sqlite/provider.hpp"

#include <cstdlib>
#include <memory>

#include "core/providers/constructors.hpp"
#include "core/providers/error.hpp"
#include "core/providers/files.hpp"
#include "core/providers/sqlite/legacy.hpp"
#include "core/providers/sqlite/v2.hpp"
#include "core/session/timestamp.hpp"

namespace quarlo::providers::sqlite {
namespace fs = std::filesystem;

Result<std::vector<SearchRoot>> source_candidates(std::uint8_t flavour) {
  if (flavour == kZCode) {
    auto home = files::environment_root("HOME", {});
    if (!home) return fail(home.error());
    return std::vector<SearchRoot>{{"macOS ~/.zcode db.sqlite", *home / ".zcode/cli/db/db.sqlite"}};
  }
  // The data folder first: its failure fails the list even for an absolute
  // OPENCODE_DB.
  auto data = files::environment_root("XDG_DATA_HOME", ".local/share");
  if (!data) return fail(data.error());
  const fs::path folder = *data / "opencode";
  const char* configured = std::getenv("OPENCODE_DB");
  if (configured != nullptr && *configured != '\0') {
    // An empty list is not an error: resolve then finds nothing, and discover reports that no
    // database was found.
    if (std::string_view(configured) == ":memory:") return std::vector<SearchRoot>{};
    // Joining with an absolute path replaces the left side, so "/x/a.db" stays "/x/a.db", while
    // "a.db" becomes "a.db" inside the "opencode" folder.
    return std::vector<SearchRoot>{{"OPENCODE_DB", folder / configured}};
  }
  // The second path is relative, so whether it exists depends on the working directory of the
  // process.
  return std::vector<SearchRoot>{
      {"XDG/default opencode.db", folder / "opencode.db"},
      {"local development fallback", "data/opencode/opencode.db"},
  };
}

std::vector<fs::path> guarded_roots(std::uint8_t flavour) {
  std::vector<fs::path> roots;
  if (flavour == kZCode) {
    if (auto home = files::environment_root("HOME", {})) roots.push_back(*home / ".zcode/cli/db");
    return roots;
  }
  const auto data = files::environment_root("XDG_DATA_HOME", ".local/share");
  if (data) roots.push_back(*data / "opencode");
  // The home folder's default is added only when it differs from the data folder, so the same root
  // is not listed twice when XDG_DATA_HOME is unset.
  if (auto home = files::environment_root("HOME", ".local/share");
      home && (!data || *home != *data)) {
    roots.push_back(*home / "opencode");
  }
  const char* configured = std::getenv("OPENCODE_DB");
  // A relative value needs the data folder to be joined to; an absolute one can still be used when
  // that folder cannot be computed.
  if (configured != nullptr && *configured != '\0' && std::string_view(configured) != ":memory:" &&
      (data || *configured == '/')) {
    // The database's folder, whatever the file is called.
    const fs::path database = data ? *data / "opencode" / configured : fs::path(configured);
    // A value that ends in a slash has no file name and adds no root.
    if (database.has_filename() && database.has_parent_path()) {
      roots.push_back(database.parent_path());
    }
  }
  roots.emplace_back("data/opencode");
  return roots;
}

SqliteProvider SqliteProvider::open(std::uint8_t flavour) { return SqliteProvider(flavour); }

Status SqliteProvider::resolve() {
  // A database once found is kept for the provider's lifetime, even if the environment changes
  // later. While none is found, each call searches again, so a file created in between is picked
  // up.
  if (database_) return {};
  auto candidates = source_candidates(flavour_);
  if (!candidates) return fail(candidates.error());
  for (const auto& candidate : *candidates) {
    if (!files::path_exists(candidate.path)) continue;
    database_ = candidate.path;
    root_ = candidate.path.has_parent_path() ? candidate.path.parent_path() : fs::path(".");
    return {};
  }
  // Finding no candidate is a success with database_ still empty, so callers must test database_
  // before they use it.
  return {};
}

namespace {

// The missing-database texts of each flavour.
struct MissingTexts {
  TextPair summary;
  std::vector<ProviderText> next_steps;
};

// The texts are built on first use and live until the program ends, so the returned reference
// stays valid. Any flavour other than kZCode gets the OpenCode texts.
const MissingTexts& missing_texts(std::uint8_t flavour) {
  static const MissingTexts opencode{
      TextPair{"OpenCode database is missing", "OpenCode database is missing"},
      {Msg::DIAG_STEP_OPENCODE_DB_EXISTS, Msg::DIAG_STEP_OPENCODE_DEV_DB}};
  static const MissingTexts zcode{
      TextPair{"ZCode database is missing", "ZCode database is missing"},
      {Msg::DIAG_STEP_ZCODE_DB_EXISTS, Msg::DIAG_STEP_ZCODE_DB_PATHS,
       Msg::DIAG_STEP_ZCODE_NO_LINUX}};
  return flavour == kZCode ? zcode : opencode;
}

// The condition becomes part of the SQL text, so values from callers belong in `param`, which is
// bound.
Result<std::vector<Session>> list_database(const fs::path& database, std::uint8_t flavour,
                                           std::string_view condition,
                                           const connection::Param& param) {
  auto connection = connection::open_read_only(database);
  if (!connection) return fail(connection.error());
  return list_sessions(*connection, flavour, database, condition, param);
}

// A missing "schema" compares unequal to "v2", so such a session is treated as legacy.
bool stored_schema_is_v2(const Session& session) {
  return session.metadata.get_string("schema") == std::optional<std::string_view>("v2");
}

}  // namespace

Result<Discovery> SqliteProvider::discover(std::int64_t days, const WarningSink&) {
  if (auto resolved = resolve(); !resolved) return fail(resolved.error());
  if (!database_) return Discovery{};
  // The cutoff comes after the database check, so a look-back that is out of range fails only when
  // there is a database to list.
  auto cut = files::cutoff(days, Timestamp::now());
  if (!cut) return fail(cut.error());
  auto sessions =
      list_database(*database_, flavour_, "s.time_created >= ?", session::epoch_millis(*cut));
  if (!sessions) return fail(sessions.error());
  // `found` is true even with no sessions, which tells an empty database from a missing one.
  return Discovery{.sessions = std::move(*sessions), .failures = {}, .found = true};
}

Result<Lookup> SqliteProvider::find(std::string_view id, const WarningSink&) {
  if (auto resolved = resolve(); !resolved) return fail(resolved.error());
  if (!database_) return Lookup{};
  auto sessions = list_database(*database_, flavour_, "s.id = ?", std::string(id));
  if (!sessions) return fail(sessions.error());
  Lookup lookup;
  // An unknown id leaves the lookup empty and is no failure.
  if (!sessions->empty()) lookup.session = std::move(sessions->front());
  return lookup;
}

Result<SessionData> SqliteProvider::read(const Session& session, Lang,
                                         const WarningSink& sink) const {
  if (!files::path_exists(session.path)) {
    // The candidates are needed only for the diagnostic's list of roots. If they cannot be
    // computed, that error is returned in place of the missing-database one.
    auto candidates = source_candidates(flavour_);
    if (!candidates) return fail(candidates.error());
    const MissingTexts& texts = missing_texts(flavour_);
    return fail(ProviderError::missing(texts.summary, session.path, {},
                                       contract::root_lines(*candidates), texts.next_steps));
  }
  auto connection = connection::open_read_only(session.path);
  if (!connection) return fail(connection.error());
  if (flavour_ == kOpenCode) {
    auto has_v2 = connection::table_exists(*connection, "session_v2");
    if (!has_v2) return fail(has_v2.error());
    if (*has_v2) {
      auto rows = connection::query_rows(*connection, "SELECT * FROM session_v2 WHERE id = ?",
                                         {session.id});
      if (!rows) return fail(rows.error());
      // A row in session_v2 decides for the v2 reader whatever the stored tag says, so a session
      // listed as legacy and added there since is read as v2.
      if (!rows->empty()) return v2::read_messages(*connection, session, rows->front());
      // This check must come before the legacy fallback, or a deleted v2 session would be looked
      // for in the older tables.
      if (stored_schema_is_v2(session)) return fail("OpenCode session is missing: " + session.id);
      auto has_legacy = connection::table_exists(*connection, "session");
      if (!has_legacy) return fail(has_legacy.error());
      if (!*has_legacy) return fail("OpenCode session is missing: " + session.id);
      return legacy::read_messages(*connection, session, sink);
    }
  }
  // Reached by ZCode, and by OpenCode when session_v2 does not exist; in both cases a v2 tag has
  // no table to read from.
  if (stored_schema_is_v2(session)) {
    return fail("OpenCode V2 session source is missing: " + session.id);
  }
  return legacy::read_messages(*connection, session, sink);
}

Result<std::vector<SearchRoot>> SqliteProvider::search_roots() const {
  return source_candidates(flavour_);
}

std::vector<fs::path> SqliteProvider::change_sources(const Session& session) const {
  return database_change_sources(session.path);
}

Result<std::optional<fs::path>> SqliteProvider::raw_export(const Session&) const {
  return std::optional<fs::path>();
}

}  // namespace quarlo::providers::sqlite

namespace quarlo {

// The constructor is private and out of reach for make_unique, so the object is made by open and
// moved to the heap.
std::unique_ptr<Provider> make_opencode_provider() {
  return std::make_unique<providers::sqlite::SqliteProvider>(
      providers::sqlite::SqliteProvider::open(providers::sqlite::kOpenCode));
}

std::unique_ptr<Provider> make_zcode_provider() {
  return std::make_unique<providers::sqlite::SqliteProvider>(
      providers::sqlite::SqliteProvider::open(providers::sqlite::kZCode));
}

}  // namespace quarlo
