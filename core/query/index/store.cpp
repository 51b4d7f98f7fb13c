#include "core/query/index/store.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/providers/files.hpp"
#include "core/query/keyword.hpp"
#include "core/query/project_path.hpp"
#include "core/sqlite/busy_timeout.hpp"
#include "core/sqlite/error.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::query::index {
namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS index_state (\n"
    "            fts_rowid INTEGER PRIMARY KEY AUTOINCREMENT, agent TEXT NOT NULL, session_id TEXT "
    "NOT NULL,\n"
    "            source_path TEXT NOT NULL, updated_signature TEXT NOT NULL, indexed_at REAL NOT "
    "NULL,\n"
    "            last_seen_at REAL NOT NULL, session_updated_at REAL NOT NULL, session_created_at "
    "REAL NOT NULL,\n"
    "            UNIQUE (agent, session_id));\n"
    "            CREATE INDEX IF NOT EXISTS index_state_last_seen_idx ON "
    "index_state(last_seen_at);\n"
    "            CREATE VIRTUAL TABLE IF NOT EXISTS sessions_fts USING fts5(agent_name UNINDEXED, "
    "session_id UNINDEXED, title, content, tokenize='unicode61 remove_diacritics 1');\n"
    "            CREATE VIRTUAL TABLE IF NOT EXISTS sessions_fts_trigram USING fts5(agent_name "
    "UNINDEXED, session_id UNINDEXED, title, content, tokenize='trigram');\n"
    "            PRAGMA user_version = 3;";

constexpr const char* kDrop =
    "DROP TABLE IF EXISTS sessions_fts; DROP TABLE IF EXISTS sessions_fts_trigram; DROP TABLE IF "
    "EXISTS index_state;";

// Runs `sql` with one bound value and collects the integer of column 0 of
// every row.
template <class T>
Result<std::vector<std::int64_t>> rowids(Database& db, std::string_view sql, const T& value) {
  auto stmt = db.prepare(sql);
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, value); !bound) return fail(bound.error());
  std::vector<std::int64_t> ids;
  for (;;) {
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto id = stmt->integer(0);
    if (!id) return fail(id.error());
    ids.push_back(*id);
  }
  return ids;
}

Status delete_all(Database& db, const std::vector<std::int64_t>& ids) {
  for (std::int64_t id : ids) {
    if (auto gone = delete_row(db, id); !gone) return gone;
  }
  return {};
}

// Whether the existing index_state has the shape of this version.
Result<bool> needs_rebuild(Database& db, bool& missing) {
  auto version_stmt = db.prepare("PRAGMA user_version");
  if (!version_stmt) return fail(version_stmt.error());
  auto has_row = version_stmt->step();
  if (!has_row) return fail(has_row.error());
  std::int64_t version = 0;
  if (*has_row) {
    auto value = version_stmt->integer(0);
    if (!value) return fail(value.error());
    version = *value;
  }

  auto info = db.prepare("PRAGMA table_info(index_state)");
  if (!info) return fail(info.error());
  std::vector<std::string> names;
  std::vector<std::string> key_columns;
  for (;;) {
    auto row = info->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto name = info->text(1);
    if (!name) return fail(name.error());
    auto pk = info->integer(5);
    if (!pk) return fail(pk.error());
    if (*pk != 0) key_columns.push_back(*name);
    names.push_back(std::move(*name));
  }
  missing = names.empty();
  if (missing) return false;
  auto has = [&](std::string_view column) {
    for (const auto& name : names) {
      if (name == column) return true;
    }
    return false;
  };
  bool current = version == kSchemaVersion && has("updated_signature") && has("last_seen_at") &&
                 has("session_updated_at") && key_columns.size() == 1 &&
                 key_columns.front() == "fts_rowid";
  return !current;
}

// Schema check, migration and pruning inside the open transaction. True when
// the tables were made anew.
Result<bool> prepare_schema(Database& db) {
  bool missing = false;
  auto rebuild = needs_rebuild(db, missing);
  if (!rebuild) return fail(rebuild.error());
  if (*rebuild) {
    if (auto dropped = db.exec(kDrop); !dropped) return fail(dropped.error());
  }
  if (auto made = db.exec(kSchema); !made) return fail(made.error());

  auto stale = rowids(db, "SELECT fts_rowid FROM index_state WHERE last_seen_at < ?",
                      now() - kPruneAfterSeconds);
  if (!stale) return fail(stale.error());
  if (auto pruned = delete_all(db, *stale); !pruned) return fail(pruned.error());
  return missing || *rebuild;
}

}  // namespace

