/*
 * Runs the trigram snippet function and SQLite's own snippet() in the same statement over the same
 * rows and expects equal bytes. Each test builds a private in-memory table and fills it through a
 * small insert helper. The first test relies on a comparing helper that walks the result rows. The
 * other two step their statements directly, to see the error or NULL given for a text whose token
 * places are not exact, and the result code when an allocation fails in mid-call.
 */
#include "core/query/index/trigram_snippet.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/sql/connection_ptr.hpp"
#include "tests/support/failing_allocator.hpp"

namespace quarlo::query::index {
namespace {

sql::ConnectionPtr trigram_table() {
  sqlite3* raw = nullptr;
  EXPECT_EQ(::sqlite3_open(":memory:", &raw), SQLITE_OK);
  sql::ConnectionPtr db(raw);
  // UNINDEXED columns still count, so content is column 3 from zero, the number every query here
  // passes to the snippet functions.
  EXPECT_EQ(::sqlite3_exec(db.get(),
                           "CREATE VIRTUAL TABLE t USING fts5(agent_name UNINDEXED, session_id "
                           "UNINDEXED, title, content, tokenize='trigram')",
                           nullptr, nullptr, nullptr),
            SQLITE_OK);
  // Auxiliary functions belong to one connection, so each new table's connection has to be given
  // the function before a query names it.
  EXPECT_TRUE(register_trigram_snippet(db.get()));
  return db;
}

// Returns void because ASSERT_EQ needs that; a failed prepare leaves only this helper, and the
// calling test goes on.
void insert(sqlite3* db, const std::string& title, const std::string& content) {
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(::sqlite3_prepare_v2(db, "INSERT INTO t VALUES ('a', 'b', ?, ?)", -1, &stmt, nullptr),
            SQLITE_OK);
  ::sqlite3_bind_text(stmt, 1, title.data(), static_cast<int>(title.size()), SQLITE_TRANSIENT);
  ::sqlite3_bind_text(stmt, 2, content.data(), static_cast<int>(content.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(::sqlite3_step(stmt), SQLITE_DONE);
  ::sqlite3_finalize(stmt);
}

struct Compared {
  int rows = 0;
  int made = 0;
};

// Both snippets of every row that `match` finds, with `tokens` tokens,
// compared byte for byte.
Compared compare(sqlite3* db, const std::string& match, int tokens) {
  // Both functions stand in one statement, so they see the same row and the same phrase places.
  // The token count is written into the SQL, while the match expression, which holds quotes, is
  // bound.
  const std::string sql = "SELECT rowid, snippet(t, 3, '**', '**', '...', " +
                          std::to_string(tokens) + "), " + kTrigramSnippet +
                          "(t, 3, '**', '**', '...', " + std::to_string(tokens) +
                          ") FROM t WHERE t MATCH ?";
  Compared compared;
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(::sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  ::sqlite3_bind_text(stmt, 1, match.data(), static_cast<int>(match.size()), SQLITE_TRANSIENT);
  for (int rc = ::sqlite3_step(stmt); rc != SQLITE_DONE; rc = ::sqlite3_step(stmt)) {
    if (rc != SQLITE_ROW) {
      ADD_FAILURE() << ::sqlite3_errmsg(db) << " on " << match;
      // Without this exit a step that keeps failing would never reach SQLITE_DONE and the loop
      // would not end.
      break;
    }
    ++compared.rows;
    const auto* theirs = reinterpret_cast<const char*>(::sqlite3_column_text(stmt, 1));
    const auto* ours = reinterpret_cast<const char*>(::sqlite3_column_text(stmt, 2));
    EXPECT_STREQ(ours, theirs) << "row " << ::sqlite3_column_int64(stmt, 0) << " of " << match;
    ++compared.made;
  }
  ::sqlite3_finalize(stmt);
  return compared;
}

TEST(TrigramSnippet, GivesWhatSnippetGivesOnTextsTheTokenizerPlacesExactly) {
  auto db = trigram_table();
  // The seed is fixed and the numbers are reduced with %, not a library distribution, so each run
  // builds the same rows.
  std::mt19937 random(20261217);
  // Pieces of text: words, sentence ends, every whitespace snippet() knows,
  // letters of two to four bytes, and the terms looked for (overlapping
  // runs of one letter among them).
  const std::vector<std::string> pieces = {"lorem",
                                           "ipsum",
                                           "dolor",
                                           "sit",
                                           "amet",
                                           ".",
                                           ":",
                                           ",",
                                           "!",
                                           " ",
                                           " ",
                                           " ",
                                           "  ",
                                           "\t",
                                           "\n",
                                           "\r\n",
                                           "caf\u00E9",
                                           "\u0436\u0443\u043A",
                                           "\u4E2D\u6587",
                                           "\U0001F600",
                                           "quokka",
                                           "Quokka",
                                           "QUOKKA",
                                           "abc",
                                           "aaaa",
                                           "xyz",
                                           ". ",
                                           ": ",
                                           ".\n"};
  // Some texts of a few characters, some of tens of thousands.
  for (int row = 0; row < 620; ++row) {
    // Every seventh title holds the term too, which gives instances in column 2 that a snippet of
    // column 3 must pass over.
    std::string title = row % 7 == 0 ? "title with quokka" : "title";
    std::string content;
    // The last 20 rows get 6000 pieces of at least one character each, more than the 4096
    // characters between two marks of Places, so lookups in a non-ASCII text also start from a
    // later mark.
    const int length = row >= 600      ? 6000
                       : row % 50 == 0 ? static_cast<int>(random() % 4)
                                       : static_cast<int>(random() % 400);
    for (int i = 0; i < length; ++i) content += pieces[random() % pieces.size()];
    insert(db.get(), title, content);
  }
  // The row matches by its title alone: content has no tokens and no instance, so the snippet is
  // made from an empty text.
  insert(db.get(), "quokka", "");
  insert(db.get(), "", "quokka");
  insert(db.get(), "", "quokka.");
  // For "aaa", a phrase of one token, places 0 and 1 stay separate spans, yet the second starts at
  // byte 1, before the first ends at byte 3. For "aaaa", of two tokens, place 1 is within the span
  // 0 to 1 and the two are joined.
  insert(db.get(), "", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");

  int made = 0;
  for (const char* match :
       {"\"quokka\"", "\"abc\"", "\"aaa\"", "\"aaaa\"", "\"quokka\" \"abc\"", "\"abc\" \"xyz\"",
        "\"\u0436\u0443\u043A\"", "\"\u6587quo\"", "\"m. a\"", "\"lorem ipsum\""}) {
    // 2 is the least the function takes and 64 the most snippet() allows. With 2 the window is
    // narrower than the 4 tokens of quokka: an instance at token 10, scored alone, moves the start
    // to 10 - (2 - 4) / 2 = 11, inside the term.
    for (int tokens : {10, 2, 5, 64}) {
      const Compared compared = compare(db.get(), match, tokens);
      // A query that finds no row would compare nothing and pass unnoticed.
      EXPECT_GT(compared.rows, 0) << match;
      made += compared.made;
    }
  }
  EXPECT_GT(made, 1000);
}

TEST(TrigramSnippet, LeavesTextsThatNeedTheTokenizerToSnippet) {
  auto db = trigram_table();
  // The folding to s is also why MATCH 'plus' finds this row at all, so the function gets called
  // on it.
  insert(db.get(), "", "the plu\u017F sign");  // U+017F folds to a shorter letter
  sqlite3_stmt* stmt = nullptr;
  const std::string sql = std::string("SELECT ") + kTrigramSnippet +
                          "(t, 3, '**', '**', '...', 10) FROM t WHERE t MATCH 'plus'";
  ASSERT_EQ(::sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  EXPECT_EQ(::sqlite3_step(stmt), SQLITE_ERROR);
  EXPECT_STREQ(::sqlite3_errmsg(db.get()), "snippet needs the tokenizer");
  ::sqlite3_finalize(stmt);

  // Asked for NULL in place of the error, one statement goes on to the rows
  // after such a text.
  insert(db.get(), "", "a plus b");
  const std::string rows = std::string("SELECT rowid, ") + kTrigramSnippet +
                           "(t, 3, '**', '**', '...', 10, 1) FROM t WHERE t MATCH 'plus'";
  ASSERT_EQ(::sqlite3_prepare_v2(db.get(), rows.c_str(), -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(::sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(::sqlite3_column_type(stmt, 1), SQLITE_NULL);
  ASSERT_EQ(::sqlite3_step(stmt), SQLITE_ROW);
  // The text has 6 tokens and the term starts at token 2. Centring gives 2 - (10 - 2) / 2 = -2,
  // which is held to 0, and the window reaches past the last token, so neither end gets an
  // ellipsis.
  EXPECT_STREQ(reinterpret_cast<const char*>(::sqlite3_column_text(stmt, 1)), "a **plus** b");
  EXPECT_EQ(::sqlite3_step(stmt), SQLITE_DONE);
  ::sqlite3_finalize(stmt);
}

TEST(TrigramSnippet, AnAllocationFailingInsideFailsTheStatementWithNoMemory) {
  // Each allocation the function makes fails in turn: the statement fails
  // with SQLITE_NOMEM, nothing unwinds through SQLite, and the connection
  // goes on working; once none fails, the snippet is made.
  for (const char* text : {"lorem ipsum. quokka dolor: quokka sit amet quokka",
                           "\u0436\u0443\u043A quokka \u4E2D\u6587 quokka"}) {
    // The first text is ASCII; the second also allocates marks in Places and goes through
    // trigram_offsets_exact.
    SCOPED_TRACE(text);
    auto db = trigram_table();
    insert(db.get(), "title", text);
    const std::string sql = std::string("SELECT ") + kTrigramSnippet +
                            "(t, 3, '**', '**', '...', 10) FROM t WHERE t MATCH 'quokka'";
    for (long n = 0;; ++n) {
      // Bounds the loop, should every pass keep reporting a failed allocation.
      ASSERT_LT(n, 10000);
      sqlite3_stmt* stmt = nullptr;
      ASSERT_EQ(::sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK);
      int rc = SQLITE_OK;
      // Only the step runs under the failing allocator; preparing and finalizing stay outside, so
      // a failure falls within the running of the query.
      const bool failed = testing::failing_allocation(n, [&] { rc = ::sqlite3_step(stmt); });
      ::sqlite3_finalize(stmt);
      if (!failed) {
        EXPECT_EQ(rc, SQLITE_ROW);
        // Ending at n = 0 would mean that no allocation was ever made to fail and the test had
        // shown nothing.
        EXPECT_GT(n, 0);
        break;
      }
      EXPECT_EQ(rc, SQLITE_NOMEM) << "allocation " << n;
    }
  }
}

}  // namespace
}  // namespace quarlo::query::index
