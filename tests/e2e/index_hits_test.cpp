// Hits the search index must not lose, and damaged index files it must not
// trust, in the built program: every search answered from the index prints
// what reading the sessions prints, or warns and reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "core/text/utf8.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/e2e/index_output.hpp"
#include "tests/support/session_files.hpp"

namespace quarlo::e2e {
namespace {

using namespace std::string_literals;

void exec(const std::filesystem::path& file, const std::string& sql) {
  query::index::testing::Peer(file).exec(sql);
}

const std::string kUnusable =
    "⚠️  The Codex search index is unusable (DatabaseError: database disk image is malformed); "
    "falling back to a file scan. Run `quarlo --reindex` to rebuild it.\n";

class IndexHits : public ::testing::Test {
 protected:
  // A Codex session of one user request and one answer, an hour old.
  void codex(const std::string& id, const std::string& user, const std::string& answer) {
    testing::CodexRollout(id, std::time(nullptr) - 3600)
        .meta("/work/app", {{"originator", "codex_cli_rs"}, {"cli_version", "0.38.0"}})
        .message("user", user)
        .message("assistant", answer)
        .write_under(home.path());
  }
  Outcome quarlo(std::vector<std::string> args,
                 std::map<std::string, std::optional<std::string>> env = {}) const {
    env.emplace("HOME", home.path().string());
    return run({.args = std::move(args), .env = std::move(env)});
  }
  std::filesystem::path index_file() const { return home.path() / ".cache/quarlo/search-index.db"; }
  // The same search answered by reading the sessions: the index is refused
  // inside the Codex folder, so the filter warns and reads.
  Outcome reading(const std::string& keyword) const {
    Outcome r = quarlo({"--search", keyword},
                       {{"XDG_CACHE_HOME", (home.path() / ".codex/cache").string()}});
    EXPECT_NE(r.err.find("search index is unusable"), std::string::npos) << r.err;
    return r;
  }
  // Searches for `keyword` twice, building the index and then answering
  // from it, and expects the hits of reading the sessions both times,
  // `count` of them, without a warning.
  void expect_reading_hits(const std::string& keyword, std::size_t count) const {
    SCOPED_TRACE(keyword);
    const Outcome read = reading(keyword);
    ASSERT_EQ(read.status, 0);
    EXPECT_EQ(uris(read.out).size(), count);
    for (int pass = 0; pass < 2; ++pass) {
      Outcome indexed = quarlo({"--search", keyword});
      ASSERT_EQ(indexed.status, 0);
      EXPECT_EQ(indexed.err, "");
      EXPECT_EQ(uris(indexed.out), uris(read.out));
    }
  }

