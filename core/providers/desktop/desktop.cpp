/*
 * Serves three desktop chat stores through one provider and branches on an app code where they
 * differ. Discover and find first call resolve, which stores the first existing candidate path as
 * the root; both then go through listing, which opens a connection for that one call and hands it
 * to the app's lister. Read skips resolve and opens the path kept in the session, so it needs no
 * earlier listing and changes no member. Errors from opening or querying a database pass through
 * one translation step that rewrites a single DeepChat case.
 */
#include "core/providers/desktop/desktop.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "core/providers/constructors.hpp"
#include "core/providers/desktop/candidates.hpp"
#include "core/providers/desktop/cherry.hpp"
#include "core/providers/desktop/deepchat.hpp"
#include "core/providers/desktop/minimax.hpp"
#include "core/providers/error.hpp"
#include "core/providers/files.hpp"
#include "core/providers/records.hpp"
#include "core/providers/sqlite/connection.hpp"
#include "core/sql/error.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::providers::desktop {
namespace fs = std::filesystem;

namespace {

// stat follows symbolic links, so a link to a regular file passes. A failed stat gives false, just
// as a directory does.
bool regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::vector<SearchRoot>> deepchat_candidates() {
  fs::path folder;
  // An empty variable counts as unset. A set one is used as it stands, so "dc" gives the relative
  // path "dc/app_db/agent.db", and the Application Support lookup, which can fail, is then not
  // made.
  if (const char* configured = std::getenv("DEEPCHAT_USER_DATA_DIR");
      configured != nullptr && *configured != '\0') {
    folder = configured;
  } else {
    auto support = application_support_dir("DeepChat");
    if (!support) return fail(support.error());
    folder = std::move(*support);
  }
  return std::vector<SearchRoot>{{"DeepChat userData/app_db/agent.db", folder / "app_db/agent.db"}};
}

// The database folders of DeepChat: the variable's when set, and the
// Application Support default whether or not it is.
std::vector<fs::path> deepchat_guarded_roots() {
  std::vector<fs::path> roots;
  if (const char* configured = std::getenv("DEEPCHAT_USER_DATA_DIR");
      configured != nullptr && *configured != '\0') {
    roots.push_back(fs::path(configured) / "app_db");
  }
  // The return type has no room for an error, so a failed lookup just adds no folder. The list can
  // therefore be empty.
  if (auto support = application_support_dir("DeepChat")) roots.push_back(*support / "app_db");
  return roots;
}

}  // namespace

// The last return takes each code other than kCherry and kMiniMax, so a new app needs its own
// branch here and in source_candidates.
std::vector<fs::path> guarded_roots(std::uint8_t app) {
  if (app == kCherry) return cherry::guarded_roots();
  if (app == kMiniMax) return minimax::guarded_roots();
  return deepchat_guarded_roots();
}

Result<std::vector<SearchRoot>> source_candidates(std::uint8_t app) {
  if (app == kCherry) return cherry::source_candidates();
  if (app == kMiniMax) return minimax::source_candidates();
  return deepchat_candidates();
}

Desktop Desktop::open(std::uint8_t app) { return Desktop(app); }

Result<bool> Desktop::resolve() {
  auto candidates = source_candidates(app_);
  if (!candidates) return fail(candidates.error());
  for (const auto& candidate : *candidates) {
    // Passing this test ends the search even if the path turns out to be no regular file; listing
    // makes that stricter check afterwards.
    if (!files::path_exists(candidate.path)) continue;
    // Both members change together, and only on a match, so after a failed search source_root
    // still names the folder of the last database found.
    root_ = candidate.path;
    root_folder_ = root_.parent_path();
    return true;
  }
  return false;
}

ErrorPtr Desktop::source_missing(const fs::path& path) const {
  std::vector<std::string> roots;
  // For Cherry the diagnostic lists no search roots. For the others a failure to work out the
  // candidates is returned in place of the missing-source diagnostic.
  if (app_ != kCherry) {
    auto candidates = source_candidates(app_);
    if (!candidates) return candidates.error();
    roots = contract::root_lines(*candidates);
  }
  // The app code indexes the summary table directly, so it must be one that the table covers.
  return ProviderError::missing(kMissingSummary[app_], path, {}, std::move(roots), {});
}

namespace {

// DeepChat's stand-in for SQLite's "file is not a database": the store is
// most likely encrypted.
ErrorPtr not_a_database(std::uint8_t app, ErrorPtr error, const fs::path& path) {
  if (app != kDeepChat) return error;
  const auto* failure = find_error<quarlo::sql::Error>(error.get());
  // 26 is SQLite's SQLITE_NOTADB. The number counts only when SQLite itself reported the error;
  // anything else goes back unchanged.
  if (failure == nullptr || !failure->reported_by_sqlite() || failure->primary_code() != 26) {
    return error;
  }
  return ProviderError::diagnostic(ProviderError::Diagnostic{
      .summary = Msg::DIAG_DEEPCHAT_UNREADABLE,
      .details = {storage::source_io::path_text(path)},
      .roots = {},
      .capability = Msg::DIAG_DEEPCHAT_PLAIN_DATABASE_ONLY,
      .next_steps = {},
  });
}

}  // namespace

