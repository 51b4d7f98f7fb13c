#include "core/query/index/store.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/error/thrown.hpp"
#include "core/query/index/replacement.hpp"
#include "core/sql/connection_ptr.hpp"
#include "core/sql/error.hpp"
#include "core/storage/source_io.hpp"
#include "tests/support/busy_timeout.hpp"
#include "tests/support/index_tests.hpp"
#include "tests/support/special_files.hpp"
#include "tests/support/sqlite_close_watch.hpp"

namespace quarlo::query::index {
namespace {

using quarlo::testing::read_file;
using quarlo::testing::ScopedEnv;
using quarlo::testing::TempDir;
using quarlo::testing::write_file;
using testing::IndexFixture;
using testing::Peer;

int mode_of(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

using StoreTest = IndexFixture;

TEST_F(StoreTest, NewIndexHasTheSchemaAndPrivateModes) {
  index();
  EXPECT_EQ(mode_of(file().parent_path()), 0700);
  EXPECT_EQ(mode_of(file()), 0600);
  Peer peer(file());
  EXPECT_EQ(peer.one("PRAGMA user_version"), "3");
  EXPECT_EQ(peer.one("PRAGMA application_id"), std::to_string(kStoredTextMark));
  EXPECT_EQ(peer.rows("SELECT name FROM sqlite_master WHERE type IN ('table', 'index') AND name "
                      "IN ('index_state', 'index_state_last_seen_idx', 'sessions_fts', "
                      "'sessions_fts_trigram') ORDER BY name"),
            (std::vector<std::string>{"index_state", "index_state_last_seen_idx", "sessions_fts",
                                      "sessions_fts_trigram"}));
  EXPECT_EQ(peer.one("SELECT sql FROM sqlite_master WHERE name = 'sessions_fts'"),
            "CREATE VIRTUAL TABLE sessions_fts USING fts5(agent_name UNINDEXED, session_id "
            "UNINDEXED, title, content, tokenize='unicode61 remove_diacritics 1')");
  EXPECT_EQ(peer.one("SELECT sql FROM sqlite_master WHERE name = 'sessions_fts_trigram'"),
            "CREATE VIRTUAL TABLE sessions_fts_trigram USING fts5(agent_name UNINDEXED, "
            "session_id UNINDEXED, title, content, tokenize='trigram')");
}

// A version-3 index holding one session of `agent`.
void seed(const std::filesystem::path& file, const std::string& agent, const std::string& id,
          double last_seen) {
  Peer peer(file);
  peer.exec(
      "INSERT INTO index_state (agent, session_id, source_path, updated_signature, "
      "indexed_at, last_seen_at, session_updated_at, session_created_at) VALUES ('" +
      agent + "', '" + id + "', '/p', 'sig', 0, " + std::to_string(last_seen) + ", 0, 0)");
  peer.exec(
      "INSERT INTO sessions_fts (rowid, agent_name, session_id, title, content) SELECT "
      "fts_rowid, agent, session_id, 't', 'c' FROM index_state WHERE session_id = '" +
      id + "'");
  peer.exec(
      "INSERT INTO sessions_fts_trigram (rowid, agent_name, session_id, title, content) "
      "SELECT fts_rowid, agent, session_id, 't', 'c' FROM index_state WHERE session_id = '" +
      id + "'");
}

std::string counts(Peer& peer) {
  return peer.one(
      "SELECT (SELECT count(*) FROM index_state) || ',' || (SELECT count(*) FROM "
      "sessions_fts) || ',' || (SELECT count(*) FROM sessions_fts_trigram)");
}

TEST_F(StoreTest, SchemaOfAnotherShapeIsRebuiltEmpty) {
  struct Case {
    const char* name;
    const char* change;  // applied to a seeded version-3 index
    const char* rows;    // after reopening and seeding another session
  };
  const Case cases[] = {
      {"current", "", "2,2,2"},
      {"version 2", "PRAGMA user_version = 2", "1,1,1"},
      // Texts written as they are, before NULs were escaped.
      {"unmarked", "PRAGMA application_id = 0", "1,1,1"},
      {"no last_seen_at",
       "DROP TABLE index_state; CREATE TABLE index_state (fts_rowid INTEGER PRIMARY KEY, agent "
       "TEXT, session_id TEXT, updated_signature TEXT, session_updated_at REAL); INSERT INTO "
       "index_state VALUES (1, 'codex', 'a', 's', 0)",
       "1,1,1"},
      {"other key",
       "DROP TABLE index_state; CREATE TABLE index_state (fts_rowid INTEGER, agent TEXT, "
       "session_id TEXT PRIMARY KEY, updated_signature TEXT, last_seen_at REAL, "
       "session_updated_at REAL); INSERT INTO index_state VALUES (1, 'codex', 'a', 's', 0, 0)",
       "1,1,1"},
      // Text rows left without their state rows would collide with the row
      // numbers of new sessions.
      {"text tables only", "DROP TABLE index_state", "1,1,1"},
      {"no trigram table", "DROP TABLE sessions_fts_trigram", "1,1,1"},
      {"other tokenizer",
       "DROP TABLE sessions_fts; CREATE VIRTUAL TABLE sessions_fts USING fts5(agent_name "
       "UNINDEXED, session_id UNINDEXED, title, content)",
       "1,1,1"},
      {"other columns",
       "DROP TABLE sessions_fts_trigram; CREATE VIRTUAL TABLE sessions_fts_trigram USING "
       "fts5(title, content, tokenize='trigram')",
       "1,1,1"},
      {"plain table", "DROP TABLE sessions_fts; CREATE TABLE sessions_fts (title, content)",
       "1,1,1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(file().parent_path());
    ASSERT_TRUE(SearchIndex::at(file()));
    seed(file(), "codex", "a", now());
    Peer(file()).exec(c.change);
    ASSERT_TRUE(SearchIndex::at(file()));
    seed(file(), "codex", "b", now());
    Peer peer(file());
    EXPECT_EQ(counts(peer), c.rows);
    EXPECT_EQ(peer.one("PRAGMA user_version"), "3");
    EXPECT_EQ(peer.one("PRAGMA application_id"), std::to_string(kStoredTextMark));
    EXPECT_EQ(peer.rows("PRAGMA table_info(index_state)").size(), 9u);
  }
}

TEST_F(StoreTest, GarbageFileFailsAndIsLeftAsItWas) {
  const std::string garbage(3000, 'x');
  write_file(file(), garbage);
  auto opened = SearchIndex::at(file());
  ASSERT_FALSE(opened);
  const auto* error = dynamic_cast<const sql::Error*>(opened.error().get());
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), "file is not a database");
  EXPECT_EQ(read_file(file()), garbage);
}

// The mapping of SQLite's shared-memory file refused with `code`, for as
// long as this lives: the system call that SQLite's own file layer makes is
// replaced through its interface for that.
class RefusedMapping {
 public:
  explicit RefusedMapping(int code) {
    refused_code = code;
    EXPECT_EQ(vfs_->xSetSystemCall(vfs_, "mmap", reinterpret_cast<sqlite3_syscall_ptr>(&refuse)),
              SQLITE_OK);
  }
  ~RefusedMapping() { vfs_->xSetSystemCall(vfs_, "mmap", nullptr); }
  RefusedMapping(const RefusedMapping&) = delete;
  RefusedMapping& operator=(const RefusedMapping&) = delete;

