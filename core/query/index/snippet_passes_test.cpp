#include "core/query/index/snippet_passes.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <string_view>

#include "core/query/index/match_query.hpp"
#include "core/query/index/search.hpp"
#include "core/query/index/trigram_snippet.hpp"
#include "tests/support/index_tests.hpp"

namespace quarlo::query::index {
namespace {

using testing::IndexFixture;

// Makes the quick snippet statement fail on every connection opened from now
// on in this process, as a statement stopped by its connection's progress
// handler does (SQLITE_INTERRUPT): at its first step, or once it has given its
// first rows. The connection the search starts on is never interrupted.
class QuickPassFails {
 public:
  explicit QuickPassFails(bool after_rows) {
    after_rows_ = after_rows;
    quick_rows_ = 0;
    failures_ = 0;
  }
  // The quick statements stopped so far.
  int failures() const { return failures_.load(); }

 private:
  testing::OnEveryConnection installed_{&install};
  static int install(sqlite3* db, char**, const void*) {
    ::sqlite3_progress_handler(db, 1, &progress, db);
    ::sqlite3_trace_v2(
        db, SQLITE_TRACE_ROW,
        [](unsigned, void*, void* stmt, void*) {
          if (is_quick(static_cast<sqlite3_stmt*>(stmt))) ++quick_rows_;
          return 0;
        },
        nullptr);
    return SQLITE_OK;
  }
  static bool is_quick(sqlite3_stmt* stmt) {
    const char* sql = ::sqlite3_sql(stmt);
    return sql != nullptr &&
           std::string_view(sql).starts_with(fmt::format("SELECT rowid, {}(", kTrigramSnippet));
  }
  static int progress(void* db) {
    for (sqlite3_stmt* stmt = ::sqlite3_next_stmt(static_cast<sqlite3*>(db), nullptr);
         stmt != nullptr; stmt = ::sqlite3_next_stmt(static_cast<sqlite3*>(db), stmt)) {
      if (::sqlite3_stmt_busy(stmt) && is_quick(stmt) && (!after_rows_ || quick_rows_ > 2)) {
        ++failures_;
        return 1;
      }
    }
    return 0;
  }
  static inline bool after_rows_ = false;
  static inline std::atomic<int> quick_rows_{0};
  static inline std::atomic<int> failures_{0};
};

using SnippetPassesTest = IndexFixture;

TEST_F(SnippetPassesTest, AFailedQuickPassLeavesEverySnippetToSnippet) {
  // Texts the quick form places itself but one, which only snippet() can
  // place (a letter the tokenizer folds shorter, far from the term); the FTS
  // snippet of each differs from the matcher's.
  std::map<std::string, std::string, std::less<>> texts;
  for (int n = 0; n < 6; ++n) {
    std::string text;
    for (int w = 0; w < n; ++w) text += fmt::format("lead{} ", w);
    text += fmt::format("the next row {:03}shared{:03} and the rest.", n, n);
    if (n == 0) text += " " + std::string(40, 'x') + " plu\u017F";
    const std::string id = fmt::format("s{}", n);
    add(id, "t", text);
    texts[id] = text;
  }
  ASSERT_TRUE(refresh());
  const TextQuery query("shared", true);
  ASSERT_EQ(choose_route(query), Route::trigrams);
  auto expected = testing::fts_snippets(file(), trigram_match(phrase_parts(query.terms()))->text);
  ASSERT_EQ(expected.size(), texts.size());
  CandidateSet candidates;
  for (const auto& [id, text] : texts) {
    candidates.insert({"codex", id});
    ASSERT_NE(expected[id], query.find({std::string_view("t"), std::string_view(text)})->snippet);
  }

  for (const bool after_rows : {false, true}) {
    SCOPED_TRACE(after_rows ? "after its first rows" : "at its first step");
    QuickPassFails quick_fails(after_rows);
    auto hits = search(index(), query, candidates);
    ASSERT_TRUE(hits) << hits.error()->text();
    EXPECT_GT(quick_fails.failures(), 0);
    ASSERT_EQ(hits->size(), texts.size());
    for (const IndexHit& hit : *hits) {
      EXPECT_EQ(hit.snippet, expected[hit.session_id]) << hit.session_id;
    }
  }
}

}  // namespace
}  // namespace quarlo::query::index