double now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
  return static_cast<double>(seconds.count()) + static_cast<double>(nanos.count()) / 1e9;
}

Status delete_text(Database& db, std::int64_t fts_rowid) {
  for (const char* sql : {"DELETE FROM sessions_fts WHERE rowid = ?",
                          "DELETE FROM sessions_fts_trigram WHERE rowid = ?"}) {
    auto stmt = db.prepare(sql);
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind(1, fts_rowid); !bound) return bound;
    if (auto done = stmt->run(); !done) return done;
  }
  return {};
}

Status delete_row(Database& db, std::int64_t fts_rowid) {
  auto stmt = db.prepare("DELETE FROM index_state WHERE fts_rowid = ?");
  if (!stmt) return fail(stmt.error());
  if (auto bound = stmt->bind(1, fts_rowid); !bound) return bound;
  if (auto done = stmt->run(); !done) return done;
  return delete_text(db, fts_rowid);
}

Result<SearchIndex> SearchIndex::at(const std::filesystem::path& path) {
  std::filesystem::path folder = path.parent_path();
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(storage::source_io::Error::boxed(folder, ec));
    ::chmod(folder.c_str(), 0700);
  }
  auto db = Database::open(path, sqlite::busy_timeout_ms());
  if (!db) return fail(db.error());
  ::chmod(path.c_str(), 0600);

  // Commits need not wait for the disk: the write-ahead log keeps the file
  // consistent when the program stops at any point, and losing the last
  // batches to a power cut only means reading those sessions again.
  (void)db->exec("PRAGMA synchronous = NORMAL");
  // Closing leaves the write-ahead log as it is: folding it into the file on
  // every close costs two disk syncs per search. The log is folded in once it
  // holds 1,000 pages, inside whichever commit passes that size.
  ::sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);

  auto tx = Transaction::begin(*db, true);
  if (!tx) return fail(tx.error());
  auto fresh = prepare_schema(*db);
  if (!fresh) return fail(fresh.error());
  if (auto done = tx->commit(); !done) return fail(done.error());
  // A new file keeps its journal in a write-ahead log from now on (the mode
  // is stored in the file); where that is not possible the rollback journal
  // stays.
  if (*fresh) (void)db->exec("PRAGMA journal_mode = WAL");
  return SearchIndex(std::move(*db));
}

Result<SearchIndex> SearchIndex::reader() const {
  const char* file = ::sqlite3_db_filename(db_.handle(), "main");
  if (file == nullptr || *file == '\0') return fail(sqlite::Error::layer("no database file"));
  auto db = Database::open(file, sqlite::busy_timeout_ms());
  if (!db) return fail(db.error());
  ::sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  return SearchIndex(std::move(*db));
}

Status SearchIndex::clear(std::string_view agent) {
  auto tx = Transaction::begin(db_, true);
  if (!tx) return fail(tx.error());
  auto ids = rowids(db_, "SELECT fts_rowid FROM index_state WHERE agent = ?", agent);
  if (!ids) return fail(ids.error());
  if (auto gone = delete_all(db_, *ids); !gone) return gone;
  return tx->commit();
}

Result<SearchIndex> open_default(std::span<const ScannedAgent> agents) {
  auto home_cache = providers::files::environment_root("HOME", ".cache");
  if (!home_cache) return fail(home_cache.error());
  std::filesystem::path cache = *home_cache;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && *xdg != '\0') {
    cache = xdg;
  }
  std::filesystem::path file = cache / "quarlo" / "search-index.db";

  auto resolved = project_path(storage::source_io::path_text(file));
  if (!resolved) return fail(resolved.error());
  for (const ScannedAgent& agent : agents) {
    auto root = project_path(storage::source_io::path_text(agent.provider->source_root()));
    if (!root) return fail(root.error());
    if (storage::paths::lies_inside(*resolved, *root)) {
      return fail("Search index must be outside the Provider source directory");
    }
  }
  return SearchIndex::at(file);
}

std::string separate_cjk(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  bool has_previous = false;
  char32_t previous = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = quarlo::text::utf8::next(text, pos);
    if (has_previous && ((is_cjk(previous) && !query::keyword::is_space(c)) ||
                         (is_cjk(c) && !query::keyword::is_space(previous)))) {
      out.push_back(' ');
    }
    out.append(text.substr(start, pos - start));
    previous = c;
    has_previous = true;
  }
  return out;
}

}  // namespace quarlo::query::index
