// Every allocation of a command, failed in turn: the program runs with its
// N-th allocation failing (tests/support/allocation_stepper.cpp), for N = 1,
// 2, ... until a run no longer reaches N. Each run must end with the whole
// result of the run without a failure (the same output and status 0), or
// with the memory failure (status 1, "MemoryError: out of memory") and no
// file changed: the export as it was, the index byte for byte. Never a
// signal, a partial result, another result or a failure called something
// else.
#include <gtest/gtest.h>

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
// runs side by side: test k steps N = k+1, k+1+kShards, ...
constexpr int kShards = 8;

// The files under `root` (relative path -> bytes), leaving out names that end
// in `skip_suffixes`.
std::map<std::string, std::string> snapshot(const fs::path& root,
                                            const std::vector<std::string>& skip_suffixes = {}) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), root).string();
    bool skipped = false;
    for (const std::string& suffix : skip_suffixes) skipped = skipped || name.ends_with(suffix);
    if (!skipped) files[name] = read_file(entry.path());
  }
  return files;
}

struct Command {
  const char* name;
  std::vector<std::string> args;
  // Where the command may write: every file there must be unchanged by a run
  // that failed.
  const char* written;
  // Files there that a reader changes without changing what is kept (SQLite's
  // shared-memory index of the log).
  std::vector<std::string> volatile_suffixes;
  // A failed run may have written some of its files whole (the formats before
  // the one that ran out); every file is then the old one or the new one.
  bool file_by_file = false;
};

const Command kCommands[] = {
    {"MarkdownExport",
     {std::string("codex://") + kSession, "--format", "markdown", "--output", "out"},
     "out"},
    {"SearchOverAKeptIndex", {"--search", "the", "--days", "36500"}, ".cache", {"-shm"}},
    {"RawAndJsonExport",
     {std::string("codex://") + kSession, "--format", "raw,json", "--output", "out"},
     "out",
     {},
     true},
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
    fs::copy(fs::path(QUARLO_SOURCE_DIR) / "examples/home/.codex", home.path() / ".codex",
             fs::copy_options::recursive);
  }

  // Runs the command with allocation `n` failing (none for 0); `failed` tells
  // whether the run reached it.
  Outcome quarlo(const Command& command, long n, bool* failed = nullptr) {
    const fs::path mark = home.path() / "failed-allocation";
    fs::remove(mark);
    Invocation invocation{
        .args = command.args, .env = {{"HOME", home.path().string()}}, .cwd = home.path()};
    if (n > 0) {
      invocation.env["LD_PRELOAD"] = QUARLO_ALLOCATION_STEPPER;
      invocation.env["QUARLO_FAIL_ALLOCATION"] = std::to_string(n);
      invocation.env["QUARLO_FAILED_ALLOCATION_MARK"] = mark.string();
    }
    Outcome ran = run(invocation);
    if (failed != nullptr) *failed = fs::exists(mark);
    fs::remove(mark);
    return ran;
  }

  TempDir home;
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
  const auto result = snapshot(written, command.volatile_suffixes);
  auto before = result;
  if (command.written == std::string_view("out")) {
    for (auto& [name, bytes] : before) bytes = "an earlier export of the session\n";
  }
  ASSERT_FALSE(before.empty());

  long stepped = 0, ended_whole = 0, ran_out = 0;
  for (long n = shard + 1;; n += kShards) {
    for (const auto& [name, bytes] : before) write_file(written / name, bytes);
    bool failed = false;
    const Outcome ran = quarlo(command, n, &failed);
    if (!failed) {
      // Past the command's last allocation: the run is the whole one.
      EXPECT_EQ(ran.status, 0) << n;
      EXPECT_EQ(ran.out, whole.out) << n;
      break;
    }
    ++stepped;
    SCOPED_TRACE(::testing::Message() << "allocation " << n << ", status " << ran.status
                                      << "\nout: " << ran.out << "\nerr: " << ran.err);
    const auto after = snapshot(written, command.volatile_suffixes);
    if (ran.status == 0) {
      ++ended_whole;
      EXPECT_EQ(ran.out, whole.out);
      EXPECT_EQ(ran.err, whole.err);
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
