// The FTS snippets of the hits of one trigram match, made in a few passes
// over the match. A snippet depends only on the match and on its row's text,
// so one statement over the match, picking the rows wanted in rowid order,
// makes those of many rows, where a statement for each row would evaluate
// the whole match again for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.hpp"
#include "core/query/index/database.hpp"

namespace quarlo::query::index {

// The failure of work that stopped because the index's connection was
// interrupted (Database::interrupted).
Status interrupted();

// Rows whose FTS snippets one pass over the match makes: rows near each
// other in rowid order (see snippet_groups).
struct SnippetGroup {
  std::vector<std::int64_t> rowids;  // ascending
  std::vector<std::size_t> rows;     // the caller's rows of those rowids, in the same order
  std::size_t text_bytes = 0;
};

// A row whose FTS snippet is wanted: the caller's number for it, its rowid
// and the bytes of its text.
struct WantedSnippet {
  std::size_t row = 0;
  std::int64_t rowid = 0;
  std::size_t text_bytes = 0;
};

// The rows `wanted` in groups, the longest texts first: a group ends where
// the next row lies more than 64 rows of the match (`matched`, every rowid of
// the match, ascending) further on, or where its texts reach their share of
// all of them among four groups for each of `readers` (1 MB at least): a pass
// that skips that many rows costs about what starting another one does, and
// the readers then share the work evenly.
std::vector<SnippetGroup> snippet_groups(std::vector<WantedSnippet> wanted,
                                         const std::vector<std::int64_t>& matched,
                                         std::size_t readers);

// The two statements that make the FTS snippets of groups of rows of one
// trigram match on one connection: the quick form (trigram_snippet.hpp) and
// SQLite's snippet(), both as the search shows them (the content column,
// marks "**", ellipsis "...", ten tokens). Used by one thread at a time.
class SnippetPasses {
 public:
  // Prepares the statements on `db`, adding to it the functions they call
  // (kTrigramSnippet and quarlo_listed), with the MATCH text `match` bound
  // without a copy: it must outlive the statements, which must not outlive
  // `db`. Fails with SQLite's error.
  static Result<SnippetPasses> prepare(Database& db, std::string_view match);

  // The FTS snippets of the rows of `group`, in its order: the quick form's,
  // and snippet()'s for a text the quick form cannot place exactly, or for
  // every row of the group when the quick pass fails for any reason but an
  // interruption of `watched`. Nothing for a row this connection does not
  // see. Fails with snippet()'s SQLite error, or when `watched` (the
  // connection the search was started on) is interrupted.
  Result<std::vector<std::optional<std::string>>> make(const Database& watched,
                                                       const SnippetGroup& group);

 private:
  SnippetPasses(Statement quick, Statement snippet)
      : quick_(std::move(quick)), snippet_(std::move(snippet)) {}
  Statement quick_;
  Statement snippet_;
};

}  // namespace quarlo::query::index