 private:
  static void* refuse(void*, size_t, int, int, int, off_t) {
    errno = refused_code;
    return MAP_FAILED;
  }
  static inline int refused_code = 0;
  sqlite3_vfs* vfs_ = ::sqlite3_vfs_find("unix");
};

// A shared-memory mapping the system refuses for want of memory is memory
// that ran out, not a disk fault (which a rebuild would be advised for); one
// refused for another reason stays an I/O error.
TEST_F(StoreTest, ASharedMemoryMappingRefusedForMemoryIsMemory) {
  index();
  opened.reset();
  struct Case {
    int code;
    bool memory;
  };
  for (const Case c : {Case{ENOMEM, true}, Case{EACCES, false}}) {
    SCOPED_TRACE(c.code);
    RefusedMapping refused(c.code);
    auto opened = SearchIndex::at(file());
    ASSERT_FALSE(opened);
    EXPECT_EQ(is_out_of_memory(opened.error().get()), c.memory) << opened.error()->text();
    if (c.memory) {
      EXPECT_EQ(opened.error()->text(), "out of memory");
    }
  }
  EXPECT_TRUE(SearchIndex::at(file()));
}

TEST_F(StoreTest, SymbolicLinksAreRefusedAndTheirTargetsLeftAlone) {
  // A link at the index path, or where SQLite keeps its journal, log or
  // shared-memory file, to another database.
  const std::filesystem::path other = dir.path() / "other.db";
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    SCOPED_TRACE(suffix);
    std::filesystem::remove_all(file().parent_path());
    std::filesystem::remove(other);
    Peer(other).exec("CREATE TABLE index_state (x); INSERT INTO index_state VALUES (1)");
    ::chmod(other.c_str(), 0644);
    const std::string before = read_file(other);
    std::filesystem::path link = file();
    link += suffix;
    if (*suffix != '\0') {
      ASSERT_TRUE(SearchIndex::at(file()));
    }
    std::filesystem::create_directories(link.parent_path());
    std::filesystem::remove(link);
    std::filesystem::create_symlink(other, link);
    auto opened = SearchIndex::at(file());
    ASSERT_FALSE(opened);
    EXPECT_NE(dynamic_cast<const quarlo::storage::source_io::Error*>(opened.error().get()),
              nullptr);
    EXPECT_EQ(opened.error()->text(),
              "[Errno 40] Too many levels of symbolic links: '" + link.string() + "'");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(other), before);
    EXPECT_EQ(mode_of(other), 0644);
  }
}