  TempDir home;
};

TEST_F(IndexHits, WordsAfterANulAreFound) {
  codex("0195b3c2-0000-7000-8000-000000000001", "a NUL \0 then the parser"s,
        "more words \0\0 after: tokenizer and yak"s);
  codex("0195b3c2-0000-7000-8000-000000000002", "the \uFDD0 noncharacter, parser",
        "\uFDD0\uFDD1 yak");
  codex("0195b3c2-0000-7000-8000-000000000003", "nothing of that", "done");
  expect_reading_hits("parser", 2);
  expect_reading_hits("tokenizer", 1);
  expect_reading_hits("yak", 2);
  expect_reading_hits("\uFDD0\uFDD1 yak", 1);
}

TEST_F(IndexHits, LettersTheTokenizerFoldsOtherwiseAreFound) {
  // U+1C80 is a form of the Cyrillic в, U+1C9B... the Georgian capitals of
  // მარტი: the matcher takes them for the small letters, SQLite's trigram
  // tokenizer does not.
  codex("0195b3c2-0000-7000-8000-000000000001", "\u1C80\u043E\u0434\u0430 please", "done");
  codex("0195b3c2-0000-7000-8000-000000000002", "\u1C9B\u1C90\u1CA0\u1CA2\u1C98 please", "done");
  codex("0195b3c2-0000-7000-8000-000000000003", "\u13A0\u13A1\u13A2 please", "done");
  expect_reading_hits("\u0432\u043E\u0434\u0430", 1);
  expect_reading_hits("\u10DB\u10D0\u10E0\u10E2\u10D8", 1);
  expect_reading_hits("\uAB70\uAB71\uAB72", 1);
}

TEST_F(IndexHits, AnIndexOfTextsKeptAsTheyAreIsBuiltAgain) {
  // The file an index of the same schema held before texts were escaped:
  // its texts as they are, where the trigram tokenizer stops at a NUL, and
  // no mark.
  codex("0195b3c2-0000-7000-8000-000000000001", "a NUL \0 then the parser"s,
        "more words \0\0 after: tokenizer and yak"s);
  codex("0195b3c2-0000-7000-8000-000000000002", "nothing of that", "a tokenizer alone");
  const Outcome first = quarlo({"--search", "tokenizer"});
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(uris(first.out).size(), 2u);
  exec(index_file(),
       "UPDATE sessions_fts_trigram SET title = replace(title, char(64976, 64977), char(0)), "
       "content = replace(content, char(64976, 64977), char(0)); PRAGMA application_id = 0; "
       "PRAGMA wal_checkpoint(TRUNCATE)");
  ASSERT_EQ(query(index_file(),
                  "SELECT count(*) FROM sessions_fts_trigram('tokenizer') UNION ALL SELECT "
                  "count(*) FROM sessions_fts_trigram WHERE instr(content, char(0)) > 0"),
            (std::vector<std::string>{"1", "1"}));
  // Its first use builds it anew, as the first search built it.
  const Outcome again = quarlo({"--search", "tokenizer"});
  ASSERT_EQ(again.status, 0);
  EXPECT_EQ(again.err, first.err);
  EXPECT_EQ(again.out, first.out);
  EXPECT_EQ(uris(again.out), uris(reading("tokenizer").out));
  EXPECT_NE(query(index_file(), "PRAGMA application_id"), (std::vector<std::string>{"0"}));
  expect_reading_hits("yak", 1);
}

TEST_F(IndexHits, TrigramHitsShowWholeCharactersAndRankByScore) {
  // Letters the trigram tokenizer folds to shorter ones, and Cyrillic
  // letters beside their Latin spelling, with one text holding в as U+1C80.
  codex("0195b3c2-0000-7000-8000-000000000001", "the plu\u017F sign", "done");
  codex("0195b3c2-0000-7000-8000-000000000002", "sea \u212Aelp, one \u2126hm, GRO\u1E9EE", "done");
  codex("0195b3c2-0000-7000-8000-000000000003",
        "\u0432\u043E\u0434\u0430 \u0438 \u0432\u043E\u0434\u0430", "done");
  codex("0195b3c2-0000-7000-8000-000000000004", "voda i voda", "done");
  codex("0195b3c2-0000-7000-8000-000000000005", "\u1C80\u043E\u0434\u0430 please", "done");
  for (const std::string& keyword :
       {"plus"s, "kelp"s, "\u03C9hm"s, "gro\u00DFe"s, "\u0432\u043E\u0434\u0430"s}) {
    SCOPED_TRACE(keyword);
    expect_reading_hits(keyword, keyword == "\u0432\u043E\u0434\u0430" ? 2 : 1);
    const Outcome r = quarlo({"--search", keyword});
    EXPECT_EQ(r.out.find("\xEF\xBF\xBD"), std::string::npos) << r.out;
    const std::regex snippet("   Snippet: ([^\n]*)\n");
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), snippet);
         it != std::sregex_iterator(); ++it) {
      EXPECT_NE((*it)[1].str().find("**"), std::string::npos) << (*it)[1];
    }
  }
  // The rank of the Cyrillic text is the Latin one's: bm25, not the 1 or 0
  // of a match over stored texts.
  auto rank_of = [](const std::string& out, const std::string& title) {
    const std::size_t at = out.find(". " + title + " (");
    const std::size_t rank = out.find("   Rank: ", at);
    return at == std::string::npos || rank == std::string::npos
               ? std::string()
               : out.substr(rank, out.find('\n', rank) - rank);
  };
  const std::string cyrillic = quarlo({"--search", "\u0432\u043E\u0434\u0430"}).out;
  const std::string latin = quarlo({"--search", "voda"}).out;
  const std::string rank = rank_of(latin, "voda i voda");
  EXPECT_EQ(rank_of(cyrillic, "\u0432\u043E\u0434\u0430 \u0438 \u0432\u043E\u0434\u0430"), rank);
  EXPECT_NE(rank, "   Rank: 0");
  EXPECT_NE(rank, "   Rank: 1");
}

TEST_F(IndexHits, TermsOfThousandsOfCharactersFindWhatReadingFinds) {
  std::string long_s;
  for (int i = 0; i < 2000; ++i) long_s += "\u017F";
  std::string ideographs;
  for (char32_t c = 0x4E00; c < 0x4E00 + 5000; ++c) text::utf8::append(ideographs, c);
  codex("0195b3c2-0000-7000-8000-000000000001", "long", "a " + long_s + " b " + ideographs);
  // The first characters of each, not the whole.
  codex("0195b3c2-0000-7000-8000-000000000002", "head",
        long_s.substr(0, 2 * 300) + " " + ideographs.substr(0, 3 * 300));
  expect_reading_hits(long_s, 1);
  expect_reading_hits(ideographs, 1);
  expect_reading_hits(ideographs.substr(0, 3 * 200), 2);
}

