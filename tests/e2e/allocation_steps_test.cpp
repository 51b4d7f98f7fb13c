// Every allocation of a command, failed in turn: the program runs with its
// N-th allocation failing (tests/support/allocation_stepper.cpp), for N = 1,
// 2, ... until a run no longer reaches N. Each run must end with the whole
// result of the run without a failure (the same output and status 0), or
// with the memory failure (status 1, "MemoryError: out of memory") and no
// file changed but whole: the index's rows, each export file the old or the
// new one, and no file left beside them. Never a signal, a partial result,
// another result or a failure called something else.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tests/e2e/harness.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr const char* kSession = "0195b3c2-7a10-7f21-9c3e-4d5a6b7c8d91";
constexpr const char* kMemory = "MemoryError: out of memory";
// The runs of one command are shared out among this many tests, which ctest
// runs side by side: test k steps N = k+1, k+1+kShards*stride, ...
constexpr int kShards = 8;

// The files under `root` (relative path -> bytes), leaving out `skipped`.
std::map<std::string, std::string> snapshot(const fs::path& root,
                                            const std::vector<std::string>& skipped = {}) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), root).string();
    if (std::ranges::find(skipped, name) == skipped.end()) files[name] = read_file(entry.path());
  }
  return files;
}

// What an SQLite database under `root` holds, whatever SQLite left in its log
// and whether a run's closing checkpoint was made: every table's rows (the
// index's record of each session without its times), read from a copy (the
// database and its log), in the order SQLite gives them.
std::string database_rows(const fs::path& root, const std::string& name) {
  TempDir copy;
  const fs::path copied = copy.path() / "index.db";
  for (const char* suffix : {"", "-wal"}) {
    const fs::path file = root / (name + suffix);
    if (fs::exists(file)) fs::copy_file(file, copied.string() + suffix);
  }
  sqlite3* db = nullptr;
  std::string rows;
  if (::sqlite3_open_v2(copied.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    ::sqlite3_close(db);
    return "unreadable";
  }
  auto each = [&](const std::string& sql, auto&& row) {
    sqlite3_stmt* stmt = nullptr;
    if (::sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      rows += "error: " + sql + "\n";
      return;
    }
    while (::sqlite3_step(stmt) == SQLITE_ROW) row(stmt);
    ::sqlite3_finalize(stmt);
  };
  std::vector<std::string> tables;
  each("SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name", [&](sqlite3_stmt* s) {
    tables.emplace_back(reinterpret_cast<const char*>(::sqlite3_column_text(s, 0)));
  });
  for (const std::string& table : tables) {
    rows += table + ":\n";
    // The index notes when each session was last seen, whatever the run did.
    const std::string columns =
        table == "index_state" ? "agent, session_id, source_path, updated_signature" : "*";
    each("SELECT " + columns + " FROM \"" + table + "\"", [&](sqlite3_stmt* s) {
      for (int i = 0; i < ::sqlite3_column_count(s); ++i) {
        const auto* text = reinterpret_cast<const char*>(::sqlite3_column_blob(s, i));
        rows.append(text != nullptr ? text : "", ::sqlite3_column_bytes(s, i));
        rows += '|';
      }
      rows += '\n';
    });
  }
  ::sqlite3_close(db);
  return rows;
}

struct Command {
  const char* name;
  std::vector<std::string> args;
  // The example agents' folders (examples/home) the home holds.
  std::vector<std::string> agents;
  // Where the command may write: every file there must be unchanged by a run
  // that failed.
  const char* written;
  // A failed run may have put some of its files in place whole: the formats
  // before the one that ran out, or the last one when memory ran out while
  // the run said where it went. Every file is then the old one or the new
  // one, never a part, and no temporary file is left.
  bool file_by_file = false;
  // The SQLite database there, compared by its rows instead of its bytes
  // (whatever SQLite keeps in its journal, log and shared memory beside it);
  // none for none. Any other file there is compared byte for byte, so a
  // file a run left beside it is found.
  const char* database = nullptr;
  // Example agents' folders that an index (`--reindex`) is built with before
  // the runs, and that are then taken away: their rows are what a rebuild
  // keeps of the index in place.
  std::vector<std::string> indexed_before = {};
  // Every how many allocations one fails: 1 for each, more for a command
  // whose every allocation would cost too long in runs of the program.
  long stride = 1;
};

const Command kCommands[] = {
    {"MarkdownExport",
     {std::string("codex://") + kSession, "--format", "markdown", "--output", "out"},
     {".codex"},
     "out",
     true},
    {"SearchOverAKeptIndex",
     {"--search", "the", "--days", "36500"},
     {".codex"},
     ".cache",
     false,
     "quarlo/search-index.db"},
    {"RawAndJsonExport",
     {std::string("codex://") + kSession, "--format", "raw,json", "--output", "out"},
     {".codex"},
     "out",
     true},
    // Over an index of every example session, two of them of an agent that
    // lists none now. About 20,000 allocations, each run with its disk syncs:
    // one in eight fails, which still meets every step of the build many
    // times over.
    {"ReindexOverAFullIndex",
     {"--reindex", "--days", "36500"},
     {".codex", ".kimi", ".pi"},
     ".cache",
     false,
     "quarlo/search-index.db",
     {".claude"},
     8},
    // The session's work folder comes from a digest of its path; most of its
    // 7,000 allocations are libcrypto's first use.
    {"KimiJsonExport",
     {"kimi://6f1c2d3e-kimi-demo", "--format", "json", "--output", "out"},
     {".kimi"},
     "out",
     true,
     nullptr,
     {},
     2},
};

class AllocationSteps : public ::testing::TestWithParam<std::tuple<int, int>> {
 protected:
  void SetUp() override {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime owns the allocator here";
    // The program runs in its own zone whatever the suite's, so the reruns
    // of the suite in other zones would repeat these runs for nothing.
    if (const char* zone = std::getenv("TZ"); zone != nullptr && *zone != '\0') {
      GTEST_SKIP() << "stepped once, in the suite's run without a zone";
    }
    // The loader splits LD_PRELOAD at spaces and colons and reads '$' as the
    // start of a name it substitutes: the library is preloaded from a copy in
    // a folder of this test's own, whatever the build folder's path holds.
    const fs::path built = QUARLO_ALLOCATION_STEPPER;
    stepper = shim.path() / built.filename();
    ASSERT_EQ(stepper.string().find_first_of(" :$"), std::string::npos)
        << stepper << " cannot be preloaded: set TMPDIR to a folder whose path holds no space, "
        << "':' or '$'";
    fs::copy_file(built, stepper);
    const Command& command = kCommands[std::get<0>(GetParam())];
    for (const auto& folders : {command.agents, command.indexed_before}) {
      for (const std::string& folder : folders) {
        fs::copy(fs::path(QUARLO_SOURCE_DIR) / "examples/home" / folder, home.path() / folder,
                 fs::copy_options::recursive);
      }
    }
    if (command.indexed_before.empty()) return;
    const Outcome indexed = run({.args = {"--reindex", "--days", "36500"},
                                 .env = {{"HOME", home.path().string()}},
                                 .cwd = home.path()});
    ASSERT_EQ(indexed.status, 0) << indexed.out << indexed.err;
    for (const std::string& folder : command.indexed_before) fs::remove_all(home.path() / folder);
  }

  // Runs the command with allocation `n` failing (none for 0); `failed` tells
  // whether the run reached it.
  Outcome quarlo(const Command& command, long n, bool* failed = nullptr) {
    const fs::path mark = home.path() / "failed-allocation";
    fs::remove(mark);
    Invocation invocation{
        .args = command.args, .env = {{"HOME", home.path().string()}}, .cwd = home.path()};
    if (n > 0) {
      invocation.env["LD_PRELOAD"] = stepper.string();
      invocation.env["QUARLO_FAIL_ALLOCATION"] = std::to_string(n);
      invocation.env["QUARLO_FAILED_ALLOCATION_MARK"] = mark.string();
    }
    Outcome ran = run(invocation);
    if (failed != nullptr) *failed = fs::exists(mark);
    fs::remove(mark);
    return ran;
  }

  // What the command keeps where it writes: the files byte for byte, its
  // database by rows.
  std::map<std::string, std::string> kept(const Command& command) {
    const fs::path root = home.path() / command.written;
    if (command.database == nullptr) return snapshot(root);
    std::vector<std::string> database = {command.database};
    for (const char* suffix : {"-journal", "-wal", "-shm"}) {
      database.push_back(command.database + std::string(suffix));
    }
    auto files = snapshot(root, database);
    files[std::string(command.database) + " rows"] = database_rows(root, command.database);
    return files;
  }

  TempDir home;
  TempDir shim;
  fs::path stepper;
};

TEST_P(AllocationSteps, EveryRunEndsWholeOrWithTheMemoryFailureAndNothingChanged) {
  const Command& command = kCommands[std::get<0>(GetParam())];
  const int shard = std::get<1>(GetParam());
  const fs::path written = home.path() / command.written;

  // The export is written over an earlier, different one; the search finds
  // the index it kept from the run before.
  const Outcome whole = quarlo(command, 0);
  ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
  ASSERT_FALSE(whole.out.empty());
  const auto result = kept(command);
  auto before = result;
  if (command.written == std::string_view("out")) {
    for (auto& [name, bytes] : before) bytes = "an earlier export of the session\n";
  }
  ASSERT_FALSE(before.empty());

  long stepped = 0, ended_whole = 0, ran_out = 0;
  for (long n = shard + 1;; n += kShards * command.stride) {
    for (const auto& [name, bytes] : before) {
      if (!name.ends_with(" rows")) write_file(written / name, bytes);
    }
    bool failed = false;
    const Outcome ran = quarlo(command, n, &failed);
    if (!failed) {
      // The first run's allocation (1 to kShards) comes long before the end
      // of any command: not reaching it means the stepper was not loaded.
      ASSERT_GT(stepped, 0) << "allocation " << n << " was never reached: " << stepper
                            << " was not loaded\n"
                            << ran.err;
      // Past the command's last allocation: the run is the whole one.
      EXPECT_EQ(ran.status, 0) << n;
      EXPECT_EQ(ran.out, whole.out) << n;
      break;
    }
    ++stepped;
    SCOPED_TRACE(::testing::Message() << "allocation " << n << ", status " << ran.status
                                      << "\nout: " << ran.out << "\nerr: " << ran.err);
    const auto after = kept(command);
    if (ran.status == 0) {
      ++ended_whole;
      // The result is standard output and the files; a warning on standard
      // error that could not be made is dropped as one that cannot be
      // written is, and changes nothing.
      EXPECT_EQ(ran.out, whole.out);
      EXPECT_EQ(after, result);
    } else {
      ++ran_out;
      EXPECT_EQ(ran.status, 1);
      EXPECT_NE((ran.out + ran.err).find(kMemory), std::string::npos);
      if (!command.file_by_file) {
        EXPECT_EQ(after, before);
      } else {
        ASSERT_EQ(after.size(), before.size());
        for (const auto& [name, bytes] : after) {
          EXPECT_TRUE(bytes == before.at(name) || bytes == result.at(name)) << name;
        }
      }
    }
    if (HasFailure()) break;
  }
  std::printf("%s, shard %d: %ld allocations failed in turn, %ld runs whole, %ld out of memory\n",
              command.name, shard, stepped, ended_whole, ran_out);
}

INSTANTIATE_TEST_SUITE_P(
    , AllocationSteps,
    ::testing::Combine(::testing::Range(0, static_cast<int>(std::size(kCommands))),
                       ::testing::Range(0, kShards)),
    [](const auto& info) {
      return std::string(kCommands[std::get<0>(info.param)].name) + "_" +
             std::to_string(std::get<1>(info.param));
    });

}  // namespace
}  // namespace quarlo::e2e
