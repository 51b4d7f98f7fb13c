#include "core/query/index/store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "core/error/thrown.hpp"
#include "core/output/export_guard.hpp"
#include "core/providers/files.hpp"
#include "core/providers/registry.hpp"
#include "core/query/index/integrity.hpp"
#include "core/query/index/replacement.hpp"
#include "core/query/keyword.hpp"
#include "core/sql/busy_timeout.hpp"
#include "core/sql/error.hpp"
#include "core/storage/paths.hpp"
#include "core/storage/source_io.hpp"
#include "core/text/utf8.hpp"

namespace quarlo::query::index {
namespace {

// The two text tables as SQLite keeps their definitions, after "CREATE
// VIRTUAL TABLE ".
constexpr std::string_view kWordsTable =
    "sessions_fts USING fts5(agent_name UNINDEXED, session_id UNINDEXED, title, content, "
    "tokenize='unicode61 remove_diacritics 1')";
constexpr std::string_view kTrigramTable =
    "sessions_fts_trigram USING fts5(agent_name UNINDEXED, session_id UNINDEXED, title, "
    "content, tokenize='trigram')";

const std::string& schema() {
  static const std::string script =
      "CREATE TABLE IF NOT EXISTS index_state (\n"
      "            fts_rowid INTEGER PRIMARY KEY AUTOINCREMENT, agent TEXT NOT NULL, session_id "
      "TEXT NOT NULL,\n"
      "            source_path TEXT NOT NULL, updated_signature TEXT NOT NULL, indexed_at REAL "
      "NOT NULL,\n"
      "            last_seen_at REAL NOT NULL, session_updated_at REAL NOT NULL, "
      "session_created_at REAL NOT NULL,\n"
      "            UNIQUE (agent, session_id));\n"
      "            CREATE INDEX IF NOT EXISTS index_state_last_seen_idx ON "
      "index_state(last_seen_at);\n"
      "            CREATE VIRTUAL TABLE IF NOT EXISTS " +
      std::string(kWordsTable) +
      ";\n"
      "            CREATE VIRTUAL TABLE IF NOT EXISTS " +
      std::string(kTrigramTable) +
      ";\n"
      "            PRAGMA user_version = 3;\n"
      "            PRAGMA application_id = " +
      std::to_string(kStoredTextMark) + ";";
  return script;
}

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

// Whether the three tables exist with the shape of this version: the
// version number, the state table's key and the columns its users read, and
// the text tables' definitions (columns and tokenizer), and the mark of
// texts kept in their stored form. Anything else is rebuilt as a whole: text
// rows without their state rows would only collide with the row numbers of
// new sessions, and texts kept as they are would be searched as if escaped.
Result<bool> is_current(Database& db) {
  auto stored = db.number("PRAGMA user_version");
  if (!stored) return fail(stored.error());
  const std::int64_t version = stored->value_or(0);
  auto mark = db.number("PRAGMA application_id");
  if (!mark) return fail(mark.error());
  if (mark->value_or(0) != kStoredTextMark) return false;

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
  auto has = [&](std::string_view column) {
    for (const auto& name : names) {
      if (name == column) return true;
    }
    return false;
  };
  bool current = version == kSchemaVersion && has("updated_signature") && has("last_seen_at") &&
                 has("session_updated_at") && key_columns.size() == 1 &&
                 key_columns.front() == "fts_rowid";
  if (!current) return false;

  auto tables = db.prepare(
      "SELECT name, sql FROM sqlite_master WHERE name IN ('sessions_fts', "
      "'sessions_fts_trigram')");
  if (!tables) return fail(tables.error());
  int defined = 0;
  for (;;) {
    auto row = tables->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    auto name = tables->text_view(0);
    auto sql = tables->text_view(1);
    if (!name || !sql) return false;
    const std::string_view shape = *name == "sessions_fts" ? kWordsTable : kTrigramTable;
    if (*sql != "CREATE VIRTUAL TABLE " + std::string(shape)) return false;
    ++defined;
  }
  return defined == 2;
}

// Schema check, migration and pruning inside the open transaction. True when
// the tables were made anew.
Result<bool> prepare_schema(Database& db) {
  auto current = is_current(db);
  if (!current) return fail(current.error());
  if (!*current) {
    if (auto dropped = db.exec(kDrop); !dropped) return fail(dropped.error());
  }
  if (auto made = db.exec(schema().c_str()); !made) return fail(made.error());

  auto stale = rowids(db, "SELECT fts_rowid FROM index_state WHERE last_seen_at < ?",
                      now() - kPruneAfterSeconds);
  if (!stale) return fail(stale.error());
  if (auto pruned = delete_all(db, *stale); !pruned) return fail(pruned.error());
  return !*current;
}

// The file error of `path`, whose file (of mode `mode`) is not a regular
// one: "Is a directory" for a folder, else "Invalid argument", as everywhere
// a named pipe, a socket or a device stands where a file is read or written.
ErrorPtr not_regular(const std::filesystem::path& path, mode_t mode) {
  return storage::source_io::Error::boxed_errno(path, S_ISDIR(mode) ? EISDIR : EINVAL);
}

// Whether an entry of mode `mode` is one that nothing of the index opens,
// replaces or removes: a folder, a named pipe, a socket or a device.
bool is_special(mode_t mode) { return !S_ISREG(mode) && !S_ISLNK(mode); }

// Fails with a file error for the entry at `path` (links not followed) when
// it is a symbolic link, anything but a regular file or a file with a second
// name; nothing there passes.
Status check_entry(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISLNK(st.st_mode)) return fail(storage::source_io::Error::boxed_errno(path, ELOOP));
  if (is_special(st.st_mode)) return fail(not_regular(path, st.st_mode));
  if (st.st_nlink > 1) return fail(storage::source_io::Error::boxed_errno(path, EMLINK));
  return {};
}

// Sets the folder's mode to 0700 through its own descriptor, so a symbolic
// link in its place keeps its target's mode; a failure is ignored.
void make_private_folder(const std::filesystem::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // A folder its owner may not read (mode 0300, say) cannot be opened so:
    // its mode is set by name, still never through a link.
    if (errno == EACCES) (void)::fchmodat(AT_FDCWD, folder.c_str(), 0700, AT_SYMLINK_NOFOLLOW);
    return;
  }
  (void)::fchmod(fd, 0700);
  ::close(fd);
}

