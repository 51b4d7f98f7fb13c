// The search index as `--reindex` leaves it: like a build from empty, in
// place only once complete (stopped builds and racing searches), replacing
// files and links it cannot use; and the index's files as searches leave
// them (helper connections, the write-ahead log).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/query/index/database.hpp"
#include "tests/e2e/harness.hpp"
#include "tests/e2e/index_output.hpp"
#include "tests/support/session_files.hpp"
#include "tests/support/spawn.hpp"
#include "tests/support/special_files.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

const std::vector<std::string> kMerging = {"4", "4"};
constexpr const char* kMergingSql =
    "SELECT v FROM sessions_fts_config WHERE k = 'automerge' UNION ALL SELECT v FROM "
    "sessions_fts_trigram_config WHERE k = 'automerge'";

class RebuildHome : public ::testing::Test {
 protected:
  // `count` Codex sessions of about `bytes` bytes each, an hour old; every
  // session holds "lantern", every tenth also "quokka".
  void sessions(int count, std::size_t bytes = 2000) {
    for (int n = 0; n < count; ++n) {
      std::string text = "lantern " + std::to_string(n);
      if (n % 10 == 0) text += " quokka";
      for (unsigned seed = static_cast<unsigned>(n) * 7919u + 1; text.size() < bytes;) {
        seed = seed * 1103515245u + 12345u;
        text += " w" + std::to_string((seed >> 8) % 5000);
      }
      codex(n, "Task " + std::to_string(n), text);
    }
  }
  void codex(int n, const std::string& user, const std::string& answer, int minutes = 60) {
    char id[40];
    std::snprintf(id, sizeof id, "0195b3c2-0000-7000-8000-%012d", n);
    testing::CodexRollout(id, std::time(nullptr) - minutes * 60)
        .meta("/work/app", {{"originator", "codex_cli_rs"}, {"cli_version", "0.38.0"}})
        .message("user", user)
        .message("assistant", answer)
        .write_under(home.path());
  }
  Outcome quarlo(std::vector<std::string> args) const {
    return run({.args = std::move(args), .env = {{"HOME", home.path().string()}}});
  }
  // Starts quarlo without waiting for it; its output is dropped.
  pid_t start(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{QUARLO_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const pid_t pid = testing::spawn(
        argv, {"HOME=" + home.path().string(), "PATH=/usr/bin:/bin", "TZ=UTC", "LANG=C.UTF-8"});
    EXPECT_NE(pid, -1);
    return pid;
  }
  fs::path folder() const { return home.path() / ".cache/quarlo"; }
  fs::path index_file() const { return folder() / "search-index.db"; }
  // The first search, which builds the index (and says so for 10 sessions
  // or more); expects `count` hits.
  void first_search(const std::string& word, std::size_t count) const {
    Outcome r = quarlo({"--search", word});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("⚠️"), std::string::npos) << r.err;
    EXPECT_EQ(uris(r.out).size(), count);
  }
  // Searches for `word` and expects the index to answer, without a warning,
  // with `count` hits.
  void expect_clean_search(const std::string& word, std::size_t count) const {
    Outcome r = quarlo({"--search", word});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(uris(r.out).size(), count);
  }

  TempDir home;
};

