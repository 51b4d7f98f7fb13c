// The full-text search index of the built program: searches that build and
// reuse it, its routes, an unusable index, and `--reindex`, over small Codex
// and Kimi stores written under a temporary home.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"
#include "tests/e2e/index_output.hpp"
#include "tests/support/busy_timeout.hpp"
#include "tests/support/index_peer.hpp"
#include "tests/support/session_files.hpp"

namespace quarlo::e2e {
namespace {

using query::index::testing::Peer;

// Gives only the nine permission bits, so results compare directly with octal values such as 0600.
// A failed stat marks the test as failed but does not stop it; st starts zeroed, so the result is
// then 0. stat follows links, so a link reports the mode of its target.
int mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

// GoogleTest builds a new fixture for each test, so each starts with its own home and no index.
// The helpers write sessions under that home and run the program with HOME pointing at it; the
// index then appears at index_file(), where tests inspect or damage it directly.
class IndexHome : public ::testing::Test {
 protected:
  // A Codex session of one user request and one answer, `minutes` old.
  void codex(const std::string& id, const std::string& user, const std::string& answer,
             int minutes = 60) {
    // The age is counted back from now, so it decides whether a session falls inside a search
    // window: 60 * 24 * 20 minutes makes it 20 days old.
    testing::CodexRollout(id, std::time(nullptr) - minutes * 60)
        .meta("/work/app", {{"originator", "codex_cli_rs"}, {"cli_version", "0.38.0"}})
        .message("user", user)
        .message("assistant", answer)
        .write_under(home.path());
  }
  // A Kimi session; without `user` its transcript is a folder and cannot be read.
  void kimi(const std::string& id, const std::string& title, std::optional<std::string> user) {
    testing::KimiSession session(id, title, std::time(nullptr) - 600);
    if (user) {
      session.message("user", *user);
    } else {
      // A folder in the transcript's place fails to read as a file even for root, which a
      // permission change would not ensure.
      std::filesystem::create_directories(session.folder(home.path()) / "context.jsonl");
    }
    session.write_in(session.folder(home.path()));
  }
  Outcome quarlo(std::vector<std::string> args,
                 std::map<std::string, std::optional<std::string>> env = {}) const {
    // emplace keeps an existing entry, so a HOME passed by the caller wins over the fixture's.
    env.emplace("HOME", home.path().string());
    return run({.args = std::move(args), .env = std::move(env)});
  }
  // Holds only while XDG_CACHE_HOME is unset or ignored; a run that is given a usable one puts its
  // index elsewhere.
  std::filesystem::path index_file() const { return home.path() / ".cache/quarlo/search-index.db"; }
  // Searches for `keyword` and expects the index to answer, without a
  // warning, with `count` hits.
  void expect_indexed_hits(const std::string& keyword, std::size_t count) const {
    // The empty error output is the proof that the index answered, because a fall back to reading
    // prints a warning there. The notice about updating many sessions goes there too, so call this
    // when few sessions are left to refresh. The ASSERT leaves only this helper, not the calling
    // test.
    Outcome r = quarlo({"--search", keyword});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(uris(r.out).size(), count);
  }
  // The same search answered by reading the sessions: the index is refused
  // inside the Codex folder, so the filter warns and reads.
  Outcome reading(const std::string& keyword) const {
    return quarlo({"--search", keyword},
                  {{"XDG_CACHE_HOME", (home.path() / ".codex/cache").string()}});
  }

