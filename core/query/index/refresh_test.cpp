/*
 * Runs whole refreshes of one agent's rows with a scripted provider and checks the returned
 * update, the text sent to the error sink and the rows a second connection reads from the index
 * file. A test lists sessions, refreshes, changes the sessions, the provider or the file, and
 * often refreshes again, so the index carries over between the calls of one test. The provider's
 * before_read hook is the way into the middle of a refresh: it counts readers, throws, or writes
 * through another connection while a batch is being read. Commit hooks count transactions and show
 * what was reported before a write.
 */
#include "core/query/index/refresh.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <new>
#include <stdexcept>

#include "core/sql/callback.hpp"
#include "tests/support/busy_timeout.hpp"
#include "tests/support/closed_sink.hpp"
#include "tests/support/index_tests.hpp"

namespace quarlo::query::index {
namespace {

using testing::IndexFixture;
using testing::Peer;
using Ids = std::vector<std::string>;

// The session count is part of the text, so this fits a work list of exactly ten; the tests with
// 40 sessions spell out their own line.
const std::string kProgress =
    "Updating the Codex search index (10 sessions; the first run can be slow)…\n";

class RefreshTest : public IndexFixture {
 public:
  // Counts the commits of the index's connection from now on.
  void count_commits() {
    ::sqlite3_commit_hook(
        index().db().handle(),
        [](void* count) {
          ++*static_cast<int*>(count);
          // A result other than 0 would make SQLite turn the commit into a rollback.
          return 0;
        },
        &commits);
  }
  // Reads through a connection of its own, so it sees committed rows and nothing of a transaction
  // still open on the index's connection.
  Ids indexed_ids() {
    Peer peer(file());
    return peer.rows("SELECT session_id FROM index_state ORDER BY session_id");
  }
  // The hook keeps the address of this counter, so a test can set it back to 0 between refreshes
  // without installing the hook again.
  int commits = 0;
};

TEST_F(RefreshTest, NoSessionsWritesNothing) {
  // Asking for the handle opens the index first, so commits made while opening it are not counted.
  count_commits();
  auto update = refresh();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->indexed, 0u);
  EXPECT_TRUE(update->skipped.empty());
  EXPECT_EQ(err, "");
  EXPECT_EQ(commits, 0);  // the seen marks ran no statement
}

TEST_F(RefreshTest, ProgressLineFromTenSessions) {
  // One below kProgressThreshold and the threshold itself.
  for (int n : {9, 10}) {
    SCOPED_TRACE(n);
    sessions.clear();
    err.clear();
    // The ids contain n, so the second round lists ten new sessions. With shared ids, nine could
    // already have current rows, and a work list of one writes no progress line.
    for (int i = 0; i < n; ++i) add("n" + std::to_string(n) + "-" + std::to_string(i), "t");
    auto update = refresh();
    ASSERT_TRUE(update);
    EXPECT_EQ(update->indexed, static_cast<std::size_t>(n));
    EXPECT_EQ(err, n == 10 ? kProgress : "");
  }
}

TEST_F(RefreshTest, SeventyChangedSessionsAreReadInThreeBatches) {
  std::atomic<int> reading{0};
  std::atomic<int> most{0};
  // The hook runs on the worker threads, hence the atomic counters.
  provider.before_read = [&](const Session&) {
    int now = ++reading;
    // Raises the maximum to this thread's count. A failed exchange reloads `seen`, so the loop
    // ends once this count is stored or another thread has stored one at least as large.
    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    --reading;
  };
  // Seventy sessions split into batches of 32, 32 and 6. Numbering from 100 keeps the ids at three
  // digits, so they sort in listing order.
  for (int i = 0; i < 70; ++i) add("s" + std::to_string(100 + i), "t", "text " + std::to_string(i));
  count_commits();
  auto update = refresh();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->indexed, 70u);
  EXPECT_EQ(commits, 1 + 3);  // the seen marks, then one write per batch
  EXPECT_LE(most.load(), 32);
  EXPECT_EQ(provider.reads, 70);

  // Nothing changed: nothing is read or written, only the seen marks move.
  Peer peer(file());
  // The newest mark of the first run is compared with the oldest of the second: if even that one
  // is later, the marks of all 70 rows have moved.
  double before = std::stod(peer.one("SELECT max(last_seen_at) FROM index_state"));
  err.clear();
  commits = 0;
  update = refresh();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->indexed, 0u);
  EXPECT_EQ(provider.reads, 70);
  EXPECT_EQ(err, "");
  EXPECT_EQ(commits, 1);
  EXPECT_GT(std::stod(peer.one("SELECT min(last_seen_at) FROM index_state")), before);
}