// Fails with a file error for a symbolic link, a file with a second name or
// anything but a regular file at the name of one of the companions of
// `path`.
Status check_companions(const std::filesystem::path& path) {
  for (const char* suffix : kCompanionSuffixes) {
    if (auto plain = check_entry(with_suffix(path, suffix)); !plain) return plain;
  }
  return {};
}

// Fails with the file error of the entry at `path` when it is missing or
// is_plain_database refuses it.
Status check_plain_database(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    return fail(storage::source_io::Error::boxed_errno(path, errno));
  }
  if (auto plain = check_entry(path); !plain) return plain;
  return check_companions(path);
}

// Makes the file at `path` the index's own before SQLite opens it: created
// with mode 0600 when missing, else given mode 0600 through its own
// descriptor (a failure to set the mode is ignored). Fails with a file error
// for a symbolic link or anything but a regular file at the path or at the
// name of one of its companions: SQLite would follow the link and write
// where it points.
Result<SearchIndex::FileId> claim_file(const std::filesystem::path& path) {
  // Nothing but a regular file is opened: opening a device may act on it.
  if (auto plain = check_entry(path); !plain) return fail(plain.error());
  int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return fail(storage::source_io::Error::boxed_errno(path, errno));
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // A second name is a file outside the index's reach: its mode stays.
  const bool single = regular && st.st_nlink <= 1;
  if (single) (void)::fchmod(fd, 0600);
  ::close(fd);
  if (!regular) return fail(not_regular(path, st.st_mode));
  if (!single) return fail(storage::source_io::Error::boxed_errno(path, EMLINK));
  const SearchIndex::FileId id{st.st_dev, st.st_ino};
  if (auto companions = check_companions(path); !companions) return fail(companions.error());
  return id;
}

// The identity of the file at `path` itself (a link is not followed), or
// nothing.
std::optional<SearchIndex::FileId> id_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return SearchIndex::FileId{st.st_dev, st.st_ino};
}

// Fails with a file error unless `path` names the file `id` as it did when
// the connection's file was checked.
Status still_claimed(const std::filesystem::path& path, const SearchIndex::FileId& id) {
  if (id_at(path) != id) return fail(storage::source_io::Error::boxed_errno(path, ESTALE));
  return {};
}

