#include "core/query/index/snippet_passes.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <functional>

#include "core/query/index/trigram_snippet.hpp"
#include "core/sql/error.hpp"
#include "core/sql/rowid_list.hpp"

namespace quarlo::query::index {
namespace {

// The FTS snippets of some rows of a trigram match, in rowid order: those of
// the rowids bound as ?4 (a list for quarlo_listed) between ?2 and ?3. The
// first form gives the same without running the tokenizer over the whole
// text, where the text allows it, and NULL where it does not.
std::string snippet_statement(std::string_view function, std::string_view more) {
  return "SELECT rowid, " + std::string(function) +
         "(sessions_fts_trigram, 3, '**', '**', '...', 10" + std::string(more) +
         ") FROM sessions_fts_trigram WHERE sessions_fts_trigram MATCH ?1 AND rowid BETWEEN ?2 AND "
         "?3 AND quarlo_listed(?4, rowid)";
}

// Steps `stmt` (a snippet statement) over the rows `rowids` (ascending, not
// empty) and calls `take` with each row's rowid and snippet, nothing for a
// NULL. Fails with the SQLite error, or when `watched` is interrupted.
Status each_snippet(const Database& watched, Statement& stmt,
                    const std::vector<std::int64_t>& rowids,
                    const std::function<void(std::int64_t, std::optional<std::string>)>& take) {
  stmt.reset();
  if (auto bound = stmt.bind(2, rowids.front()); !bound) return bound;
  if (auto bound = stmt.bind(3, rowids.back()); !bound) return bound;
  if (auto bound = sql::bind_rowids(stmt, 4, rowids); !bound) return bound;
  for (;;) {
    if (watched.interrupted()) return interrupted();
    auto step = stmt.step();
    if (!step) return fail(step.error());
    if (!*step) break;
    auto rowid = stmt.integer(0);
    if (!rowid) return fail(rowid.error());
    if (::sqlite3_column_type(stmt.handle(), 1) == SQLITE_NULL) {
      take(*rowid, std::nullopt);
      continue;
    }
    auto text = stmt.text(1);
    if (!text) return fail(text.error());
    take(*rowid, std::move(*text));
  }
  stmt.reset();
  return {};
}

// A pass over the match that skips this many rows costs about what starting
// another one does.
constexpr std::size_t kMostRowsSkipped = 64;
// Groups per reader at least, so that the readers share the work evenly,
// unless their texts are shorter than this: a pass reads a megabyte about
// as fast as another one starts.
constexpr std::size_t kGroupsPerReader = 4;
constexpr std::size_t kGroupBytesAtLeast = 1 << 20;

}  // namespace

Status interrupted() { return fail(sql::Error::reported(SQLITE_INTERRUPT, "interrupted")); }

std::vector<SnippetGroup> snippet_groups(std::vector<WantedSnippet> wanted,
                                         const std::vector<std::int64_t>& matched,
                                         std::size_t readers) {
  std::size_t bytes = 0;
  for (const WantedSnippet& row : wanted) bytes += row.text_bytes;
  std::ranges::sort(wanted, std::less<>(), &WantedSnippet::rowid);
  const std::size_t share = std::max(kGroupBytesAtLeast, bytes / (readers * kGroupsPerReader));
  std::vector<SnippetGroup> groups;
  std::size_t last_place = 0;
  for (const WantedSnippet& row : wanted) {
    const auto place =
        static_cast<std::size_t>(std::ranges::lower_bound(matched, row.rowid) - matched.begin());
    if (groups.empty() || groups.back().text_bytes >= share ||
        place > last_place + kMostRowsSkipped) {
      groups.emplace_back();
    }
    groups.back().rowids.push_back(row.rowid);
    groups.back().rows.push_back(row.row);
    groups.back().text_bytes += row.text_bytes;
    last_place = place;
  }
  std::ranges::stable_sort(groups, std::greater<>(), &SnippetGroup::text_bytes);
  return groups;
}

Result<SnippetPasses> SnippetPasses::prepare(Database& db, std::string_view match) {
  if (auto added = register_trigram_snippet(db.handle()); !added) return fail(added.error());
  if (auto added = sql::register_listed(db.handle()); !added) return fail(added.error());
  auto quick = db.prepare(snippet_statement(kTrigramSnippet, ", 1"));
  if (!quick) return fail(quick.error());
  auto snippet = db.prepare(snippet_statement("snippet", ""));
  if (!snippet) return fail(snippet.error());
  if (auto bound = quick->bind(1, match); !bound) return fail(bound.error());
  if (auto bound = snippet->bind(1, match); !bound) return fail(bound.error());
  return SnippetPasses(std::move(*quick), std::move(*snippet));
}

Result<std::vector<std::optional<std::string>>> SnippetPasses::make(const Database& watched,
                                                                    const SnippetGroup& group) {
  if (watched.interrupted()) return fail(interrupted().error());
  std::vector<std::optional<std::string>> made(group.rowids.size());
  // Only a damaged file gives two rows one rowid; each takes its snippet.
  auto put = [&](std::int64_t rowid, const std::optional<std::string>& snippet) {
    for (auto at = std::ranges::lower_bound(group.rowids, rowid);
         at != group.rowids.end() && *at == rowid; ++at) {
      made[static_cast<std::size_t>(at - group.rowids.begin())] = snippet;
    }
  };
  // The quick form gives nothing for a text it cannot place exactly;
  // snippet() then makes it, and fails as it may. When the quick form fails,
  // snippet() makes every one.
  std::vector<std::int64_t> slow;
  Status quick = each_snippet(watched, quick_, group.rowids,
                              [&](std::int64_t rowid, std::optional<std::string> snippet) {
                                if (snippet) {
                                  put(rowid, snippet);
                                } else {
                                  slow.push_back(rowid);
                                }
                              });
  quick_.reset();
  if (!quick) {
    if (watched.interrupted()) return fail(quick.error());
    slow = group.rowids;
    std::ranges::fill(made, std::nullopt);
  }
  if (!slow.empty()) {
    Status done = each_snippet(watched, snippet_, slow, put);
    snippet_.reset();
    if (!done) return fail(done.error());
  }
  return made;
}

}  // namespace quarlo::query::index