// Anything but a regular file at the index path, where SQLite keeps its
// journal, log or shared-memory file, or at the record of a replacement
// left unfinished is refused with its own condition and left as it is:
// never opened nor removed, also while such a record asks for the old
// companions to be removed.
TEST_F(StoreTest, OtherKindsOfFilesAreRefusedWithTheirOwnCondition) {
  struct Place {
    const char* suffix;  // after the index's name
    bool pending;        // a replacement record names the file in place
  };
  const Place places[] = {{"", false},     {"-journal", false},   {"-wal", false},
                          {"-shm", false}, {".replacing", false}, {"-journal", true},
                          {"-wal", true},  {"-shm", true}};
  const std::filesystem::path record = replacement_record(file());
  for (const Place& place : places) {
    for (mode_t kind : quarlo::testing::SpecialFile::kKinds) {
      SCOPED_TRACE(std::string(quarlo::testing::SpecialFile::name(kind)) + " at search-index.db" +
                   place.suffix + (place.pending ? " with a replacement pending" : ""));
      std::filesystem::remove_all(file().parent_path());
      if (*place.suffix != '\0') {
        ASSERT_TRUE(SearchIndex::at(file()));
      }
      std::filesystem::create_directories(file().parent_path());
      if (place.pending) {
        struct stat st {};
        ASSERT_EQ(::lstat(file().c_str(), &st), 0);
        write_file(record, std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n");
      }
      const std::filesystem::path at = with_suffix(file(), place.suffix);
      std::filesystem::remove(at);
      quarlo::testing::SpecialFile special(at, kind);
      if (!special.made()) continue;  // no privilege to make a device
      auto opened = SearchIndex::at(file());
      ASSERT_FALSE(opened);
      EXPECT_NE(dynamic_cast<const quarlo::storage::source_io::Error*>(opened.error().get()),
                nullptr);
      const char* reason =
          kind == S_IFDIR ? "[Errno 21] Is a directory" : "[Errno 22] Invalid argument";
      EXPECT_EQ(opened.error()->text(), std::string(reason) + ": '" + at.string() + "'");
      EXPECT_TRUE(special.untouched());
      if (place.pending) {
        EXPECT_TRUE(std::filesystem::exists(record));
      }
    }
  }
}

TEST_F(StoreTest, RowsUnseenForThirtyDaysArePruned) {
  ASSERT_TRUE(SearchIndex::at(file()));
  const double t = now();
  seed(file(), "codex", "stale", t - kPruneAfterSeconds - 1);
  seed(file(), "codex", "kept", t - kPruneAfterSeconds + 60);
  ASSERT_TRUE(SearchIndex::at(file()));
  Peer peer(file());
  EXPECT_EQ(peer.rows("SELECT session_id FROM index_state"), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(counts(peer), "1,1,1");
}

// Another connection holds the write lock past the wait: a current index
// opens as it is (no pruning) and gives up on writing after that one wait;
// a file whose tables would have to be made cannot be used.
TEST_F(StoreTest, ALockHeldElsewhereLeavesACurrentIndexToRead) {
  const quarlo::testing::ShortBusyTimeout short_wait(200);
  index();
  seed(file(), "codex", "stale", now() - kPruneAfterSeconds - 60);
  Peer peer(file());
  peer.exec("BEGIN IMMEDIATE");
  auto opened = SearchIndex::at(file());
  ASSERT_TRUE(opened) << opened.error()->text();
  auto refused = opened->write();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is_busy(*refused.error()));
  EXPECT_EQ(refused.error()->text(), "database is locked");
  peer.exec("ROLLBACK");
  EXPECT_EQ(peer.one("SELECT count(*) FROM index_state"), "1");
  EXPECT_TRUE(opened->write());

  const std::filesystem::path other = file().parent_path() / "other.db";
  Peer maker(other);
  maker.exec("BEGIN IMMEDIATE");
  auto unmade = SearchIndex::at(other);
  ASSERT_FALSE(unmade);
  EXPECT_EQ(unmade.error()->text(), "database is locked");
  maker.exec("ROLLBACK");
}

// The merge setting is the file's own: left at no merging, every later
// refresh would pile up segments.
TEST_F(StoreTest, ABuildMergesAgainAndKeepsItsLogOnceFinished) {
  const std::filesystem::path built = file().parent_path() / "built.db";
  std::filesystem::create_directories(built.parent_path());
  const char* merging =
      "SELECT v FROM sessions_fts_config WHERE k = 'automerge' UNION ALL SELECT v FROM "
      "sessions_fts_trigram_config WHERE k = 'automerge'";
  {
    auto scratch = SearchIndex::scratch(built);
    ASSERT_TRUE(scratch) << scratch.error()->text();
    std::vector<std::int64_t> values;
    {
      auto stmt = scratch->db().prepare(merging);
      ASSERT_TRUE(stmt);
      while (*stmt->step()) values.push_back(*stmt->integer(0));
    }
    EXPECT_EQ(values, (std::vector<std::int64_t>{0, 0}));
    ASSERT_TRUE(SearchIndex::finish(std::move(*scratch)));
  }
  Peer peer(built);
  EXPECT_EQ(peer.rows(merging), (std::vector<std::string>{"4", "4"}));
  EXPECT_EQ(peer.one("PRAGMA journal_mode"), "wal");
  auto opened = SearchIndex::at(built);
  ASSERT_TRUE(opened);
  auto sync = opened->db().prepare("PRAGMA synchronous");
  ASSERT_TRUE(sync && *sync->step());
  EXPECT_EQ(*sync->integer(0), 1);  // NORMAL
}

// The size of the file at `path`, 0 when there is none.
std::uintmax_t size_at(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

std::uint64_t inode_at(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

constexpr auto kLogLimit = static_cast<std::uintmax_t>(kLogLimitBytes);

// Writes some megabytes in one transaction, which SQLite's own fold point
// does not fold, so that the log grows past 4 MiB.
void grow_log(SearchIndex& index) {
  ASSERT_TRUE(index.db().exec("PRAGMA wal_autocheckpoint = 0"));
  ASSERT_TRUE(index.db().exec(
      "CREATE TABLE IF NOT EXISTS filler (x); INSERT INTO filler VALUES (randomblob(6000000))"));
}

// Whatever the other connection to the index does when the first one
// closes, the log is within 4 MiB once both have closed; the first one
// folds it whole unless the other still reads an older state or writes.
TEST_F(StoreTest, TheLastConnectionToCloseLeavesALogWithin4MiB) {
  struct Case {
    const char* other;         // what the other connection does meanwhile
    const char* begin_before;  // its transaction, begun before the write
    const char* begin_after;   // or after it
    bool folded_first;         // whether the first close folds the log whole
  };
  const Case cases[] = {
      {"nothing", nullptr, nullptr, true},
      {"reads an older state", "BEGIN; SELECT count(*) FROM index_state", nullptr, false},
      {"writes", nullptr, "BEGIN IMMEDIATE", false},
  };
  const std::filesystem::path log = file().string() + "-wal";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other);
    std::filesystem::remove_all(file().parent_path());
    auto first = SearchIndex::at(file());
    ASSERT_TRUE(first);
    auto other = first->reader();
    ASSERT_TRUE(other);
    if (c.begin_before != nullptr) {
      ASSERT_TRUE(other->db().exec(c.begin_before));
    }
    grow_log(*first);
    if (c.begin_after != nullptr) {
      ASSERT_TRUE(other->db().exec(c.begin_after));
    }
    ASSERT_GT(size_at(log), kLogLimit);
    { SearchIndex closed = std::move(*first); }
    if (c.folded_first) {
      EXPECT_EQ(size_at(log), 0u);
    } else {
      EXPECT_GT(size_at(log), kLogLimit);
    }
    if (other->db().in_transaction()) {
      ASSERT_TRUE(other->db().exec("COMMIT"));
    }
    { SearchIndex closed = std::move(*other); }
    EXPECT_TRUE(std::filesystem::exists(log));
    EXPECT_EQ(size_at(log), 0u);
    EXPECT_EQ(Peer(file()).one("SELECT count(*) FROM filler"), "1");
  }
}

// A rebuild may put its new file at the index's name at any moment of a
// close by another process (the rename takes no lock of SQLite's); the new
// file's log and shared memory, opened and written by a connection of its
// own, must come through that close untouched.
TEST_F(StoreTest, ClosingRemovesNoFileThatARenameBroughtToTheIndexNames) {
  struct Case {
    const char* moment;
    bool at_fold;  // the rename lands as the log is cut, else as the close lets it go
  };
  const Case cases[] = {{"while the log is folded", true}, {"while the connection closes", false}};
  const std::filesystem::path log = file().string() + "-wal";
  const std::filesystem::path shm = file().string() + "-shm";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    std::filesystem::remove_all(file().parent_path());
    std::filesystem::create_directories(file().parent_path());
    // The rebuilt file, whole, with no log beside it: as a build ends, its
    // log folded whole and then removed.
    const std::filesystem::path next = file().parent_path() / "next.db";
    Peer(next).exec(
        "PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES ('new'); PRAGMA "
        "wal_checkpoint(TRUNCATE)");
    ASSERT_TRUE(remove_companions(next));

    using Call = quarlo::testing::SqliteCloseWatch::Call;
    bool landed = false;
    Call landed_at{};
    sql::ConnectionPtr newer;
    std::uint64_t log_inode = 0;
    std::uint64_t shm_inode = 0;
    // The rename and the removal of the old companions, as a rebuild does
    // them, then a connection of the new file (not through the watch) that
    // writes, so that the new file has its log and shared memory.
    auto land = [&](Call call) {
      landed = true;
      landed_at = call;
      ASSERT_EQ(std::rename(next.c_str(), file().c_str()), 0);
      ASSERT_TRUE(remove_companions(file()));
      // Opened here rather than by Database::open, which takes the default
      // VFS, the watch: this one names the plain "unix" VFS, and turns off
      // the fold on closing as the program's connections do.
      sqlite3* raw = nullptr;
      const int opened = ::sqlite3_open_v2(file().c_str(), &raw, SQLITE_OPEN_READWRITE, "unix");
      newer.reset(raw);
      ASSERT_EQ(opened, SQLITE_OK);
      ::sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
      ASSERT_EQ(::sqlite3_exec(raw, "INSERT INTO t VALUES ('after')", nullptr, nullptr, nullptr),
                SQLITE_OK)
          << ::sqlite3_errmsg(raw);
      log_inode = inode_at(log);
      shm_inode = inode_at(shm);
    };
    bool armed = false;
    quarlo::testing::SqliteCloseWatch watch([&](Call call, const std::string& name, bool) {
      if (!armed || landed) return;
      const bool of_log = name.ends_with("search-index.db-wal");
      const bool of_index = name.ends_with("search-index.db");
      if ((call == Call::truncate && of_log && c.at_fold) ||
          (call == Call::shm_unmap && of_index) || (call == Call::remove && of_log)) {
        land(call);
      }
    });
    {
      auto old = SearchIndex::at(file());
      ASSERT_TRUE(old) << old.error()->text();
      grow_log(*old);
      ASSERT_GT(size_at(log), kLogLimit);
      const int old_log = ::open(log.c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(old_log, 0);
      armed = true;
      { SearchIndex closed = std::move(*old); }
      struct stat st {};
      ASSERT_EQ(::fstat(old_log, &st), 0);
      ::close(old_log);
      // Folded before the close let the log go.
      EXPECT_EQ(st.st_size, 0);
    }
    ASSERT_TRUE(landed);
    EXPECT_EQ(landed_at, c.at_fold ? Call::truncate : Call::shm_unmap);
    ASSERT_NE(log_inode, 0u);
    ASSERT_NE(shm_inode, 0u);
    EXPECT_EQ(inode_at(log), log_inode);
    EXPECT_EQ(inode_at(shm), shm_inode);
    {
      Peer peer(file());
      EXPECT_EQ(peer.rows("SELECT x FROM t ORDER BY x"),
                (std::vector<std::string>{"after", "new"}));
      EXPECT_EQ(peer.one("PRAGMA integrity_check"), "ok");
    }
  }
}

TEST(SeparateCjk, SpacesAroundIdeographs) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"中文abc", "中 文 abc"},     {"plain text", "plain text"}, {"中 文", "中 文"},
      {"a中b", "a 中 b"},           {"中\t文\n", "中\t文\n"},     {"x。中", "x。 中"},
      {"中\u3000文", "中\u3000文"}, {"\x1c中", "\x1c中"},         {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(separate_cjk(c.in), c.out) << c.in;
}

