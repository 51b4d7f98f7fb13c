/*
 * Serves the provider interface from the Cursor database. discover, find and read each work out
 * the database path afresh, open a read-only connection and hand over to the store queries or the
 * conversion. Only discover and find store the path in the object; the const methods leave the
 * fields alone. A database file that does not exist gives an empty result when listing or
 * searching, but an error when a session is to be read.
 */
#include "core/providers/cursor/cursor.hpp"

#include <memory>

#include "core/providers/constructors.hpp"
#include "core/providers/cursor/conversion.hpp"
#include "core/providers/cursor/store.hpp"
#include "core/providers/desktop/desktop.hpp"
#include "core/providers/error.hpp"
#include "core/providers/files.hpp"
#include "core/providers/sqlite/connection.hpp"

namespace quarlo::providers::cursor {
namespace fs = std::filesystem;

Result<fs::path> locate_database() {
  auto folder = desktop::application_support_dir("Cursor");
  if (!folder) return fail(folder.error());
  return *folder / "User/globalStorage/state.vscdb";
}

// Both fields change together and only on success, so after a failure the earlier root stays in
// place. source_root hands out a reference to root_folder_, and holders of it see the new value.
Result<fs::path> Cursor::relocate() {
  auto located = locate_database();
  if (!located) return fail(located.error());
  root_ = *located;
  root_folder_ = root_.parent_path();
  return located;
}

Result<Discovery> Cursor::discover(std::int64_t days, const WarningSink&) {
  auto located = relocate();
  if (!located) return fail(located.error());
  if (!files::path_exists(*located)) return Discovery{};
  // Worked out before the database is opened, so a failing day count costs no connection.
  auto cutoff = files::cutoff(days, Timestamp::now());
  if (!cutoff) return fail(cutoff.error());
  auto connection = sqlite::connection::open_read_only(*located);
  if (!connection) return fail(connection.error());
  auto sessions = list_composers(*connection, *located, *cutoff);
  if (!sessions) return fail(sessions.error());
  Discovery discovery;
  discovery.sessions = std::move(*sessions);
  // Set once the database has been listed, even if no session passed the cutoff.
  discovery.found = true;
  return discovery;
}

Result<Lookup> Cursor::find(std::string_view id, const WarningSink&) {
  auto located = relocate();
  if (!located) return fail(located.error());
  if (!files::path_exists(*located)) return Lookup{};
  auto connection = sqlite::connection::open_read_only(*located);
  if (!connection) return fail(connection.error());
  auto session = find_session(*connection, *located, id);
  if (!session) return fail(session.error());
  Lookup lookup;
  lookup.session = std::move(*session);
  return lookup;
}

// Opens the database at its current location, not at session.path; from the session, the
// conversion needs the composer id in the metadata.
Result<SessionData> Cursor::read(const Session& session, Lang, const WarningSink&) const {
  auto located = locate_database();
  if (!located) return fail(located.error());
  if (!files::path_exists(*located)) {
    auto roots = search_roots();
    if (!roots) return fail(roots.error());
    return fail(ProviderError::missing(
        TextPair{"Cursor global database is missing", "Cursor global database is missing"},
        *located, {}, contract::root_lines(*roots),
        {
            Msg::DIAG_STEP_CURSOR_DB_EXISTS,
            Msg::DIAG_STEP_CURSOR_LIST_TO_CHECK,
        }));
  }
  auto connection = sqlite::connection::open_read_only(*located);
  if (!connection) return fail(connection.error());
  return conversion::read_session(*connection, session);
}

Result<std::vector<SearchRoot>> Cursor::search_roots() const {
  auto located = locate_database();
  if (!located) return fail(located.error());
  return std::vector<SearchRoot>{{"Cursor global state.vscdb", *located}};
}

// The return type has no room for an error, so a failed lookup of the location gives an empty
// list.
std::vector<fs::path> Cursor::guarded_roots() const {
  auto located = locate_database();
  if (!located) return {};
  return {located->parent_path()};
}

// Goes by the path recorded in the session, not by the current location.
std::vector<fs::path> Cursor::change_sources(const Session& session) const {
  return sqlite::connection::database_change_sources(session.path);
}

bool Cursor::supports_format(OutputFormat format) const {
  return format == OutputFormat::json || format == OutputFormat::print;
}

}  // namespace quarlo::providers::cursor

namespace quarlo {

std::unique_ptr<Provider> make_cursor_provider() {
  return std::make_unique<providers::cursor::Cursor>();
}

}  // namespace quarlo