// Fails with ELOOP unless the connection's file is the one at `path` and not
// one that a symbolic link put there since claim_file pointed to: SQLite
// names the file it opened by its path with every link resolved. Memory that
// ran out while the folder was made canonical is the memory failure, not a
// link.
Status opened_in_place(Database& db, const std::filesystem::path& path,
                       const char* schema = "main") {
  const char* opened = ::sqlite3_db_filename(db.handle(), schema);
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  std::filesystem::path folder;
  if (!ec) folder = std::filesystem::canonical(absolute.parent_path(), ec);
  if (ec == std::errc::not_enough_memory) return fail(out_of_memory());
  if (opened != nullptr && !ec && std::filesystem::path(opened) == folder / path.filename()) {
    return {};
  }
  return fail(storage::source_io::Error::boxed_errno(path, ELOOP));
}

// The size of the write-ahead log that `db` has open, whatever name it has
// now (a rebuild may have put another file's at its name); nothing when
// the connection has none open or its size cannot be read.
std::optional<std::int64_t> own_log_bytes(Database& db) {
  sqlite3_file* log = nullptr;
  if (::sqlite3_file_control(db.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) !=
          SQLITE_OK ||
      log == nullptr || log->pMethods == nullptr) {
    return std::nullopt;
  }
  sqlite3_int64 size = 0;
  if (log->pMethods->xFileSize(log, &size) != SQLITE_OK) return std::nullopt;
  return size;
}

// The write-ahead log after which a commit folds it into the file: 2 MiB
// (SQLite counts it in pages), so that the log, cut back to 4 MiB by the
// write after a whole fold, stays within that size while searches only mark
// sessions seen.
constexpr std::int64_t kFoldAfterBytes = 2 * 1024 * 1024;

void set_fold_size(Database& db) {
  auto page = db.number("PRAGMA page_size");
  if (!page || !*page || **page <= 0) return;
  const std::string sql = "PRAGMA wal_autocheckpoint = " +
                          std::to_string(std::max<std::int64_t>(1, kFoldAfterBytes / **page));
  (void)db.exec(sql.c_str());
}

// Opens the claimed file and prepares its schema (see SearchIndex::at). The open lock is held until
// the file was read once, so that no rebuild puts another file in its place in between.
struct Opened {
  Database db;
  SearchIndex::FileId id;
  // Whether another connection held the write lock past the wait.
  bool waited_out = false;
};

// The schema check of a file whose write lock another connection held past
// the wait: in a read transaction, without pruning. True when the tables
// have this version's shape; false when they would have to be made anew.
Result<bool> current_while_locked(Database& db) {
  auto tx = Transaction::begin(db, false);
  if (!tx) return fail(tx.error());
  auto current = is_current(db);
  if (!current) return fail(current.error());
  if (auto done = tx->commit(); !done) return fail(done.error());
  return *current;
}

Result<Opened> open_file(const std::filesystem::path& path) {
  const auto lock = lock_for_open(path);
  if (!lock) return fail(lock.error());
  auto claimed = claim_file(path);
  if (!claimed) return fail(claimed.error());
  auto db = Database::open(path, sql::busy_timeout_ms());
  if (!db) return fail(db.error());
  if (auto in_place = opened_in_place(*db, path); !in_place) return fail(in_place.error());
  if (auto same = still_claimed(path, *claimed); !same) return fail(same.error());

  // Commits need not wait for the disk: the write-ahead log keeps the file
  // consistent when the program stops at any point, and losing the last
  // batches to a power cut only means reading those sessions again.
  (void)db->exec("PRAGMA synchronous = NORMAL");
  // Closing leaves the write-ahead log as it is (Database::open): folding it
  // into the file on every close would cost two disk syncs per search. The
  // log is folded in once it holds 2 MiB, inside whichever commit passes that
  // size (set_fold_size), and on closing only when it grew past 4 MiB.
  // A log folded whole is cut back to this size by the next write.
  const std::string limit = "PRAGMA journal_size_limit = " + std::to_string(kLogLimitBytes);
  (void)db->exec(limit.c_str());

  // Pages of 16 KiB for a new file (an existing one keeps its own): texts
  // of many megabytes take a quarter of the pages to chain, and the text
  // tables' records fill them; a build writes about a tenth faster.
  (void)db->exec("PRAGMA page_size = 16384");

  if (auto whole = check_whole(*db); !whole) return fail(whole.error());
  auto tx = Transaction::begin(*db, true);
  if (!tx && is_busy(*tx.error())) {
    // Another connection writes: a current file is searched as it is.
    auto current = current_while_locked(*db);
    if (!current) return fail(current.error());
    if (!*current) return fail(tx.error());
    set_fold_size(*db);
    return Opened{std::move(*db), *claimed, true};
  }
  if (!tx) return fail(tx.error());
  auto fresh = prepare_schema(*db);
  if (!fresh) return fail(fresh.error());
  if (auto done = tx->commit(); !done) return fail(done.error());
  // A new file keeps its journal in a write-ahead log from now on (the mode
  // is stored in the file); where that is not possible the rollback journal
  // stays.
  if (*fresh) (void)db->exec("PRAGMA journal_mode = WAL");
  set_fold_size(*db);
  return Opened{std::move(*db), *claimed};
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

std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix) {
  std::filesystem::path name = path;
  name += suffix;
  return name;
}

