// The full-text search index: one SQLite file in the user's cache folder
// holding, per indexed session, its title and searchable text in a word
// table and in a trigram table, plus one bookkeeping row saying which version
// of the session was indexed and when the session was last listed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/error/error.hpp"
#include "core/query/index/database.hpp"
#include "core/query/scanner.hpp"

namespace quarlo::query::index {

// The schema version kept in PRAGMA user_version.
inline constexpr int kSchemaVersion = 3;
// Kept in PRAGMA application_id by an index whose trigram table holds its
// texts in the stored form of stored_text.hpp. A file of the same version
// without it holds them as they are (NULs included) and is rebuilt.
inline constexpr std::int64_t kStoredTextMark = 0x71726C31;
// The size of the write-ahead log that a write leaves after a whole fold
// (SQLite's journal_size_limit), and past which a closing connection folds
// it (SearchIndex::~SearchIndex): 4 MiB.
inline constexpr std::int64_t kLogLimitBytes = 4 * 1024 * 1024;
// Rows whose session was last listed longer ago than this are pruned.
inline constexpr double kPruneAfterSeconds = 30.0 * 86400.0;

// The open index. Owns one read-write connection; used from one thread at a
// time; every write transaction is an immediate one.
class SearchIndex {
 public:
  // Opens, creating when missing, the index at `path`: creates its folder
  // (then mode 0700, unless it is a symbolic link) and the file (mode 0600;
  // mode failures ignored), checks the schema (unless the three tables have
  // this version's shape and the file the mark kStoredTextMark, they are
  // dropped and made anew, losing their rows)
  // and prunes rows not listed for 30 days, all in one immediate transaction.
  // When another connection holds the write lock past the wait and the
  // tables have this version's shape, the file is used as it is: nothing is
  // pruned (a later open does it), and write() waits for nobody.
  // The file must be the index's own: a symbolic link ("Too many levels of
  // symbolic links"), a file with a second name (a hard link; "Too many
  // links") or anything but a regular file (a folder: "Is a directory"; a
  // named pipe, socket or device: "Invalid argument") at the path, or at the
  // names of SQLite's journal, log and shared-memory files beside it, fails
  // with a file error and is neither opened, written nor changed. A
  // replacement left unfinished is finished first (lock_for_open). Fails
  // with the file error of the folder or the SQLite error; a transaction in
  // progress is rolled back first.
  static Result<SearchIndex> at(const std::filesystem::path& path);

  // Folds the write-ahead log into the file and cuts it to nothing, so that
  // it does not keep the size of the largest write. Waits for nobody: while
  // another connection writes or reads an older state, what it can fold is
  // folded and the log keeps its size until a later write (which cuts it
  // back to a few megabytes once it was folded whole). No failure is
  // reported; without a log it does nothing.
  void fold_log();
  // fold_log() once the write-ahead log this connection has open holds 2 MiB
  // or more: for writes too small to pass SQLite's own fold point while
  // another connection reads.
  void trim_log();

  // Opens a new, empty index at `path` (a file no other connection uses, see
  // rebuild.hpp) with the write settings of a build from nothing: no journal
  // but one in memory, no disk sync, a page cache of 24 MiB, the file locked for this connection
  // alone, and text tables that do not merge their segments while rows are added (SQLite still
  // merges a level that reaches 16 segments). Fails with the SQLite error.
  static Result<SearchIndex> scratch(const std::filesystem::path& path);
  // Ends a build begun by scratch(): the text tables merge as they write
  // again, the file keeps its journal in a write-ahead log from now on, the
  // whole log is folded into the file and the connection is closed, so the
  // file alone holds the index (a log file left beside it holds nothing and
  // goes with the build's file). Fails with the SQLite error; the file must
  // then not be used.
  static Status finish(SearchIndex built);

  SearchIndex(SearchIndex&&) noexcept = default;
  // Closes this connection as the destructor does, then takes `other`'s.
  SearchIndex& operator=(SearchIndex&& other) noexcept;
  SearchIndex(const SearchIndex&) = delete;
  SearchIndex& operator=(const SearchIndex&) = delete;
  // Closes the connection, removing no file: closing folds nothing
  // (Database::open), as SQLite's fold on closing would end by removing the
  // log and shared memory by their names, which a rebuild may have given to
  // its new file by then. Before closing, when the write-ahead log this
  // connection has open holds more than 4 MiB (another connection kept a
  // fold from finishing) and the index path still names this connection's
  // file, it is folded into the file and cut to nothing through the
  // connection's own files, as fold_log() does: what another connection
  // still reads stays, and that connection folds it when it closes. So once
  // every process using the index has ended, its log is within 4 MiB. A log
  // within 4 MiB costs no disk sync.
  ~SearchIndex();

  // Opens a second connection to the same file for reading on another
  // thread: no schema check, no pruning (this connection did both). It
  // confirms that the file at the path is still the one this connection
  // checked, and reads it once so that it keeps that file's log (a rebuild
  // may put a new file in its place at any time after). Fails with the
  // SQLite error of opening or reading, or a file error when the path names
  // another file now.
  Result<SearchIndex> reader() const;

  // Begins an immediate transaction. Once the wait for the write lock ran
  // out on this connection (here or when it was opened), it waits for nobody:
  // a search gives up on writing after one wait, not one wait per write.
  // Fails with the SQLite error ("database is locked" when another
  // connection holds the lock, see is_busy).
  Result<Transaction> write();