  TempDir home;
};

// The first search has to create the index, the second has to add only what is new, and the third
// has to find nothing left to announce.
TEST_F(IndexHome, SearchBuildsTheIndexThenReusesIt) {
  codex("0195b3c2-0000-7000-8000-000000000001", "Fix the login page",
        "The login form now validates");
  codex("0195b3c2-0000-7000-8000-000000000002", "Speed up the build", "Cached the deps");
  Outcome r = quarlo({"--search", "login"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("URI: codex://0195b3c2-0000-7000-8000-000000000001"), std::string::npos)
      << r.out;
  // The snippet comes from the request although the answer also holds the word, and the match is
  // marked in the text's own spelling.
  EXPECT_NE(r.out.find("Snippet: Fix the **login** page"), std::string::npos) << r.out;
  EXPECT_EQ(uris(r.out).size(), 1u);

  // user_version is the integer SQLite keeps in the file header for the application's use; a
  // change to the number the program stores must be made here too.
  EXPECT_EQ(query(index_file(), "PRAGMA user_version"), (std::vector<std::string>{"3"}));
  EXPECT_EQ(query(index_file(),
                  "SELECT count(*) FROM index_state WHERE session_id = "
                  "'0195b3c2-0000-7000-8000-000000000001'"),
            (std::vector<std::string>{"1"}));
  // The index repeats the text of private sessions, so only the owner may enter the folder or read
  // the file.
  EXPECT_EQ(mode_of(index_file().parent_path()), 0700);
  EXPECT_EQ(mode_of(index_file()), 0600);

  // Ten fresh sessions announce themselves once.
  for (int i = 10; i < 20; ++i) {
    // Two digits complete the last group of the id, and 10 to 19 cannot collide with the sessions
    // 1 and 2 above.
    codex("0195b3c2-0000-7000-8000-0000000000" + std::to_string(i), "Task " + std::to_string(i),
          "login again");
  }
  r = quarlo({"--search", "login"});
  ASSERT_EQ(r.status, 0);
  // The count is 10 and not 12: the two sessions indexed by the first search are unchanged and are
  // not counted again.
  EXPECT_EQ(r.err, "Updating the Codex search index (10 sessions; the first run can be slow)…\n");
  // The ten new sessions and session 1; session 2 never mentions the word.
  EXPECT_EQ(uris(r.out).size(), 11u);
  expect_indexed_hits("login", 11);
}

// Runs each keyword once through the index and once by reading the sessions, and requires the same
// hits. How the index finds a match may change freely as long as this equality holds.
TEST_F(IndexHome, EveryRoutePrintsTheHitsOfReading) {
  codex("0195b3c2-0000-7000-8000-000000000001", "Bug check of the parser", "db migrations ran");
  codex("0195b3c2-0000-7000-8000-000000000002", "Bug report", "the check panicked twice");
  codex("0195b3c2-0000-7000-8000-000000000003", "中文会话", "这里讨论中文搜索 and DB");
  codex("0195b3c2-0000-7000-8000-000000000004", "Quotes", R"(say \"hi\" AND NEAR x:y * ^)");
  // Matches no session, so both ways must cope with its size and return nothing. It stays below
  // the 128 KiB that Linux allows for a single argument.
  const std::string long_keyword(100000, 'k');
  // Besides ordinary words, the list has terms shorter than the three characters a trigram needs,
  // mixed scripts, and pieces of FTS5 query syntax: AND, NEAR, a column filter, a star, a caret
  // and a lone quote. The latter must be searched as plain text; passed on unquoted, several would
  // be syntax errors.
  for (const std::string keyword :
       {"bug check", "db", "panic", "中文", "中文 DB", "\"hi\"", "AND", "NEAR", "x:y", "*", "^",
        "\"", "中文search", long_keyword.c_str()}) {
    // Cut short so that a failure does not print the 100000 character keyword.
    SCOPED_TRACE(keyword.substr(0, 20));
    Outcome indexed = quarlo({"--search", keyword});
    ASSERT_EQ(indexed.status, 0);
    EXPECT_EQ(indexed.err, "");
    Outcome read = reading(keyword);
    ASSERT_EQ(read.status, 0);
    // Makes sure the second run really read the sessions; otherwise the index would be compared
    // with itself.
    EXPECT_NE(read.err.find("search index is unusable"), std::string::npos) << read.err;
    EXPECT_EQ(uris(indexed.out), uris(read.out));
  }
  // Fixed counts, since two empty results would also be equal. Session 2 has "Bug" in its request
  // and "check" in its answer, so the words of a keyword may match in different messages and in
  // either case.
  EXPECT_EQ(uris(quarlo({"--search", "bug check"}).out).size(), 2u);
  EXPECT_EQ(uris(quarlo({"--search", "中文"}).out).size(), 1u);
  // Session 1 has "db" and session 3 has "DB".
  EXPECT_EQ(uris(quarlo({"--search", "db"}).out).size(), 2u);
}

TEST_F(IndexHome, StoredTextSearchFindsLettersTheTrigramTableDoesNotFold) {
  // Georgian capitals, U+1C80 (a form of в) and Cherokee letters fold for the
  // matcher but not for the trigram tokenizer; "ok" keeps each keyword off
  // the trigram route.
  codex("0195b3c2-0000-7000-8000-000000000001", "Georgian", "\u1C92\u1C90\u1C9B\u1C90 ok");
  codex("0195b3c2-0000-7000-8000-000000000002", "Cyrillic", "\u1C80\u043E\u0434\u0430 ok");
  codex("0195b3c2-0000-7000-8000-000000000003", "Cherokee", "\u13A0\u13A1\u13A2 ok");
  // Each keyword uses the other form of the stored letters, for example U+10D2 against the stored
  // U+1C92, so a hit is possible only if both sides are folded alike. The second value is the last
  // digit of the one session expected.
  const std::pair<std::string, std::string> cases[] = {
      {"\u10D2\u10D0\u10DB\u10D0 ok", "1"},
      {"\u0432\u043E\u0434\u0430 ok", "2"},
      {"\uAB70\uAB71\uAB72 ok", "3"},
  };
  for (const auto& [keyword, id] : cases) {
    SCOPED_TRACE(keyword);
    Outcome indexed = quarlo({"--search", keyword});
    ASSERT_EQ(indexed.status, 0);
    EXPECT_EQ(indexed.err, "");
    EXPECT_EQ(uris(indexed.out),
              (std::vector<std::string>{"codex://0195b3c2-0000-7000-8000-00000000000" + id}));
    EXPECT_EQ(uris(indexed.out), uris(reading(keyword).out));
  }
}

TEST_F(IndexHome, WritesLeaveNoLogOfTheirSize) {
  // Some megabytes of text that the index stores twice and cuts into terms.
  std::string text;
  // The step of 7919 makes every word distinct, so the term lists grow along with the text. The
  // counter is a long because the product passes the range of a 32-bit int from i = 271182, which
  // is reached before the text is 6 MiB long.
  for (long i = 0; text.size() < (6 << 20); ++i) text += "w" + std::to_string(i * 7919) + " ";
  codex("0195b3c2-0000-7000-8000-000000000001", "A long parser session", text);
  const auto log = index_file().string() + "-wal";
  // The order matters: the search creates the index, and the rebuild then replaces rows that
  // already exist.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--search", "parser"}, std::vector<std::string>{"--reindex"}}) {
    SCOPED_TRACE(args.front());
    Outcome r = quarlo(args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Shows that the text was stored, and stored in the main file; without this an empty log could
    // just mean that nothing was written.
    EXPECT_GT(std::filesystem::file_size(index_file()), 6u << 20);
    // SQLite may delete the log when the last connection closes or leave it empty, and both are
    // accepted. file_size throws on a missing file, hence the question first.
    EXPECT_EQ(std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0u, 0u);
  }
}

// Searches that overlap while one of them rewrites megabytes of rows: once
// the last of them has ended, the log is within 4 MiB whichever ended last.
TEST_F(IndexHome, OverlappingSearchesLeaveASmallLogOnceTheyAllEnd) {
  constexpr int kSessions = 12;
  // Taken once, so that each rewrite keeps the sessions' ids and start times and changes only
  // their text.
  const std::time_t t = std::time(nullptr) - 3600;
  auto write_all = [&](const std::string& word) {
    for (int i = 0; i < kSessions; ++i) {
      std::string text = word;
      // A small generator fills each text to about 400000 bytes with varied words, the same on
      // every run. The arithmetic is unsigned, so overflow wraps as defined. The shift drops the
      // low bits, which repeat soonest in such a generator.
      for (unsigned n = i * 7919u + word.size(); text.size() < 400000; n = n * 1103515245u + 12345u)
        text += " w" + std::to_string(n >> 8);
      testing::CodexRollout("0195b3c2-0000-7000-8000-0000000000" + std::to_string(10 + i), t)
          .meta("/work/app")
          .message("user", text)
          .write_under(home.path());
    }
  };
  write_all("harbor");
  // Builds the index beforehand, so the rounds below overlap while refreshing rows and not while
  // creating the file.
  ASSERT_EQ(quarlo({"--search", "harbor"}).status, 0);
  const std::filesystem::path log = index_file().string() + "-wal";
  // Each round's word replaces the previous one in all sessions, so twelve hits mean the search
  // saw every new text and no stale row.
  for (const std::string word : {"anchor", "beacon", "lagoon"}) {
    SCOPED_TRACE(word);
    write_all(word);
    std::vector<std::future<Outcome>> searches;
    for (int s = 0; s < 3; ++s) {
      // The async policy is needed: by default a call may be deferred until get(), and the
      // searches would then run one after another.
      searches.push_back(std::async(std::launch::async, [&] {
        return quarlo({"--search", word});
      }));
    }
    for (auto& search : searches) {
      Outcome r = search.get();
      ASSERT_EQ(r.status, 0);
      // Looks for the warning sign only, because the notice about updating the index is allowed
      // here.
      EXPECT_EQ(r.err.find("⚠️"), std::string::npos) << r.err;
      EXPECT_EQ(uris(r.out).size(), static_cast<std::size_t>(kSessions));
    }
    // The texts of one round come to 12 * 400000 = 4.8 million bytes, more than the limit of
    // 4194304, so a log that still held them all would fail.
    EXPECT_LE(std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0u, 4u << 20);
  }
}

TEST_F(IndexHome, GarbageIndexWarnsAndStillPrintsTheHits) {
  codex("0195b3c2-0000-7000-8000-000000000001", "Fix the login page", "done");
  // The bytes lack the header that opens each SQLite file, so SQLite rejects the file as no
  // database as soon as it reads it.
  write_file(index_file(), std::string(5000, '\x7f'));
  Outcome r = quarlo({"--search", "login"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "⚠️  The Codex search index is unusable (DatabaseError: file is not a database); "
            "falling back to a file scan. Run `quarlo --reindex` to rebuild it.\n");
  EXPECT_EQ(uris(r.out),
            (std::vector<std::string>{"codex://0195b3c2-0000-7000-8000-000000000001"}));
}

TEST_F(IndexHome, RelativeCacheVariableIsIgnored) {
  codex("0195b3c2-0000-7000-8000-000000000001", "Fix the login page", "done");
  TempDir cwd;
  // Calls run directly because the test needs a working directory of its own: a path taken
  // relative to it would leave a folder literally named "~" there.
  Outcome r = run({.args = {"--search", "login"},
                   .env = {{"HOME", home.path().string()}, {"XDG_CACHE_HOME", "~/x"}},
                   .cwd = cwd.path()});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(uris(r.out).size(), 1u);
  // With the variable ignored, the index goes to the default place under HOME.
  EXPECT_TRUE(std::filesystem::exists(index_file()));
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

TEST_F(IndexHome, IndexInsideTheSourceFolderIsRefused) {
  codex("0195b3c2-0000-7000-8000-000000000001", "Fix the login page", "done");
  Outcome r = reading("login");
  ASSERT_EQ(r.status, 0);
  // The other tests' reading() depends on this refusal, so if the rule about the location changes,
  // that helper needs another way to keep the index out.
  EXPECT_EQ(r.err,
            "⚠️  The Codex search index is unusable (OSError: Search index must be outside the "
            "Provider source directory); falling back to a file scan. Run `quarlo --reindex` to "
            "rebuild it.\n");
  EXPECT_EQ(uris(r.out).size(), 1u);
  // The refusal comes before any folder is made, so the source store stays as it was.
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".codex/cache"));
}

// Another process holds the index's write lock for longer than the wait: the
// search answers from the rows the index holds and reads from their sources
// only the sessions it could not refresh, without a warning.
TEST_F(IndexHome, LockedIndexAnswersFromItsRowsAndReadsOnlyWhatItCouldNotRefresh) {
  const std::time_t t = std::time(nullptr) - 3600;
  auto rollout = [&](const std::string& id, const std::string& user) {
    return testing::CodexRollout("0195b3c2-0000-7000-8000-00000000000" + id, t)
        .meta("/work/app")
        .message("user", user);
  };
  rollout("1", "Fix the login page").write_under(home.path());
  rollout("2", "Speed up the build").write_under(home.path());
  rollout("3", "Tidy the docs").write_under(home.path());
  ASSERT_EQ(quarlo({"--search", "login"}).status, 0);

  // Stays open to the end of the test: it first alters rows and then holds the lock.
  Peer peer(index_file());
  // Session 1's rows hold a word its file does not: a hit on it can only come
  // from the index.
  ASSERT_TRUE(
      peer.exec("UPDATE sessions_fts SET content = content || ' harbor' WHERE session_id LIKE "
                "'%1'; UPDATE sessions_fts_trigram SET content = content || ' harbor' WHERE "
                "session_id LIKE '%1'"));
  // Session 2 changes and session 4 is new, both with the word: the search
  // must read them.
  rollout("2", "Speed up the build").message("user", "harbor cache").write_under(home.path());
  // Written after the first search, so the index has no row for it.
  rollout("4", "Sail to the harbor").write_under(home.path());
  // IMMEDIATE takes the write lock at once and not at the first write. With a write-ahead log
  // other connections can still read, which is what the search relies on.
  ASSERT_TRUE(peer.exec("BEGIN IMMEDIATE"));
  // A short wait lets the search give up on the lock while this test still holds it; the lock is
  // freed only after run returns.
  const std::map<std::string, std::optional<std::string>> env = {
      {"HOME", home.path().string()}, {testing::kBusyTimeoutVariable, "200"}};
  Outcome r = run({.args = {"--search", "harbor"}, .env = env, .test_build = true});
  // Comes before the assertions, so a failing one cannot leave the lock held. The transaction
  // changed nothing.
  peer.exec("ROLLBACK");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Session 1 can come only from the index, and 2 and 4 only from their files. Session 3 never
  // holds the word.
  const std::vector<std::string> expected = {"codex://0195b3c2-0000-7000-8000-000000000001",
                                             "codex://0195b3c2-0000-7000-8000-000000000002",
                                             "codex://0195b3c2-0000-7000-8000-000000000004"};
  EXPECT_EQ(uris(r.out), expected) << r.out;
  // Still the three sessions of the first search: session 4 was read for its hit but could not be
  // recorded.
  EXPECT_EQ(query(index_file(), "SELECT count(*) FROM index_state"),
            (std::vector<std::string>{"3"}));

  // With the lock free again the next search brings the rows up to date.
  r = run({.args = {"--search", "harbor"}, .env = env, .test_build = true});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Session 1 is still a hit because its file did not change, so its altered rows are not written
  // again.
  EXPECT_EQ(uris(r.out), expected) << r.out;
  EXPECT_EQ(query(index_file(), "SELECT count(*) FROM index_state"),
            (std::vector<std::string>{"4"}));
}

TEST_F(IndexHome, UnwritableCacheFolderWarnsAndStillPrintsTheHits) {
  codex("0195b3c2-0000-7000-8000-000000000001", "Fix the login page", "done");
  // Without write permission on .cache, the program cannot create its own folder inside it.
  std::filesystem::create_directories(home.path() / ".cache");
  ::chmod((home.path() / ".cache").c_str(), 0500);
  // Root is not held back by mode bits, so the program must run unprivileged, and the home is
  // handed over first so that it can read the sessions there.
  hand_over(home.path());
  Outcome r = run({.args = {"--search", "login"},
                   .env = {{"HOME", home.path().string()}},
                   .unprivileged = true});
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("search index is unusable (PermissionError: [Errno 13] Permission denied"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(uris(r.out).size(), 1u);
}

TEST_F(IndexHome, ReindexRebuildsEveryAgent) {
  codex("0195b3c2-0000-7000-8000-000000000001", "Fix the login page", "done");
  // Twenty days old: inside the 30 days asked for by the search below, but outside the window of a
  // plain rebuild.
  codex("0195b3c2-0000-7000-8000-000000000002", "Old work", "done", 60 * 24 * 20);
  kimi("good", "Good one", "hello");
  kimi("bad", "Bad one", std::nullopt);
  ASSERT_EQ(quarlo({"--search", "login", "--days", "30"}).status, 0);
  // Two Codex sessions and "good". The unreadable session gets no state row, which is why a later
  // run tries it again.
  EXPECT_EQ(query(index_file(), "SELECT count(*) FROM index_state"),
            (std::vector<std::string>{"3"}));

  // Run without --days, so the old Codex session is cleared and not indexed again.
  Outcome r = quarlo({"--reindex"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "🔄 Rebuilding search index...\n\n"
            "   ✓ Codex: indexed 1 sessions\n"
            "   ✓ Kimi: indexed 1 sessions\n"
            "\n✅ Index rebuild complete. Total indexed: 2 sessions.\n");
  EXPECT_EQ(r.err,
            "⚠️  Kimi: 1 sessions could not be read and were not indexed; the next run retries "
            "them (e.g. bad)\n");
  // The Codex rows were cleared, also that of the session outside the window.
  EXPECT_EQ(query(index_file(), "SELECT session_id FROM index_state ORDER BY session_id"),
            (std::vector<std::string>{"0195b3c2-0000-7000-8000-000000000001", "good"}));

  // A second rebuild must reach the same counts, with only the language of the report changed.
  r = quarlo({"--reindex", "--lang", "zh"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "🔄 正在重建搜索索引...\n\n"
            "   ✓ Codex: 已索引 1 个会话\n"
            "   ✓ Kimi: 已索引 1 个会话\n"
            "\n✅ 索引重建完成。共索引 2 个会话。\n");
}

TEST_F(IndexHome, ReindexReplacesAnIndexThatCannotBeUsed) {
  codex("0195b3c2-0000-7000-8000-000000000001", "Fix the login page", "done");
  // No database at all; an index cut short; the head of the state table's
  // first page damaged; or the text tables' own records wiped, which only
  // shows once rows are deleted or merged.
  const std::function<void()> damages[] = {
      [&] { write_file(index_file(), std::string(5000, '\x7f')); },
      [&] {
        // An ASSERT inside these lambdas leaves only the lambda; the loop below would go on to the
        // rebuild.
        ASSERT_EQ(quarlo({"--search", "login"}).status, 0);
        // The header at the start survives, so the file still looks like a database but lacks
        // pages it refers to.
        std::filesystem::resize_file(index_file(), std::filesystem::file_size(index_file()) / 2);
      },
      [&] {
        ASSERT_EQ(quarlo({"--search", "login"}).status, 0);
        std::size_t root = 0;
        std::size_t page = 0;
        {
          // The inner scope closes this connection before the file's bytes are read and replaced
          // behind SQLite's back.
          Peer peer(index_file());
          ASSERT_TRUE(peer.ok());
          sqlite3_stmt* stmt = nullptr;
          // rootpage is the number of the first page of the table's tree; together with the page
          // size it gives the place in the file.
          ASSERT_EQ(
              ::sqlite3_prepare_v2(peer.handle(),
                                   "SELECT rootpage, (SELECT page_size FROM pragma_page_size) "
                                   "FROM sqlite_master WHERE name = 'index_state'",
                                   -1, &stmt, nullptr),
              SQLITE_OK);
          ASSERT_EQ(::sqlite3_step(stmt), SQLITE_ROW);
          root = static_cast<std::size_t>(::sqlite3_column_int64(stmt, 0));
          page = static_cast<std::size_t>(::sqlite3_column_int64(stmt, 1));
          ::sqlite3_finalize(stmt);
          // Every page into the file: no copy in the log hides the bytes changed below.
          EXPECT_TRUE(peer.exec("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
        std::string bytes = read_file(index_file());
        // The whole page must lie within the bytes read, or the loop below would write past their
        // end.
        ASSERT_GE(bytes.size(), root * page);
        // Pages count from 1, so with root 5 and pages of 4096 bytes the damage starts at byte
        // 16384. Sixteen bytes cover the page's header, which takes 8 or 12, and XOR with a
        // nonzero value is sure to change each byte.
        for (std::size_t i = 0; i < 16; ++i) bytes[(root - 1) * page + i] ^= 0x5a;
        write_file(index_file(), bytes);
      },
      [&] {
        ASSERT_EQ(quarlo({"--search", "login"}).status, 0);
        // The temporary connection closes at the end of the statement. The blobs keep their
        // lengths, so the database itself stays well formed and only the full-text records inside
        // are ruined.
        Peer(index_file())
            .exec(
                "UPDATE sessions_fts_data SET block = zeroblob(length(block)); UPDATE "
                "sessions_fts_trigram_data SET block = zeroblob(length(block))");
      },
  };
  for (std::size_t i = 0; i < std::size(damages); ++i) {
    SCOPED_TRACE(i);
    // Each case starts without an index or leftover log, so a damage that needs a good index
    // builds a new one by searching.
    std::filesystem::remove_all(index_file().parent_path());
    damages[i]();
    Outcome r = quarlo({"--reindex"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out,
              "🔄 Rebuilding search index...\n\n"
              "   ✓ Codex: indexed 1 sessions\n"
              "\n✅ Index rebuild complete. Total indexed: 1 sessions.\n");
    EXPECT_EQ(r.err, "");
    // The replacement must be as private as an index made by a first search.
    EXPECT_EQ(mode_of(index_file()), 0600);
    // A rebuild that only reported success would fail here, as the new index has to answer without
    // a warning.
    expect_indexed_hits("login", 1);
  }
}

// A cache folder that is a link leading nowhere: the warning names it.
TEST_F(IndexHome, ADanglingLinkAtTheCacheFolderIsNamedInTheWarning) {
  codex("0195b3c2-0000-7000-8000-000000000001", "Fix the login page", "done");
  const auto folder = index_file().parent_path();
  // Creates only .cache, leaving the program's own folder name free for the link.
  std::filesystem::create_directories(folder.parent_path());
  std::filesystem::create_symlink(home.path() / "gone", folder);
  Outcome r = quarlo({"--search", "login"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(
      r.err,
      "⚠️  The Codex search index is unusable (FileNotFoundError: [Errno 2] No such file or "
      "directory: '" +
          folder.string() +
          "'); falling back to a file scan. Run `quarlo --reindex` to rebuild it.\n");
  EXPECT_EQ(uris(r.out),
            (std::vector<std::string>{"codex://0195b3c2-0000-7000-8000-000000000001"}));
  // The program must not create the missing target by writing through the link.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "gone"));
}

TEST_F(IndexHome, LinkAtTheIndexPathIsRefusedAndItsTargetLeftAlone) {
  codex("0195b3c2-0000-7000-8000-000000000001", "Fix the login page", "done");
  // Another application's database, which the index must never become.
  const auto other = home.path() / "other.db";
  sqlite3* db = nullptr;
  ASSERT_EQ(::sqlite3_open(other.c_str(), &db), SQLITE_OK);
  // The table has the same name as the index's own state table, so that name alone must not make
  // the file pass for the index.
  ASSERT_EQ(::sqlite3_exec(db, "CREATE TABLE index_state (x)", nullptr, nullptr, nullptr),
            SQLITE_OK);
  ::sqlite3_close(db);
  ::chmod(other.c_str(), 0644);
  // Taken after the connection is closed, so the file is complete and any later difference comes
  // from the program.
  const std::string before = read_file(other);
  std::filesystem::create_directories(index_file().parent_path());
  std::filesystem::create_symlink(other, index_file());

  // Error 40 is what Linux gives when a file is opened with links forbidden and the last part of
  // the path is one.
  const std::string refused =
      "⚠️  The Codex search index is unusable (OSError: [Errno 40] Too many levels of symbolic "
      "links: '" +
      index_file().string() +
      "'); falling back to a file scan. Run `quarlo --reindex` to rebuild it.\n";
  Outcome r = quarlo({"--search", "login"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.err, refused);
  EXPECT_EQ(uris(r.out),
            (std::vector<std::string>{"codex://0195b3c2-0000-7000-8000-000000000001"}));
  // A rebuild replaces the link itself, never what it points to.
  r = quarlo({"--reindex"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  // is_symlink looks at the path itself, so this shows that the link is gone and not merely that
  // its target is usable.
  EXPECT_FALSE(std::filesystem::is_symlink(index_file()));
  EXPECT_EQ(read_file(other), before);
  // The index is given mode 0600; had that been applied through the link, this file would no
  // longer have 0644.
  EXPECT_EQ(mode_of(other), 0644);
  EXPECT_EQ(query(other, "SELECT name FROM sqlite_master"),
            (std::vector<std::string>{"index_state"}));
}

TEST_F(IndexHome, SearchesRacingAReindexGiveEveryHit) {
  // Enough sessions that the rebuild clears and refills the rows over several
  // transactions while the searches refresh and query.
  constexpr int kSessions = 240;
  std::vector<std::string> expected;
  for (int i = 0; i < kSessions; ++i) {
    char id[40];
    // The id is 36 characters and a terminator, which fits the 40 bytes. Zero padding keeps ids of
    // equal length and in number order.
    std::snprintf(id, sizeof id, "0195b3c2-0000-7000-8000-%012d", i);
    codex(id, "Task " + std::to_string(i), "the parser of part " + std::to_string(i));
    expected.push_back(std::string("codex://") + id);
  }
  std::ranges::sort(expected);
  // Builds the complete index first, so every later search has all hits to lose.
  ASSERT_EQ(uris(quarlo({"--search", "parser"}).out), expected);
  // The interleaving differs from run to run, so the race is repeated to meet more of its orders.
  for (int trial = 0; trial < 12; ++trial) {
    SCOPED_TRACE(trial);
    auto rebuild = std::async(std::launch::async, [&] { return quarlo({"--reindex"}); });
    auto first = std::async(std::launch::async, [&] { return quarlo({"--search", "parser"}); });
    // A term too short for the trigram table: matched over the stored texts.
    Outcome second = quarlo({"--search", "rt"});
    // Both searches end before anything is checked. Each must give the full list whether it saw
    // the rows before, during or after the rebuild.
    Outcome found = first.get();
    EXPECT_EQ(rebuild.get().status, 0);
    for (const Outcome* search : {&found, &second}) {
      ASSERT_EQ(search->status, 0);
      // Notices about updating are allowed during the race, but a warning would mean that the
      // search gave up on the index.
      EXPECT_EQ(search->err.find("⚠️"), std::string::npos) << search->err;
      auto found_uris = uris(search->out);
      // Compared as a bool so that a failure prints two counts and not two lists of 240 addresses.
      EXPECT_TRUE(found_uris == expected) << found_uris.size() << " of " << kSessions << " hits";
    }
  }
}

}  // namespace
}  // namespace quarlo::e2e