TEST_F(RefreshTest, SeenMarksMoveOnlyTheListedRowsOfTheAgent) {
  add("kept", "t");
  add("gone", "t");
  // Quotes and a newline in an id must reach the statement that sets the marks unchanged, or this
  // row would not be found.
  add("it's \"odd\"\n", "t");
  ASSERT_TRUE(refresh());
  Peer peer(file());
  // Sets the marks to 5, far below a current time, so that a moved one stands out, and gives
  // another agent a row with the id "kept", which must stay at 5.
  peer.exec(
      "UPDATE index_state SET last_seen_at = 5; INSERT INTO index_state (agent, session_id, "
      "source_path, updated_signature, indexed_at, last_seen_at, session_updated_at, "
      "session_created_at) VALUES ('claudecode', 'kept', 'p', 's', 0, 5, 0, 0)");
  sessions.erase(sessions.begin() + 1);  // "gone" is no longer listed
  add("kept", "t");                      // a second listing of one id
  ASSERT_TRUE(refresh());
  // The last field is 1 where this refresh moved the mark: the other agent's "kept" and the
  // unlisted "gone" show 0.
  EXPECT_EQ(peer.rows("SELECT agent || ':' || session_id || ':' || (last_seen_at > 5) FROM "
                      "index_state ORDER BY agent, session_id"),
            (Ids{"claudecode:kept:0", "codex:gone:0", "codex:it's \"odd\"\n:1", "codex:kept:1"}));
}

TEST_F(RefreshTest, RowsHoldTheSessionAndItsTexts) {
  Session& s = add("a", "中文 title", "用中文abc");
  // The half second shows that the fraction is stored: this time is 1735776000.5 in Unix seconds,
  // a day and a half second after the creation time expected below.
  s.updated = quarlo::testing::at("2025-01-02T00:00:00.5Z");
  ASSERT_TRUE(refresh());
  Peer peer(file());
  // The comparison of the two times gives 1 because both hold the start time of the same refresh.
  EXPECT_EQ(peer.one("SELECT agent, session_id, source_path, indexed_at = last_seen_at, "
                     "session_updated_at, session_created_at FROM index_state"),
            "codex|a|/nonexistent/a|1|1735776000.5|1735689600.0");
  // This table holds Chinese characters split by spaces, so "用中文abc" becomes "用 中 文 abc"; the
  // trigram table below keeps the text unsplit.
  EXPECT_EQ(peer.one("SELECT title, content FROM sessions_fts"), "中 文 title|用 中 文 abc");
  EXPECT_EQ(peer.one("SELECT title, content FROM sessions_fts_trigram"), "中文 title|用中文abc");
  // The join finds a row when the state row and both text tables share one rowid.
  EXPECT_EQ(peer.one("SELECT count(*) FROM sessions_fts f JOIN index_state s ON s.fts_rowid = "
                     "f.rowid JOIN sessions_fts_trigram t ON t.rowid = f.rowid"),
            "1");
}

TEST_F(RefreshTest, ChangedSessionIsRewrittenInPlace) {
  add("a", "old title", "old text");
  ASSERT_TRUE(refresh());
  Peer peer(file());
  std::string rowid = peer.one("SELECT fts_rowid FROM index_state");
  sessions[0].title = "new title";
  provider.data["a"].messages = {testing::said("user", "new text")};
  auto update = refresh();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->indexed, 1u);
  // The same rowid, with a single row in each text table, shows that the old text was replaced and
  // not left beside the new one.
  EXPECT_EQ(peer.one("SELECT fts_rowid FROM index_state"), rowid);
  EXPECT_EQ(peer.rows("SELECT title || ':' || content FROM sessions_fts_trigram"),
            (Ids{"new title:new text"}));
  EXPECT_EQ(peer.one("SELECT count(*) FROM sessions_fts"), "1");
}

TEST_F(RefreshTest, FailedReadsAreSkippedAndRetried) {
  add("known", "t", "text");
  ASSERT_TRUE(refresh());
  // The known session changes and now fails, with four new ones failing too.
  sessions[0].title = "changed";
  // Without its data the session can no longer be read, though an earlier run indexed it.
  provider.data.erase("known");
  for (const char* id : {"b", "c", "d", "e"}) add(id, "t", std::nullopt);
  add("f", "t", "fine");
  err.clear();
  auto update = refresh();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->indexed, 1u);
  EXPECT_EQ(update->skipped, (Ids{"known", "b", "c", "d", "e"}));
  // The line counts all five failures but names the first three as examples.
  EXPECT_EQ(
      err,
      "⚠️  Codex: 5 sessions could not be read and were not indexed; the next run retries "
      "them (e.g. known, b, c)\n");
  // The failed read also took away the old row of "known". With no current row, the session is on
  // the work list again next time.
  EXPECT_EQ(indexed_ids(), (Ids{"f"}));
  Peer peer(file());
  EXPECT_EQ(peer.one("SELECT count(*) FROM sessions_fts_trigram"), "1");

  // The next run reads them again.
  provider.data["known"].messages = {testing::said("user", "back")};
  update = refresh();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->indexed, 1u);
  EXPECT_EQ(update->skipped, (Ids{"b", "c", "d", "e"}));
}

