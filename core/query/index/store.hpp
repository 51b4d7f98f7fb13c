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

#include "core/error/error.hpp"
#include "core/query/index/database.hpp"
#include "core/query/scanner.hpp"

namespace quarlo::query::index {

// The schema version kept in PRAGMA user_version.
inline constexpr int kSchemaVersion = 3;
// Rows whose session was last listed longer ago than this are pruned.
inline constexpr double kPruneAfterSeconds = 30.0 * 86400.0;

// What opening does with a file at the index path that SQLite cannot use: no
// database, or a damaged one.
enum class Unusable {
  // Leave it as it is and fail with SQLite's error.
  fail,
  // Check every page first; delete a file that fails, with its journal, log
  // and shared-memory files, and make a new one.
  replace,
};

// The open index. Owns one read-write connection; used from one thread at a
// time; every write transaction is an immediate one.
class SearchIndex {
 public:
  // Opens, creating when missing, the index at `path`: creates its folder
  // (then mode 0700, unless it is a symbolic link) and the file (mode 0600;
  // mode failures ignored), checks the schema (unless the three tables have
  // this version's shape, they are dropped and made anew, losing their rows)
  // and prunes rows not listed for 30 days, all in one immediate transaction.
  // The file must be the index's own: a symbolic link or anything but a
  // regular file at the path, or at the names of SQLite's journal, log and
  // shared-memory files beside it, fails with a file error and is neither
  // written nor changed. Fails with the file error of the folder or the
  // SQLite error; a transaction in progress is rolled back first.
  static Result<SearchIndex> at(const std::filesystem::path& path,
                                Unusable unusable = Unusable::fail);

  // Removes every row of the registry name `agent` from the three tables in
  // one immediate transaction. The connection stays open on failure.
  Status clear(std::string_view agent);

  // Folds the write-ahead log into the file and cuts it to nothing, so that
  // it does not keep the size of the largest write. Waits for nobody: while
  // another connection writes or reads an older state, what it can fold is
  // folded and the log keeps its size until a later write (which cuts it
  // back to a few megabytes once it was folded whole). No failure is
  // reported; without a log it does nothing.
  void fold_log();

  // Opens a second connection to the same file for reading on another
  // thread: no schema check, no pruning (this connection did both). Fails
  // with the SQLite error of opening.
  Result<SearchIndex> reader() const;

  Database& db() { return db_; }
  // The index file, every symbolic link on its way resolved.
  std::filesystem::path file() const;

 private:
  explicit SearchIndex(Database db) : db_(std::move(db)) {}
  Database db_;
};

// The index file: "quarlo/search-index.db" under XDG_CACHE_HOME (when set to
// an absolute path; an empty or relative one is ignored) or under ~/.cache.
// Fails with "Could not determine home directory" without a home folder
// (whether or not XDG_CACHE_HOME is set), with the path resolution's error,
// or with "Search index must be outside the Provider source directory" when
// the file would lie inside the source folder of one of `agents`; then opens
// it with SearchIndex::at.
Result<SearchIndex> open_default(std::span<const ScannedAgent> agents,
                                 Unusable unusable = Unusable::fail);

// Whether `error` is SQLite's verdict that the index file is no database or a
// damaged one.
bool is_damaged(const Error& error);

// Closes `index`, deletes its file with SQLite's files beside it and opens a
// new index there (see SearchIndex::at): for a file whose damage showed only
// after it was opened. Fails as SearchIndex::at does, or with the file error
// of a deletion.
Result<SearchIndex> start_anew(SearchIndex index);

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