TEST_F(RebuildHome, ReindexLeavesTheIndexOfABuildFromEmpty) {
  sessions(60, 6000);
  first_search("quokka", 6);
  const auto first_size = fs::file_size(index_file());
  EXPECT_EQ(query(index_file(), kMergingSql), kMerging);
  for (int round = 0; round < 2; ++round) {
    Outcome r = quarlo({"--reindex"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "🔄 Rebuilding search index...\n\n   ✓ Codex: indexed 60 sessions\n\n✅ Index "
              "rebuild complete. Total indexed: 60 sessions.\n");
    EXPECT_EQ(names_in(folder()), (std::set<std::string>{"search-index.db"}));
    EXPECT_LE(fs::file_size(index_file()), first_size + first_size / 20);
    EXPECT_EQ(query(index_file(), kMergingSql), kMerging);
    EXPECT_EQ(query(index_file(), "PRAGMA journal_mode"), (std::vector<std::string>{"wal"}));
    EXPECT_EQ(query(index_file(), "PRAGMA quick_check"), (std::vector<std::string>{"ok"}));
    EXPECT_EQ(query(index_file(), "SELECT count(*) FROM sessions_fts_trigram"),
              (std::vector<std::string>{"60"}));
    expect_clean_search("quokka", 6);
    expect_clean_search("lantern", 60);
  }
}

// Agents without a session in the window keep their rows, as a refresh
// would keep them; the rebuilt agents keep none of their older rows.
TEST_F(RebuildHome, ReindexKeepsTheRowsOfAgentsWithoutListedSessions) {
  codex(1, "Fix the login page", "done", 3 * 24 * 60);
  testing::KimiSession recent("11111111-1111-4111-8111-111111111111", "Login today",
                              std::time(nullptr) - 600);
  recent.message("user", "login flow").write_in(recent.folder(home.path()));
  testing::KimiSession older("22222222-2222-4222-8222-222222222222", "Login before",
                             std::time(nullptr) - 3 * 86400);
  older.message("user", "login flow").write_in(older.folder(home.path()));
  Outcome r = quarlo({"--search", "login", "--days", "30"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(uris(r.out).size(), 3u);

  r = quarlo({"--reindex", "--days", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "🔄 Rebuilding search index...\n\n   ✓ Kimi: indexed 1 sessions\n\n✅ Index rebuild "
            "complete. Total indexed: 1 sessions.\n");
  EXPECT_EQ(query(index_file(), "SELECT agent || ':' || session_id FROM index_state ORDER BY 1"),
            (std::vector<std::string>{"codex:0195b3c2-0000-7000-8000-000000000001",
                                      "kimi:11111111-1111-4111-8111-111111111111"}));
  EXPECT_EQ(query(index_file(), "SELECT count(*) FROM sessions_fts"),
            (std::vector<std::string>{"2"}));
  r = quarlo({"--search", "login", "--days", "30"});
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(uris(r.out).size(), 3u);
}

// A rebuild stopped at any point (by a kill or Ctrl-C) leaves the index in
// place as it was, and the next search deletes what the rebuild left.
TEST_F(RebuildHome, AStoppedRebuildLeavesTheIndexInUse) {
  sessions(150, 20000);
  first_search("quokka", 15);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(quarlo({"--reindex"}).status, 0);
  const auto whole = std::chrono::steady_clock::now() - started;

  int round = 0;
  for (int signal : {SIGKILL, SIGINT}) {
    for (int tenths : {0, 1, 3, 5, 7, 9}) {
      SCOPED_TRACE("signal " + std::to_string(signal) + " after " + std::to_string(tenths) +
                   "/10 of a rebuild");
      pid_t pid = start({"--reindex"});
      std::this_thread::sleep_for(whole * tenths / 10);
      ::kill(pid, signal);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      expect_clean_search("quokka", 15);
      EXPECT_EQ(query(index_file(), kMergingSql), kMerging);
      std::set<std::string> left = names_in(folder());
      for (const auto& name : left) {
        EXPECT_TRUE(name.starts_with("search-index.db") && name.find(".build") == std::string::npos)
            << name;
      }
      ++round;
    }
  }
  EXPECT_EQ(round, 12);
  expect_clean_search("lantern", 150);
}

// Searches started while a rebuild runs use the index in place: they neither
// wait for the rebuild nor miss a hit.
TEST_F(RebuildHome, SearchesRacingARebuildFindEveryHit) {
  sessions(150, 20000);
  first_search("quokka", 15);
  int searched = 0;
  for (int rebuild = 0; rebuild < 3; ++rebuild) {
    pid_t pid = start({"--reindex"});
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      Outcome r = quarlo({"--search", "quokka"});
      ASSERT_EQ(r.status, 0);
      EXPECT_EQ(r.err.find("locked"), std::string::npos) << r.err;
      EXPECT_EQ(uris(r.out).size(), 15u) << r.err;
      ++searched;
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_GT(searched, 0);
  expect_clean_search("lantern", 150);
}

// An index file of another account, in a folder the user may write, is
// replaced rather than written.
TEST_F(RebuildHome, ReindexReplacesAnIndexItCannotWrite) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to leave a file of another account";
  sessions(3);
  ASSERT_EQ(quarlo({"--search", "quokka"}).status, 0);
  fs::remove(index_file().string() + "-wal");
  fs::remove(index_file().string() + "-shm");
  hand_over(home.path());
  ASSERT_EQ(::chown(index_file().c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(index_file().c_str(), 0644), 0);
  Outcome r =
      run({.args = {"--reindex"}, .env = {{"HOME", home.path().string()}}, .unprivileged = true});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Total indexed: 3 sessions."), std::string::npos) << r.out;
  struct stat st {};
  ASSERT_EQ(::stat(index_file().c_str(), &st), 0);
  EXPECT_NE(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  r = run({.args = {"--search", "lantern"},
           .env = {{"HOME", home.path().string()}},
           .unprivileged = true});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(uris(r.out).size(), 3u);
}

// A symbolic link at the index path or at one of SQLite's names beside it is
// refused by searches and replaced by a rebuild: the link itself, never
// what it points to.
TEST_F(RebuildHome, ReindexReplacesLinksNotTheirTargets) {
  sessions(3);
  const fs::path elsewhere = home.path() / "elsewhere";
  fs::create_directories(elsewhere);
  struct Case {
    const char* suffix;  // where the link is, after the index's name
    bool dangling;
  };
  const Case cases[] = {{"", false},     {"", true},          {"-wal", false},
                        {"-shm", false}, {"-journal", false}, {"-wal", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("link at search-index.db") + c.suffix +
                 (c.dangling ? " (dangling)" : ""));
    fs::remove_all(folder());
    if (*c.suffix != '\0') {
      ASSERT_EQ(quarlo({"--search", "quokka"}).status, 0);
    }
    fs::create_directories(folder());
    const fs::path target = elsewhere / "target";
    fs::remove(target);
    if (!c.dangling) write_file(target, "not an index");
    const fs::path link = index_file().string() + c.suffix;
    fs::remove(link);
    fs::create_symlink(target, link);

    Outcome r = quarlo({"--search", "quokka"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("search index is unusable"), std::string::npos) << r.err;
    EXPECT_EQ(uris(r.out).size(), 1u);

    r = quarlo({"--reindex"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Total indexed: 3 sessions."), std::string::npos) << r.out;
    EXPECT_FALSE(is_link(link));
    EXPECT_FALSE(is_link(index_file()));
    if (c.dangling) {
      EXPECT_FALSE(fs::exists(target));
    } else {
      EXPECT_EQ(read_file(target), "not an index");
    }
    EXPECT_EQ(names_in(elsewhere).size(), c.dangling ? 0u : 1u);
    expect_clean_search("quokka", 1);
  }
}

// While searches run, a symbolic link to another database keeps being put
// at the index path and taken away again: no connection of a search opens
// that database, nothing is made beside it, and every search still prints
// every hit.
TEST_F(RebuildHome, EveryConnectionOpensOnlyTheCheckedFile) {
  sessions(80, 6000);
  first_search("lantern", 80);
  const fs::path elsewhere = home.path() / "elsewhere";
  fs::create_directories(elsewhere);
  const fs::path other = elsewhere / "other.db";
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(::sqlite3_open(other.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(::sqlite3_exec(db, "CREATE TABLE t (v); INSERT INTO t VALUES (1);", nullptr, nullptr,
                             nullptr),
              SQLITE_OK);
    ::sqlite3_close(db);
  }
  const std::string before = read_file(other);

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const fs::path saved = folder() / "saved";
    const fs::path link = folder() / "link";
    while (!stop) {
      if (::link(index_file().c_str(), saved.c_str()) != 0) break;
      ::unlink(link.c_str());
      if (::symlink(other.c_str(), link.c_str()) != 0) break;
      ::rename(link.c_str(), index_file().c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      ::rename(saved.c_str(), index_file().c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  for (int i = 0; i < 20; ++i) {
    Outcome r = quarlo({"--search", "lantern"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(uris(r.out).size(), 80u) << r.err;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(names_in(elsewhere), (std::set<std::string>{"other.db"}));
  EXPECT_EQ(read_file(other), before);
  EXPECT_FALSE(is_link(index_file()));
  expect_clean_search("lantern", 80);
}

// The identity of the file at `path` itself: device and inode, or 0 0.
std::pair<dev_t, ino_t> identity(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {0, 0};
  return {st.st_dev, st.st_ino};
}

// A connection of another process that keeps the index open and writes to
// it, as a long search does; opened as the program opens the index, so that
// closing it removes no file by name.
class Holder {
 public:
  explicit Holder(const fs::path& file) : db_(query::index::Database::open(file, 5000)) {
    EXPECT_TRUE(db_) << db_.error()->text();
    write();
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  // Rewrites every state row (same values) and folds the log into the file.
  void write() {
    if (!db_) return;
    Status done = db_->exec(
        "UPDATE index_state SET last_seen_at = last_seen_at; PRAGMA wal_checkpoint(PASSIVE); "
        "UPDATE index_state SET indexed_at = indexed_at");
    EXPECT_TRUE(done) << done.error()->text();
  }

 private:
  Result<query::index::Database> db_;
};

// A rebuild whose rename fails or that dies just before or after it, while
// another connection holds the index open and writes, leaves a whole index:
// the old one with its own log until the rename, else the new one without
// the old one's. A signal that ends it leaves no file of the build. A step
// after the rename that fails is told as what it is: the index was rebuilt,
// and what could not be tidied after the old one.
TEST_F(RebuildHome, AReplacementCutShortLeavesAWholeIndex) {
  sessions(40, 4000);
  struct Case {
    const char* step;  // QUARLO_REPLACE_STEP
    bool renamed;      // the new file took the index's name
    int status;        // of the rebuild
    std::string err;   // how standard error ends, when it ends itself
  };
  const std::string untidy = "⚠️  The search index was rebuilt and is in use, but ";
  const std::string failed = "[Errno 5] Input/output error: '";
  const Case cases[] = {
      {"fail-rename", false, 1, ""},
      {"kill-rename", false, 128 + SIGKILL, ""},
      {"term-rename", false, 128 + SIGTERM, ""},
      {"fail-cleanup", true, 1,
       untidy + "a file the replaced index left beside it could not be removed: " + failed +
           index_file().string() + "-wal'. The next search tries again.\n"},
      {"kill-cleanup", true, 128 + SIGKILL, ""},
      {"fail-sync", true, 1,
       untidy + "its folder could not be synced to the disk: " + failed + folder().string() +
           "'.\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    fs::remove_all(folder());
    first_search("quokka", 4);
    const fs::path log = index_file().string() + "-wal";
    const auto old_index = identity(index_file());
    Holder holder(index_file());
    const auto old_log = identity(log);
    ASSERT_NE(old_log.second, 0u);

    Outcome r = run({.args = {"--reindex"},
                     .env = {{"HOME", home.path().string()}, {"QUARLO_REPLACE_STEP", c.step}},
                     .test_build = true});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 1) {
      EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
      EXPECT_EQ(r.out.ends_with("Total indexed: 40 sessions.\n"), c.renamed) << r.out;
      EXPECT_EQ((r.out + r.err).find("unexpected error") == std::string::npos, c.renamed)
          << r.out << r.err;
    }
    EXPECT_EQ(identity(index_file()) != old_index, c.renamed);
    if (!c.renamed) {
      EXPECT_EQ(identity(log), old_log);
    }
    if (c.status == 128 + SIGTERM) {
      EXPECT_EQ(names_in(folder()), (std::set<std::string>{"search-index.db", "search-index.db-shm",
                                                           "search-index.db-wal"}));
    }

    holder.write();
    expect_clean_search("quokka", 4);
    holder.write();
    expect_clean_search("lantern", 40);
    if (c.renamed) {
      EXPECT_NE(identity(log), old_log);
    }
    EXPECT_EQ(query(index_file(), "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
    for (const auto& name : names_in(folder())) {
      EXPECT_TRUE(name == "search-index.db" || name == "search-index.db-wal" ||
                  name == "search-index.db-shm")
          << name;
    }
  }
}

// A first search whose build took the index's place but could not tidy up
// after the empty index it replaced says what was left undone, and answers
// from the new index: it is in place and used, so nothing calls it unusable
// or asks for a rebuild. The next search finds nothing left to finish.
TEST_F(RebuildHome, AFirstSearchThatCouldNotTidyUpUsesItsNewIndex) {
  sessions(12, 1000);
  const std::string failed = "[Errno 5] Input/output error: '";
  struct Case {
    const char* step;  // QUARLO_REPLACE_STEP
    const char* lang;
    std::string err;  // how standard error ends
  };
  const Case cases[] = {
      {"fail-cleanup", "en",
       "⚠️  The search index was built and is in use, but a file the replaced index left "
       "beside "
       "it could not be removed: " +
           failed + index_file().string() + "-wal'. The next search tries again.\n"},
      {"fail-sync", "en",
       "⚠️  The search index was built and is in use, but its folder could not be synced to "
       "the "
       "disk: " +
           failed + folder().string() + "'.\n"},
      {"fail-cleanup", "zh",
       "警告: 搜索索引已建立并已启用，但被替换的旧索引留在旁边的文件无法删除：" + failed +
           index_file().string() + "-wal'。下次搜索时会再次尝试。\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.lang);
    fs::remove_all(folder());
    Outcome r = run({.args = {"--search", "quokka", "--lang", c.lang},
                     .env = {{"HOME", home.path().string()}, {"QUARLO_REPLACE_STEP", c.step}},
                     .test_build = true});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.err.ends_with(c.err)) << r.err;
    EXPECT_EQ(r.err.find("--reindex"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("unusable"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("不可用"), std::string::npos) << r.err;
    EXPECT_EQ(uris(r.out).size(), 2u);
    // The rows came from the build, which the search used.
    EXPECT_EQ(query(index_file(), "SELECT count(*) FROM index_state"),
              (std::vector<std::string>{"12"}));
    expect_clean_search("quokka", 2);
    EXPECT_FALSE(fs::exists(index_file().string() + ".replacing"));
  }
}

// Two loops of back-to-back rebuilds while searches loop: a search whose
// file was replaced searches the file now in place, and a rebuild copies
// from the file it checked, so no search calls the index unusable or misses
// a hit, and the index stays whole.
TEST_F(RebuildHome, SearchesRacingBackToBackRebuildsStayClean) {
  sessions(60, 3000);
  first_search("quokka", 6);
  std::atomic<bool> stop{false};
  std::atomic<int> rebuilds{0};
  std::atomic<int> failed{0};
  auto rebuild_loop = [&] {
    while (!stop) {
      Outcome r = quarlo({"--reindex"});
      // Its progress line goes to standard error; nothing else may.
      if (r.status != 0 || r.err.find("⚠️") != std::string::npos) {
        if (failed++ == 0) ADD_FAILURE() << r.status << " " << r.out << r.err;
      }
      ++rebuilds;
    }
  };
  std::thread first(rebuild_loop);
  std::thread second(rebuild_loop);
  int searched = 0;
  while (searched < 40 || rebuilds < 6) {
    Outcome r = quarlo({"--search", "quokka"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(uris(r.out).size(), 6u) << r.err;
    ++searched;
  }
  stop = true;
  first.join();
  second.join();
  EXPECT_EQ(failed, 0);
  expect_clean_search("lantern", 60);
  EXPECT_EQ(query(index_file(), "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
}

// A second name of a file outside the cache at the index path or at its
// log's name is refused by searches and replaced by a rebuild: the outside
// file keeps its mode, size and bytes.
TEST_F(RebuildHome, HardLinksAtTheIndexNamesAreNeverWrittenThrough) {
  sessions(3);
  const fs::path outside = home.path() / "outside";
  for (const char* suffix : {"", "-wal"}) {
    SCOPED_TRACE(std::string("hard link at search-index.db") + suffix);
    fs::remove_all(folder());
    ASSERT_EQ(quarlo({"--search", "quokka"}).status, 0);
    const fs::path name = index_file().string() + suffix;
    fs::remove(name);
    fs::remove(outside);
    write_file(outside, "");
    ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
    ASSERT_EQ(::link(outside.c_str(), name.c_str()), 0);
    auto untouched = [&] {
      struct stat st {};
      ASSERT_EQ(::stat(outside.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 0777, 0644);
      EXPECT_EQ(st.st_size, 0);
    };

    Outcome r = quarlo({"--search", "quokka"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("search index is unusable (OSError: [Errno 31] Too many links: '" +
                         name.string() + "')"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(uris(r.out).size(), 1u);
    untouched();

    r = quarlo({"--reindex"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    untouched();
    expect_clean_search("quokka", 1);
    untouched();
    struct stat st {};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
  }
}

// A folder, named pipe, socket or device where the index, one of SQLite's
// files beside it or the record of a replacement belongs is left as it is:
// searches read the sessions and say what stands there and that it must be
// moved, and a rebuild is refused, naming it, before anything is built.
TEST_F(RebuildHome, ReindexRefusesWhatItCouldNotReplaceBeforeBuilding) {
  sessions(3);
  struct Kind {
    mode_t type;
    const char* what;  // as searches and the rebuild name it
  };
  const Kind kinds[] = {
      {S_IFDIR, "a folder"},
      {S_IFIFO, "a named pipe, socket or device"},
      {S_IFSOCK, "a named pipe, socket or device"},
  };
  for (const char* suffix : {"", "-wal", "-shm", "-journal", ".replacing"}) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(testing::SpecialFile::name(kind.type)) + " at search-index.db" +
                   suffix);
      fs::remove_all(folder());
      fs::create_directories(folder());
      const fs::path at = index_file().string() + suffix;
      testing::SpecialFile special(at, kind.type);
      ASSERT_TRUE(special.made());

      // A search names it and says to move it: a rebuild would not help.
      Outcome r = quarlo({"--search", "quokka"});
      ASSERT_EQ(r.status, 0);
      EXPECT_NE(r.err.find("⚠️  The Codex search index cannot be used: " + at.string() +
                           " is " + kind.what),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("it away, and the next search uses the index again.\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(r.err.find("--reindex"), std::string::npos) << r.err;
      EXPECT_EQ(uris(r.out).size(), 1u);

      const std::set<std::string> before = names_in(folder());
      r = quarlo({"--reindex"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "❌ The search index cannot be rebuilt: " + at.string() + " is " + kind.what +
                           ", where the index or one of its files belongs." +
                           (kind.type == S_IFDIR ? " Move" : " It is left as it is: move") +
                           " it away and run `quarlo --reindex` again.\n");
      EXPECT_EQ(names_in(folder()), before);
      EXPECT_TRUE(special.untouched());
    }
  }
}

// Permissions that keep the owner from writing new files or reading the
// cache folder: the index is still built, rebuilt, locked and cleaned.
TEST_F(RebuildHome, TheIndexIsBuiltUnderAnUmaskOrAFolderThatHinderTheOwner) {
  sessions(3);
  fs::create_directories(home.path() / ".cache");
  hand_over(home.path());
  const Invocation search{.args = {"--search", "quokka"},
                          .env = {{"HOME", home.path().string()}},
                          .unprivileged = true};
  Invocation reindex = search;
  reindex.args = {"--reindex"};
  {
    const mode_t before = ::umask(0222);
    Outcome built = run(search);
    Outcome rebuilt = run(reindex);
    Outcome again = run(search);
    ::umask(before);
    EXPECT_EQ(built.err, "");
    EXPECT_EQ(uris(built.out).size(), 1u);
    EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
    EXPECT_NE(rebuilt.out.find("Total indexed: 3 sessions."), std::string::npos) << rebuilt.err;
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(uris(again.out).size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(index_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
  }
  // A cache folder its owner may not read, with a stopped build in it.
  const fs::path stopped = folder() / "search-index.db.build-AbC123";
  write_file(stopped, "");
  hand_over(home.path());
  ASSERT_EQ(::chmod(folder().c_str(), 0300), 0);
  Outcome r = run(search);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(uris(r.out).size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  EXPECT_FALSE(fs::exists(stopped));
}

// Searches that only mark sessions seen keep the write-ahead log within
// 4 MiB.
TEST_F(RebuildHome, TheLogStaysSmallOnSearchesThatChangeNothing) {
  sessions(3000, 300);
  first_search("quokka", 300);
  const fs::path log = index_file().string() + "-wal";
  std::uintmax_t largest = 0;
  for (int i = 0; i < 12; ++i) {
    expect_clean_search("quokka", 300);
    if (fs::exists(log)) largest = std::max(largest, fs::file_size(log));
  }
  EXPECT_GT(largest, 0u);
  EXPECT_LE(largest, 4u * 1024 * 1024);
}

// A process ended by a signal leaves the log as large as it grew: closing
// folds nothing. The next search folds it and leaves it within 4 MiB.
TEST_F(RebuildHome, TheNextSearchTrimsALogThatAnEndedProcessLeftLarge) {
  sessions(3);
  first_search("quokka", 1);
  const fs::path log = index_file().string() + "-wal";
  {
    auto db = query::index::Database::open(index_file(), 5000);
    ASSERT_TRUE(db);
    Status grown = db->exec(
        "PRAGMA wal_autocheckpoint = 0; CREATE TABLE filler (x); INSERT INTO filler VALUES "
        "(randomblob(6000000))");
    ASSERT_TRUE(grown) << grown.error()->text();
  }
  ASSERT_GT(fs::file_size(log), 4u << 20);
  expect_clean_search("quokka", 1);
  EXPECT_LE(fs::file_size(log), 4u << 20);
}

}  // namespace
}  // namespace quarlo::e2e