TEST_F(RefreshTest, ProviderWarningsComeOnceBeforeTheRowsInBatchOrder) {
  add("a", "t", "x");
  add("b", "t", std::nullopt);
  provider.read_warnings["a"] = {Warning::MessageConvertFailed{"wa"}};
  provider.read_warnings["b"] = {Warning::MessageConvertFailed{"wb"}};
  std::string seen_when_written;
  count_commits();
  ::sqlite3_commit_hook(
      index().db().handle(),
      [](void* self) {
        // The append below can allocate and so throw, while the hook is called from SQLite's C
        // code.
        return sql::guarded_code([&] {
          auto* test = static_cast<RefreshTest*>(self);
          // The first commit is that of the seen marks and the second that of the batch, so the
          // marker separates what was reported before the rows were committed from what came
          // after.
          if (++test->commits == 2) test->err += "<commit>";
          return 0;
        });
      },
      this);
  ASSERT_TRUE(refresh(std::string_view("codex"), Lang::zh));
  auto line = [](const char* text) {
    return output::diagnostics::record_warning(Warning::MessageConvertFailed{text}, Lang::zh) +
           "\n";
  };
  // The warning of "b" appears although its read failed; the line naming the failed sessions
  // follows the commit.
  EXPECT_EQ(err, line("wa") + line("wb") +
                     "<commit>警告: Codex 有 1 个会话读取失败，未写入索引，下次运行会重试（示例: "
                     "b）\n");
}

// Another connection takes the write lock while the first batch is read and
// holds it past the wait: nothing of the work list is written or reported
// (the caller reads those sessions and reports their warnings), and the
// next refresh on the connection tries without waiting again.
TEST_F(RefreshTest, ALockHeldPastTheWaitLeavesTheRestUnrefreshed) {
  const quarlo::testing::ShortBusyTimeout short_wait(200);
  // Opens the index under the short wait and before the peer takes the lock.
  index();
  Ids ids;
  for (int i = 0; i < 40; ++i) {
    ids.push_back("s" + std::to_string(100 + i));
    add(ids.back(), "t", "text");
  }
  provider.read_warnings["s100"] = {Warning::MessageConvertFailed{"w"}};
  Peer peer(file());
  std::atomic<bool> taken{false};
  provider.before_read = [&](const Session&) {
    // The exchange returns the old value, so one reader alone begins the transaction however many
    // run at once. Reads start after the seen marks are written, so the lock stops the batch write
    // and not the marks.
    if (!taken.exchange(true)) peer.exec("BEGIN IMMEDIATE");
  };
  auto update = refresh();
  ASSERT_TRUE(update) << update.error()->text();
  EXPECT_EQ(update->indexed, 0u);
  EXPECT_EQ(update->unrefreshed, ids);
  // The progress line was written before the reads. The warning of s100 is absent because its
  // batch was never begun.
  EXPECT_EQ(err, "Updating the Codex search index (40 sessions; the first run can be slow)…\n");
  EXPECT_LE(provider.reads, 64);  // the first batch and the one read ahead

  // Still held: the next refresh neither waits nor reads.
  err.clear();
  update = refresh();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->unrefreshed, ids);
  EXPECT_EQ(err, "");
  EXPECT_LE(provider.reads, 64);
  peer.exec("ROLLBACK");
  // With the lock released, the same 40 sessions still lack rows and are read and written by an
  // ordinary refresh.
  update = refresh();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->indexed, 40u);
  EXPECT_TRUE(update->unrefreshed.empty());
  EXPECT_EQ(indexed_ids().size(), 40u);
}