  Database& db() { return db_; }
  // The index file, every symbolic link on its way resolved.
  std::filesystem::path file() const;
  // Whether the index holds no session's rows. Fails with the SQLite error.
  Result<bool> empty();

  // The identity of a file: its device and inode numbers.
  struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
  };

 private:
  SearchIndex(Database db, FileId id) : db_(std::move(db)), id_(id) {}
  // The fold before closing (see the destructor).
  void fold_large_log();
  Database db_;
  // The file this connection checked before opening it.
  FileId id_;
  // Whether a wait for the write lock ran out on this connection.
  bool waited_out_ = false;
};

// Held while a connection opens the index file and reads it for the first
// time (shared), and while a rebuild puts a new file in place (exclusive):
// a connection never pairs one file with the log of another. A lock on the
// index's folder, released when dropped. Taking it fails with the file
// error of opening the folder (a folder that cannot be opened cannot be
// locked); a file system without such locks gives no lock.
class OpenLock {
 public:
  static Result<OpenLock> shared(const std::filesystem::path& folder);
  static Result<OpenLock> exclusive(const std::filesystem::path& folder);
  OpenLock(OpenLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OpenLock& operator=(OpenLock&&) = delete;
  OpenLock(const OpenLock&) = delete;
  ~OpenLock();

 private:
  explicit OpenLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The shared open lock of the folder of the index file `index`, taken once
// no replacement of that file is left unfinished (finish_replacement, under
// the exclusive lock, first). Fails with the file error of taking a lock or
// of finishing the replacement.
Result<OpenLock> lock_for_open(const std::filesystem::path& index);

// Attaches the index file at `index` to `db` as the schema `schema`, to be
// read only, the way SearchIndex::at opens it (without creating or changing
// anything): under lock_for_open, refusing what is_plain_database refuses,
// and read once before the lock is released, so that SQLite keeps that
// file's log and shared memory whatever takes the name after. Fails with the
// file error of a check (ESTALE when another file took the name meanwhile)
// or the SQLite error; nothing stays attached then.
Status attach_index(Database& db, const std::filesystem::path& index, const char* schema);

// What SQLite appends to a database's name for the files it keeps beside
// it: the rollback journal, the write-ahead log and its shared-memory index.
inline constexpr const char* kCompanionSuffixes[] = {"-journal", "-wal", "-shm"};

// `path` with `suffix` appended to its file name.
std::filesystem::path with_suffix(const std::filesystem::path& path, const char* suffix);

// Removes SQLite's journal, log and shared-memory files beside `file`. A
// folder, named pipe, socket or device at one of their names fails it with
// its condition (check_not_special) before any is removed; else every one
// is removed that can be, and the file error of the first that could not
// is the failure. A missing one is no failure.
Status remove_companions(const std::filesystem::path& file);

// Whether the file at `path` is a regular file (not a symbolic link) of
// one name and every companion beside it is missing or such a file: a file
// SQLite may open without following a link or writing through a second name.
bool is_plain_database(const std::filesystem::path& path);

// Fails with the file error of the entry at `path` (a link not followed)
// when it is a folder ("Is a directory") or a named pipe, socket or device
// ("Invalid argument"): nothing of the index opens, replaces or removes such
// an entry. Nothing there, a regular file or a symbolic link passes.
Status check_not_special(const std::filesystem::path& path);

// The index file of open_default, checked the same way, without opening it.
// With `own_name`, a symbolic link at the index path is not followed: only
// its folder is resolved for the check (for a caller that replaces the link
// itself).
Result<std::filesystem::path> default_path(std::span<const ScannedAgent> agents,
                                           bool own_name = false);

// Creates the index's folder with its missing ancestors and sets its mode to
// 0700 (not through a symbolic link, also when the folder's mode does not
// let its owner read it; a failure to set it is ignored). Fails
// with the file error of the folder.
Status make_folder(const std::filesystem::path& folder);

// The index file: "quarlo/search-index.db" under XDG_CACHE_HOME (when set to
// an absolute path; an empty or relative one is ignored) or under ~/.cache.
// Fails with "Could not determine home directory" without a home folder
// (whether or not XDG_CACHE_HOME is set), with the path resolution's error,
// or with "Search index must be outside the Provider source directory" when
// the file would lie inside the source folder of one of `agents`; then opens
// it with SearchIndex::at.
Result<SearchIndex> open_default(std::span<const ScannedAgent> agents);

// Whether `error` is SQLite's verdict that the index file is no database or a
// damaged one.
bool is_damaged(const Error& error);

// Whether `error` is SQLite's word that another connection held a lock past
// the wait.
bool is_busy(const Error& error);

// Whether `error` says that the index file was replaced (by a rebuild) after
// the connection it came from opened it: opening the index again gives the
// new file.
bool was_replaced(const Error& error);

// Deletes the state row `fts_rowid` and its text rows; the caller holds the
// transaction. The first failure stops the rest.
Status delete_row(Database& db, std::int64_t fts_rowid);
// Deletes the two text rows `fts_rowid`; the caller holds the transaction.
Status delete_text(Database& db, std::int64_t fts_rowid);

// Seconds since the Unix epoch, fraction included (negative before 1970).
double now();

// Whether `c` is a CJK unified ideograph (U+4E00..U+9FFF).
constexpr bool is_cjk(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }

// `text` with one space put between an ideograph and a neighbouring
// character that is not whitespace (query whitespace), so the word table
// sees each ideograph as a word. Other text comes back unchanged; invalid
// UTF-8 is copied as it is.
std::string separate_cjk(std::string_view text);

}  // namespace quarlo::query::index