class OpenDefault : public ::testing::Test {
 protected:
  TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  ScopedEnv cache_env{"XDG_CACHE_HOME", std::nullopt};
};

TEST_F(OpenDefault, EmptyOrRelativeCacheVariableMeansTheHomeCache) {
  // A relative folder is invalid by the base-directory convention.
  for (const char* cache : {"", "cache", "~/x"}) {
    SCOPED_TRACE(cache);
    std::filesystem::remove_all(home.path() / ".cache");
    ScopedEnv env("XDG_CACHE_HOME", cache);
    ASSERT_TRUE(open_default({}));
    EXPECT_TRUE(std::filesystem::exists(home.path() / ".cache/quarlo/search-index.db"));
  }
}

TEST_F(OpenDefault, NoHomeFailsEvenWithACacheVariable) {
  ScopedEnv cache("XDG_CACHE_HOME", (home.path() / "c").string());
  ScopedEnv no_home("HOME", std::nullopt);
  auto opened = open_default({});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error()->text(), "Could not determine home directory");
}

// One scanned agent whose provider's source folder is `root`.
std::vector<ScannedAgent> rooted_at(const std::filesystem::path& root) {
  class Rooted final : public Provider {
   public:
    explicit Rooted(std::filesystem::path root) : root_(std::move(root)) {}
    Result<Discovery> discover(std::int64_t, const WarningSink&) override { return Discovery{}; }
    Result<Lookup> find(std::string_view, const WarningSink&) override { return Lookup{}; }
    Result<SessionData> read(const Session&, Lang, const WarningSink&) const override {
      return fail("unused");
    }
    const std::filesystem::path& source_root() const override { return root_; }
    Result<std::vector<SearchRoot>> search_roots() const override {
      return std::vector<SearchRoot>{};
    }

   private:
    std::filesystem::path root_;
  };
  std::vector<ScannedAgent> agents;
  agents.push_back({{}, &testing::reg("codex"), std::make_unique<Rooted>(root)});
  return agents;
}