bool is_plain_database(const std::filesystem::path& path) {
  return bool(check_plain_database(path));
}

Status check_not_special(const std::filesystem::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !is_special(st.st_mode)) return {};
  return fail(not_regular(path, st.st_mode));
}

Status remove_companions(const std::filesystem::path& file) {
  for (const char* suffix : kCompanionSuffixes) {
    if (auto plain = check_not_special(with_suffix(file, suffix)); !plain) return plain;
  }
  Status removed;
  for (const char* suffix : kCompanionSuffixes) {
    const std::filesystem::path companion = with_suffix(file, suffix);
    if (::unlink(companion.c_str()) != 0 && errno != ENOENT && removed) {
      removed = fail(storage::source_io::Error::boxed_errno(companion, errno));
    }
  }
  return removed;
}

namespace {

Result<int> locked_folder(const std::filesystem::path& folder, int operation) {
  const std::filesystem::path name = folder.empty() ? std::filesystem::path(".") : folder;
  int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(storage::source_io::Error::boxed_errno(name, errno));
  int rc = 0;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Result<OpenLock> OpenLock::shared(const std::filesystem::path& folder) {
  auto fd = locked_folder(folder, LOCK_SH);
  if (!fd) return fail(fd.error());
  return OpenLock(*fd);
}

Result<OpenLock> OpenLock::exclusive(const std::filesystem::path& folder) {
  auto fd = locked_folder(folder, LOCK_EX);
  if (!fd) return fail(fd.error());
  return OpenLock(*fd);
}

Result<OpenLock> lock_for_open(const std::filesystem::path& index) {
  const std::filesystem::path folder = index.parent_path();
  // A record made under the exclusive lock cannot appear while the shared
  // one is held; each round finishes the replacement of a program that died
  // in the middle of one.
  for (;;) {
    if (replacement_pending(index)) {
      auto exclusive = OpenLock::exclusive(folder);
      if (!exclusive) return fail(exclusive.error());
      if (auto done = finish_replacement(index); !done) return fail(done.error());
    }
    auto shared = OpenLock::shared(folder);
    if (!shared || !replacement_pending(index)) return shared;
  }
}

Status attach_index(Database& db, const std::filesystem::path& index, const char* schema) {
  const auto lock = lock_for_open(index);
  if (!lock) return fail(lock.error());
  if (auto plain = check_plain_database(index); !plain) return plain;
  const auto claimed = id_at(index);
  if (!claimed) return fail(storage::source_io::Error::boxed_errno(index, ESTALE));
  // Bound without a copy: it must outlive the statement's run.
  const std::string uri = file_uri(index);
  auto attach = db.prepare("ATTACH DATABASE ? AS " + std::string(schema));
  if (!attach) return fail(attach.error());
  if (auto bound = attach->bind(1, uri); !bound) return bound;
  if (auto done = attach->run(); !done) return done;
  auto read_once = [&]() -> Status {
    if (auto in_place = opened_in_place(db, index, schema); !in_place) return in_place;
    if (auto same = still_claimed(index, *claimed); !same) return same;
    auto tx = Transaction::begin(db, false);
    if (!tx) return fail(tx.error());
    const std::string read = "SELECT 1 FROM " + std::string(schema) + ".sqlite_master LIMIT 1";
    if (auto done = db.exec(read.c_str()); !done) return done;
    return tx->commit();
  };
  if (auto read = read_once(); !read) {
    const std::string detach = "DETACH DATABASE " + std::string(schema);
    (void)db.exec(detach.c_str());
    return read;
  }
  return {};
}

OpenLock::~OpenLock() {
  if (fd_ >= 0) ::close(fd_);
}

Status make_folder(const std::filesystem::path& folder) {
  if (folder.empty()) return {};
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return fail(storage::source_io::Error::boxed(folder, ec));
  make_private_folder(folder);
  return {};
}

Result<SearchIndex> SearchIndex::at(const std::filesystem::path& path) {
  if (auto made = make_folder(path.parent_path()); !made) return fail(made.error());
  auto opened = open_file(path);
  if (!opened) return fail(opened.error());
  SearchIndex index(std::move(opened->db), opened->id);
  index.waited_out_ = opened->waited_out;
  return index;
}

Result<Transaction> SearchIndex::write() {
  if (!waited_out_) {
    auto tx = Transaction::begin(db_, true);
    if (!tx && is_busy(*tx.error())) waited_out_ = true;
    return tx;
  }
  ::sqlite3_busy_timeout(db_.handle(), 0);
  auto tx = Transaction::begin(db_, true);
  ::sqlite3_busy_timeout(db_.handle(), sql::busy_timeout_ms());
  return tx;
}

void SearchIndex::fold_log() {
  ::sqlite3_busy_timeout(db_.handle(), 0);
  (void)::sqlite3_wal_checkpoint_v2(db_.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                    nullptr);
  ::sqlite3_busy_timeout(db_.handle(), sql::busy_timeout_ms());
}

SearchIndex& SearchIndex::operator=(SearchIndex&& other) noexcept {
  if (this != &other) {
    fold_large_log();
    db_ = std::move(other.db_);
    id_ = other.id_;
    waited_out_ = other.waited_out_;
  }
  return *this;
}

SearchIndex::~SearchIndex() { fold_large_log(); }

void SearchIndex::fold_large_log() {
  if (db_.handle() == nullptr) return;
  const auto log = own_log_bytes(db_);
  if (!log || *log <= kLogLimitBytes) return;
  // A file that a rebuild replaced is no longer read by anyone who opens the
  // index: folding its log would be time lost.
  const std::filesystem::path file = this->file();
  if (file.empty() || !still_claimed(file, id_)) return;
  fold_log();
}

void SearchIndex::trim_log() {
  const auto log = own_log_bytes(db_);
  if (log && *log >= kFoldAfterBytes) fold_log();
}

namespace {

// What the text tables do while one is written: merge segments as rows
// arrive (4, SQLite's own setting) or not at all (0).
Status set_automerge(Database& db, int segments) {
  for (const char* table : {"sessions_fts", "sessions_fts_trigram"}) {
    const std::string sql = "INSERT INTO " + std::string(table) + "(" + table +
                            ", rank) VALUES('automerge', " + std::to_string(segments) + ")";
    if (auto done = db.exec(sql.c_str()); !done) return done;
  }
  return {};
}

}  // namespace

Result<SearchIndex> SearchIndex::scratch(const std::filesystem::path& path) {
  // Closing leaves any other database attached to it as it is
  // (Database::open).
  auto db = Database::open(path, sql::busy_timeout_ms());
  if (!db) return fail(db.error());
  // Nothing else opens the file until it is complete, and a build stopped
  // on the way is thrown away as a whole: the journal is kept in memory
  // only (for rolling back the copy of kept rows, see Rebuild::begin),
  // commits do not wait for the disk, the lock is taken once, and the page
  // cache is kept to 24 MiB (more speeds the merges, at the cost of peak memory).
  for (const char* setting :
       {"PRAGMA page_size = 16384", "PRAGMA main.locking_mode = EXCLUSIVE",
        "PRAGMA journal_mode = MEMORY", "PRAGMA synchronous = OFF", "PRAGMA cache_size = -24576"}) {
    if (auto done = db->exec(setting); !done) return fail(done.error());
  }
  auto tx = Transaction::begin(*db, true);
  if (!tx) return fail(tx.error());
  if (auto made = prepare_schema(*db); !made) return fail(made.error());
  if (auto merging = set_automerge(*db, 0); !merging) return fail(merging.error());
  if (auto done = tx->commit(); !done) return fail(done.error());
  return SearchIndex(std::move(*db), {});
}

Status SearchIndex::finish(SearchIndex built) {
  Database& db = built.db_;
  if (auto merging = set_automerge(db, 4); !merging) return merging;
  // The mode is stored in the file; the whole log is then folded into the
  // file, so that the file alone holds the index.
  {
    auto mode = db.prepare("PRAGMA journal_mode = WAL");
    if (!mode) return fail(mode.error());
    auto row = mode->step();
    if (!row) return fail(row.error());
    auto name = *row ? mode->text(0) : Result<std::string>("");
    if (!name) return fail(name.error());
    if (*name != "wal") return fail(sql::Error::layer("journal mode " + *name));
  }
  if (int rc = ::sqlite3_wal_checkpoint_v2(db.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE,
                                           nullptr, nullptr);
      rc != SQLITE_OK) {
    return fail(sql::Error::reported(db.handle(), rc));
  }
  return {};
}

std::filesystem::path SearchIndex::file() const {
  const char* file = ::sqlite3_db_filename(db_.handle(), "main");
  return file != nullptr ? file : "";
}

Result<bool> SearchIndex::empty() {
  auto any = db_.number("SELECT EXISTS (SELECT 1 FROM index_state)");
  if (!any) return fail(any.error());
  return any->value_or(0) == 0;
}

bool is_damaged(const Error& error) {
  const auto* failure = dynamic_cast<const sql::Error*>(&error);
  return failure != nullptr && failure->reported_by_sqlite() &&
         (failure->primary_code() == SQLITE_NOTADB || failure->primary_code() == SQLITE_CORRUPT);
}

bool is_busy(const Error& error) {
  const auto* failure = dynamic_cast<const sql::Error*>(&error);
  return failure != nullptr && failure->reported_by_sqlite() &&
         failure->primary_code() == SQLITE_BUSY;
}

bool was_replaced(const Error& error) {
  const auto* failure = dynamic_cast<const storage::source_io::Error*>(&error);
  return failure != nullptr && failure->code == ESTALE;
}

Result<SearchIndex> SearchIndex::reader() const {
  const std::filesystem::path file = this->file();
  if (file.empty()) return fail(sql::Error::layer("no database file"));
  const auto lock = lock_for_open(file);
  if (!lock) return fail(lock.error());
  if (auto same = still_claimed(file, id_); !same) return fail(same.error());
  auto db = Database::open(file, sql::busy_timeout_ms());
  if (!db) return fail(db.error());
  if (auto in_place = opened_in_place(*db, file); !in_place) return fail(in_place.error());
  if (auto same = still_claimed(file, id_); !same) return fail(same.error());
  // The first read opens the log and its shared memory beside the file:
  // from then on the connection keeps them, whatever is put at their names.
  auto tx = Transaction::begin(*db, false);
  if (!tx) return fail(tx.error());
  if (auto read = db->exec("SELECT 1 FROM sqlite_master LIMIT 1"); !read) return fail(read.error());
  if (auto done = tx->commit(); !done) return fail(done.error());
  return SearchIndex(std::move(*db), id_);
}

Result<std::filesystem::path> default_path(std::span<const ScannedAgent> agents, bool own_name) {
  auto home_cache = providers::files::environment_root("HOME", ".cache");
  if (!home_cache) return fail(home_cache.error());
  std::filesystem::path cache = *home_cache;
  // A relative value is invalid by the base-directory convention: it would
  // put the index under whatever folder the program runs in.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME");
      xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
    cache = xdg;
  }
  std::filesystem::path file = cache / "quarlo" / "search-index.db";

  const std::filesystem::path checked = own_name ? file.parent_path() : file;
  // A link on the way that leads nowhere: the error names it.
  if (auto links = storage::paths::check_links(checked); !links) return fail(links.error());
  // Inside the root of any source, scanned by this command or not.
  std::vector<std::filesystem::path> scanned;
  for (const ScannedAgent& agent : agents) scanned.push_back(agent.provider->source_root());
  if (auto outside = output::exports::check_outside(
          checked, output::exports::source_roots(providers::kRegistrations, scanned),
          "Search index must be outside the Provider source directory");
      !outside) {
    return fail(outside.error());
  }
  return file;
}

Result<SearchIndex> open_default(std::span<const ScannedAgent> agents) {
  auto file = default_path(agents);
  if (!file) return fail(file.error());
  return SearchIndex::at(*file);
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