TEST_F(IndexHits, AnIdInTwoProjectFoldersIsSearchedInBoth) {
  // One Claude Code session id in two project folders, each file with a
  // word of its own; a Codex session keeps the index out of the way when
  // the reading route is asked for.
  codex("0195b3c2-0000-7000-8000-000000000001", "unrelated", "done");
  const std::time_t t = std::time(nullptr) - 600;
  testing::ClaudeSession("7f3c0a52-1111-4222-8333-944455556666", t, "/work/a")
      .message("user", "alpha words")
      .message("assistant", "done")
      .write_in(home.path() / ".claude/projects/-work-a");
  testing::ClaudeSession("7f3c0a52-1111-4222-8333-944455556666", t - 60, "/work/b")
      .message("user", "zulu words")
      .message("assistant", "done")
      .write_in(home.path() / ".claude/projects/-work-b");
  expect_reading_hits("alpha", 1);
  expect_reading_hits("zulu", 1);
  expect_reading_hits("words", 2);
}

class DamagedIndex : public IndexHits {
 protected:
  // 35 sessions holding "parser", indexed by a first search.
  void SetUp() override {
    for (int i = 10; i < 45; ++i) {
      codex("0195b3c2-0000-7000-8000-0000000000" + std::to_string(i),
            "the parser, part " + std::to_string(i),
            "checked the parser output " + std::string(400, 'x'));
    }
    Outcome first = quarlo({"--search", "parser"});
    ASSERT_EQ(first.status, 0);
    ASSERT_EQ(uris(first.out).size(), 35u);
    const auto log = index_file().string() + "-wal";
    ASSERT_EQ(std::filesystem::exists(log) ? std::filesystem::file_size(log) : 0u, 0u);
  }
  // Every search warns that the index is damaged and prints all 35 hits, as
  // reading the sessions prints them.
  void expect_warned_and_whole() const {
    for (const char* keyword : {"parser", "part", "rt"}) {
      SCOPED_TRACE(keyword);
      Outcome r = quarlo({"--search", keyword});
      ASSERT_EQ(r.status, 0);
      EXPECT_EQ(r.err, kUnusable);
      EXPECT_EQ(uris(r.out).size(), 35u);
      EXPECT_TRUE(r.out == reading(keyword).out);
    }
  }
};

TEST_F(DamagedIndex, AFileThatLostItsEndIsNotTrusted) {
  // SQLite reads a lost part of the last page as zeros and passes its own
  // quick check; the text tables then answer short.
  const auto kept = index_file().string() + ".kept";
  std::filesystem::copy_file(index_file(), kept);
  struct Case {
    const char* what;
    std::uintmax_t lost;
    bool log_with_pages;
  };
  for (const Case& c : {Case{"a byte", 1, false}, Case{"a page", 16384, false},
                        Case{"a byte, the log holding pages", 1, true}}) {
    SCOPED_TRACE(c.what);
    for (const char* companion : {"-wal", "-shm"}) {
      std::filesystem::remove(index_file().string() + companion);
    }
    std::filesystem::copy_file(kept, index_file(),
                               std::filesystem::copy_options::overwrite_existing);
    if (c.log_with_pages) {
      // A search that changes nothing leaves its writes in the log.
      ASSERT_EQ(quarlo({"--search", "parser"}).err, "");
      ASSERT_GT(std::filesystem::file_size(index_file().string() + "-wal"), 0u);
    }
    std::filesystem::resize_file(index_file(), std::filesystem::file_size(index_file()) - c.lost);
    expect_warned_and_whole();
    // What the warning advises mends it.
    ASSERT_EQ(quarlo({"--reindex"}).status, 0);
    Outcome r = quarlo({"--search", "parser"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(uris(r.out).size(), 35u);
  }
}

TEST_F(DamagedIndex, ASessionFoundTwiceIsNotTrusted) {
  // The state table lost its unique index and holds one session twice.
  exec(index_file(),
       "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, 'UNIQUE (agent, "
       "session_id)', 'CHECK (1)') WHERE name = 'index_state'; DELETE FROM sqlite_master WHERE "
       "name = 'sqlite_autoindex_index_state_1'");
  exec(index_file(),
       "INSERT INTO index_state (agent, session_id, source_path, updated_signature, indexed_at, "
       "last_seen_at, session_updated_at, session_created_at) SELECT agent, session_id, "
       "source_path, updated_signature, indexed_at, last_seen_at, session_updated_at, "
       "session_created_at FROM index_state WHERE fts_rowid = 1; "
       "INSERT INTO sessions_fts (rowid, agent_name, session_id, title, content) SELECT "
       "(SELECT max(fts_rowid) FROM index_state), agent_name, session_id, title, content FROM "
       "sessions_fts WHERE rowid = 1; "
       "INSERT INTO sessions_fts_trigram (rowid, agent_name, session_id, title, content) SELECT "
       "(SELECT max(fts_rowid) FROM index_state), agent_name, session_id, title, content FROM "
       "sessions_fts_trigram WHERE rowid = 1; PRAGMA wal_checkpoint(TRUNCATE)");
  expect_warned_and_whole();
}

}  // namespace
}  // namespace quarlo::e2e