TEST_F(OpenDefault, RefusedInsideASourceFolderBeforeAnyFileIsMade) {
  // The source folder is the cache folder itself, one of its ancestors, or
  // reached through a symbolic link.
  std::filesystem::create_directories(home.path() / "src/cache");
  std::filesystem::create_symlink(home.path() / "src", home.path() / "link");
  auto agents = rooted_at(home.path() / "src");
  for (const char* cache : {"src/cache", "src", "link/cache"}) {
    SCOPED_TRACE(cache);
    ScopedEnv env("XDG_CACHE_HOME", (home.path() / cache).string());
    auto opened = open_default(agents);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error()->text(), "Search index must be outside the Provider source directory");
    EXPECT_FALSE(std::filesystem::exists(home.path() / cache / "quarlo"));
  }
  // A sibling whose name only begins like the source folder is outside it.
  ScopedEnv env("XDG_CACHE_HOME", (home.path() / "src2").string());
  EXPECT_TRUE(open_default(agents));
}

TEST_F(OpenDefault, FolderThatCannotBeMadeIsAFileError) {
  write_file(home.path() / "blocker", "x");
  ScopedEnv cache("XDG_CACHE_HOME", (home.path() / "blocker").string());
  auto opened = open_default({});
  ASSERT_FALSE(opened);
  EXPECT_NE(dynamic_cast<const quarlo::storage::source_io::Error*>(opened.error().get()), nullptr)
      << opened.error()->text();
}

TEST(FileUri, ReservedCharactersArePercentEncoded) {
  EXPECT_EQ(file_uri("/a b/x?mode=ro#f%.db"), "file:///a%20b/x%3Fmode%3Dro%23f%25.db");
}

TEST_F(OpenDefault, PathWithUriCharactersOpensThatFile) {
  ScopedEnv cache("XDG_CACHE_HOME", (home.path() / "c?mode=ro#x").string());
  ASSERT_TRUE(open_default({}));
  EXPECT_TRUE(std::filesystem::exists(home.path() / "c?mode=ro#x/quarlo/search-index.db"));
}

}  // namespace
}  // namespace quarlo::query::index