Result<Discovery> list_sessions(const Desktop& provider,
                                const sqlite::connection::Connection& connection,
                                std::optional<std::string_view> id,
                                std::optional<std::int64_t> cutoff) {
  const fs::path& database = provider.root();
  if (provider.app() == kCherry) return cherry::list_sessions(connection, database, id, cutoff);
  if (provider.app() == kMiniMax) return minimax::list_sessions(connection, database, id, cutoff);
  // This lister returns bare sessions with no per-row failures, so an error from it fails the
  // whole listing.
  auto sessions = deepchat::list_sessions(connection, database, id, cutoff);
  if (!sessions) return fail(sessions.error());
  return Discovery{.sessions = std::move(*sessions), .failures = {}, .found = true};
}

Result<Discovery> Desktop::listing(std::optional<std::string_view> id,
                                   std::optional<std::int64_t> cutoff) const {
  // The file can vanish after resolve, or the candidate can be a directory. Checking before the
  // open gives the missing-source diagnostic instead of SQLite's own open error.
  if (!regular_file(root_)) return fail(source_missing(root_));
  // The lambda brings open and query errors to one exit, so both reach not_a_database. That
  // matters because SQLite reads the file header lazily: a file that is no database often opens
  // without complaint and fails at the first query. The connection closes when the lambda returns.
  auto listed = [&]() -> Result<Discovery> {
    auto connection = sqlite::connection::open_read_only(root_);
    if (!connection) return fail(connection.error());
    return list_sessions(*this, *connection, id, cutoff);
  }();
  if (!listed) return fail(not_a_database(app_, listed.error(), root_));
  return listed;
}

Result<Discovery> Desktop::discover(std::int64_t days, const WarningSink&) {
  auto found = resolve();
  if (!found) return fail(found.error());
  // No database is a normal, empty result and not an error. Since this comes before the cut-off is
  // computed, an out-of-range number of days is reported only when a database exists.
  if (!*found) return Discovery{};
  auto cutoff = files::cutoff(days, Timestamp::now());
  if (!cutoff) return fail(cutoff.error());
  return listing(std::nullopt, session::epoch_millis(*cutoff));
}

Result<Lookup> Desktop::find(std::string_view id, const WarningSink&) {
  auto found = resolve();
  if (!found) return fail(found.error());
  if (!*found) return Lookup{};
  // No cut-off is passed, so a session is found by id however old it is.
  auto listed = listing(id, std::nullopt);
  if (!listed) return fail(listed.error());
  Lookup lookup;
  if (!listed->sessions.empty()) lookup.session = std::move(listed->sessions.front());
  return lookup;
}

// Works from session.path and app_ alone and opens its own connection, so calls on one provider
// can run on several threads at once.
Result<SessionData> Desktop::read(const Session& session, Lang, const WarningSink&) const {
  if (!regular_file(session.path)) return fail(source_missing(session.path));
  auto read = [&]() -> Result<SessionData> {
    auto connection = sqlite::connection::open_read_only(session.path);
    if (!connection) return fail(connection.error());
    if (app_ == kCherry) return cherry::read_session(*connection, session);
    if (app_ == kMiniMax) return minimax::read_session(*connection, session);
    return deepchat::read_session(*connection, session);
  }();
  if (!read) return fail(not_a_database(app_, read.error(), session.path));
  return read;
}

Result<std::vector<SearchRoot>> Desktop::search_roots() const { return source_candidates(app_); }

std::vector<fs::path> Desktop::change_sources(const Session& session) const {
  return sqlite::connection::database_change_sources(session.path);
}

PayloadShape Desktop::json_shape(const SessionData& data) const {
  PayloadShape out;
  // The count is captured by value because the callback is stored in the result and may run when
  // data is gone.
  out.top = [minimax = app_ == kMiniMax, count = data.messages.size()](JsonValue& value) {
    JsonObject* object = value.as_object();
    if (object == nullptr) return;
    // The object is moved out for editing, so value must be assigned again at the end; a value
    // that is no object was left untouched above.
    JsonObject shaped = std::move(*object);
    for (std::string_view key : {"slug", "version", "summary_files"}) {
      records::swap_remove(shaped, key);
    }
    if (minimax) {
      shaped.insert("stats",
                    JsonObject{{"message_count",
                                JsonValue(JsonNumber::from_literal(std::to_string(count)))}});
    }
    value = JsonValue(std::move(shaped));
  };
  return out;
}

bool Desktop::supports_format(OutputFormat format) const { return format != OutputFormat::raw; }

}  // namespace quarlo::providers::desktop

namespace quarlo {

std::unique_ptr<Provider> make_deepchat_provider() {
  // The constructor is private, so make_unique cannot call it with an app code; it moves the
  // object that open returns onto the heap instead.
  return std::make_unique<providers::desktop::Desktop>(
      providers::desktop::Desktop::open(providers::desktop::kDeepChat));
}

std::unique_ptr<Provider> make_cherry_provider() {
  return std::make_unique<providers::desktop::Desktop>(
      providers::desktop::Desktop::open(providers::desktop::kCherry));
}

std::unique_ptr<Provider> make_minimax_provider() {
  return std::make_unique<providers::desktop::Desktop>(
      providers::desktop::Desktop::open(providers::desktop::kMiniMax));
}

}  // namespace quarlo