TEST_F(RefreshTest, AnotherWriterBetweenStateReadAndBatchWrite) {
  // Another process writes the index while this refresh reads the sessions.
  add("same", "t", "mine");     // it indexed this very version
  add("newer", "t", "mine");    // a refresh that started later wrote it
  add("removed", "t", "mine");  // it removed the row
  add("fresh", "t", "mine");    // untouched: written here
  index();
  Peer peer(file());
  // "newer" and "removed" start with an outdated signature, so they join the work list with a row
  // already known; "same" and "fresh" have none when the state is read.
  peer.exec(
      "INSERT INTO index_state (agent, session_id, source_path, updated_signature, "
      "indexed_at, last_seen_at, session_updated_at, session_created_at) VALUES "
      "('codex', 'newer', 'p', 'old', 0, 0, 0, 0), ('codex', 'removed', 'p', 'old', 0, 0, "
      "0, 0)");
  // Built from the listed session as it stands, so the peer's row looks like one for this same
  // version.
  std::string same_signature = session::cache::build_signal(provider, sessions[0]).signature();
  std::atomic<bool> done{false};
  provider.before_read = [&](const Session&) {
    // The first reader makes the other connection's changes. All four sessions are in one batch,
    // whose write waits for its reads, so the changes are in place before that transaction begins.
    if (done.exchange(true)) return;
    Peer other(file());
    // An indexed_at of 1e12 is far later than the start time of this refresh, which marks the row
    // of "newer" as the work of a later one.
    other.exec(
        "INSERT INTO index_state (agent, session_id, source_path, updated_signature, "
        "indexed_at, last_seen_at, session_updated_at, session_created_at) VALUES "
        "('codex', 'same', 'theirs', '" +
        same_signature +
        "', 1, 1, 0, 0); UPDATE index_state SET indexed_at = 1e12, source_path = 'theirs' "
        "WHERE session_id = 'newer'; DELETE FROM index_state WHERE session_id = "
        "'removed'");
  };
  auto update = refresh();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->indexed, 1u);
  EXPECT_TRUE(update->skipped.empty());
  EXPECT_EQ(peer.rows("SELECT session_id || ':' || source_path FROM index_state ORDER BY "
                      "session_id"),
            (Ids{"fresh:/nonexistent/fresh", "newer:theirs", "same:theirs"}));
  // The sessions given up to the other writer left no text behind either.
  EXPECT_EQ(peer.rows("SELECT session_id FROM sessions_fts_trigram"), (Ids{"fresh"}));
}

TEST_F(RefreshTest, ThrowingReaderWritesNothingOfItsBatch) {
  for (int i = 0; i < 40; ++i) add("s" + std::to_string(100 + i), "t");
  provider.before_read = [](const Session& s) {
    // Session s135 is the 36th listed, so it falls in the second batch, after the 32 of the first.
    if (s.id == "s135") throw std::runtime_error("boom");
  };
  auto update = refresh();
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error()->text(), "Index reader panicked");
  EXPECT_EQ(indexed_ids().size(), 32u);  // the first batch stays written
  EXPECT_EQ(err, "Updating the Codex search index (40 sessions; the first run can be slow)…\n");
}

TEST_F(RefreshTest, AReaderOutOfMemoryFailsTheUpdateNamingMemory) {
  // The update cannot be whole: it fails with the memory error, not as a
  // panic or a damaged index, and records nothing of the batch, so the next
  // run reads every session of it.
  for (int i = 0; i < 3; ++i) add("s" + std::to_string(i), "t");
  provider.before_read = [](const Session& s) {
    if (s.id == "s1") throw std::bad_alloc();
  };
  auto update = refresh();
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error()->kind(), "MemoryError");
  EXPECT_EQ(update.error()->text(), "out of memory");
  // s0 and s2 could be read, yet they are not recorded either, because they share the batch with
  // s1.
  EXPECT_TRUE(indexed_ids().empty());
  provider.before_read = nullptr;
  update = refresh();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->indexed, 3u);
  EXPECT_EQ(indexed_ids(), (Ids{"s0", "s1", "s2"}));
}

TEST_F(RefreshTest, FirstListedSessionOfAnIdOwnsTheRow) {
  add("dup", "newest", "newest text");
  add("dup", "older", "older text");
  // A path of its own lets the last check tell which of the two listings owns the row.
  sessions[1].path = "/nonexistent/older";
  auto update = refresh();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->indexed, 1u);
  // The second listing is dropped before reading. If it were compared with the row too, the two
  // could replace each other on run after run.
  EXPECT_EQ(provider.reads, 1);
  update = refresh();  // nothing to rewrite on the next run
  ASSERT_TRUE(update);
  EXPECT_EQ(update->indexed, 0u);
  Peer peer(file());
  EXPECT_EQ(peer.rows("SELECT source_path || ':' || title FROM index_state s JOIN "
                      "sessions_fts_trigram f ON f.rowid = s.fts_rowid"),
            (Ids{"/nonexistent/dup:newest"}));
}

TEST_F(RefreshTest, AFailedWriteToStandardErrorEndsTheRefresh) {
  // Ten sessions are enough for the progress line, which is the first thing written to the sink.
  for (int i = 0; i < 10; ++i) add("s" + std::to_string(i), "t");
  quarlo::testing::ClosedSink closed;
  auto update = update_agent(index(), testing::reg("codex"), provider, sessions, Lang::en, closed);
  ASSERT_FALSE(update);
  EXPECT_EQ(update.error()->text(), "[Errno 32] Broken pipe");
  // The progress line comes before the first batch is read, so its failure ends the refresh with
  // nothing read.
  EXPECT_EQ(provider.reads, 0);
}

}  // namespace
}  // namespace quarlo::query::index
