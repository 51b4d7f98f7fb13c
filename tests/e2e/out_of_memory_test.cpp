// Running out of memory, as a user with a small address-space limit does:
// a mode is run under limits that grow until it succeeds, and no run may end
// with less than the whole data and status 0, change a good export, leave
// the index thinking it holds a session it lacks, or abort.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "tests/e2e/harness.hpp"
#include "tests/e2e/noon_clock.hpp"
#include "tests/support/sanitizer_build.hpp"
#include "tests/support/session_files.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr const char* kId = "0198f00d-0000-7000-8000-00000000beef";
constexpr const char* kUri = "codex://0198f00d-0000-7000-8000-00000000beef";
// A word found only at the end of the assistant's line of about 1 MB.
constexpr const char* kLastWord = "zebrafinale";

class OutOfMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A sanitizer reserves terabytes of address space for its shadow memory
    // before the program starts, so no limit here leaves it room to run.
    if (testing::kSanitizerBuild)
      GTEST_SKIP() << "an address-space limit leaves no room for a sanitizer";
    std::string said;
    while (said.size() < 1'000'000) said += "lorem ipsum dolor sit amet ";
    said += kLastWord;
    testing::CodexRollout(kId, fixed_now() - 3600)
        .meta("/work/app")
        .message("user", "please write a long essay")
        .message("assistant", said)
        .write_under(home.path());
  }

  // Runs the program with `args` over the home, limited to `limit` bytes of
  // address space when one is given.
  Outcome quarlo(std::vector<std::string> args, std::optional<std::uint64_t> limit = {}) {
    return run({.args = std::move(args),
                .env = {{"HOME", home.path().string()}, {"TZ", noon_zone()}},
                .cwd = home.path(),
                .address_space = limit});
  }

  // Checks what every limited run must be: a status of 0, or 1 with the
  // memory named; never a signal (an abort included), never a line taken for
  // malformed. A loader that cannot map the program's libraries (127) is
  // outside the program and passes. True when the program ran out of memory.
  static bool check_run(const Outcome& ran, std::uint64_t limit) {
    SCOPED_TRACE(::testing::Message() << (limit / kMiB) << " MiB: " << ran.err);
    if (ran.status == 127 && ran.err.find("error while loading shared libraries") != ran.err.npos) {
      return false;
    }
    EXPECT_TRUE(ran.status == 0 || ran.status == 1);
    EXPECT_EQ(ran.err.find("malformed"), std::string::npos);
    EXPECT_EQ(ran.err.find("panicked"), std::string::npos);
    // The failure is reported where the mode reports failures: a read's
    // diagnostic on standard output, the rest on standard error.
    if (ran.status == 1) {
      EXPECT_NE((ran.out + ran.err).find("out of memory"), std::string::npos) << ran.out;
    }
    return ran.status == 1;
  }

  // The limits tried: from the least, in whole MiB from 8 MiB, under which
  // the program starts at all (below it, what fails is the loader or what
  // the libraries make before the program runs), upward in `step` MiB to
  // 512 MiB.
  std::vector<std::uint64_t> limits(std::uint64_t step) {
    std::uint64_t mib = 8;
    while (mib < 512 && quarlo({"--version"}, mib * kMiB).status != 0) ++mib;
    std::vector<std::uint64_t> out;
    for (; mib <= 512; mib += step) out.push_back(mib * kMiB);
    return out;
  }

  TempDir home;
};

TEST_F(OutOfMemoryTest, AnExportFailsAndKeepsTheGoodExport) {
  ASSERT_EQ(quarlo({kUri, "--format", "json,markdown", "--output", "out"}).status, 0);
  const fs::path folder = home.path() / "out/codex";
  const std::string json = read_file(folder / (std::string(kId) + ".json"));
  const std::string markdown = read_file(folder / (std::string(kId) + ".md"));
  ASSERT_NE(json.find(kLastWord), std::string::npos);
  bool ran_out = false;
  for (std::uint64_t limit : limits(2)) {
    auto ran = quarlo({kUri, "--format", "json,markdown", "--output", "out"}, limit);
    ran_out = check_run(ran, limit) || ran_out;
    EXPECT_EQ(read_file(folder / (std::string(kId) + ".json")), json) << limit / kMiB;
    EXPECT_EQ(read_file(folder / (std::string(kId) + ".md")), markdown) << limit / kMiB;
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 2u) << limit / kMiB;  // no temporary file left behind
    if (ran.status == 0) break;
  }
  EXPECT_TRUE(ran_out);
}

TEST_F(OutOfMemoryTest, ARebuildOrSearchShortOfMemoryFailsAndTheIndexKeepsNoHalfRead) {
  // Each limited rebuild, or search that builds the index, starts without an
  // index. One that succeeds holds the session; one that fails leaves no
  // record of it as read, so a search without a limit then finds the word
  // at the end of the long line.
  bool ran_out = false;
  for (const bool rebuild : {true, false}) {
    SCOPED_TRACE(rebuild ? "--reindex" : "--search");
    for (std::uint64_t limit : limits(4)) {
      fs::remove_all(home.path() / ".cache/quarlo");
      auto ran = rebuild ? quarlo({"--reindex"}, limit) : quarlo({"--search", kLastWord}, limit);
      ran_out = check_run(ran, limit) || ran_out;
      if (ran.status == 0) {
        const std::string whole = rebuild ? "Total indexed: 1 sessions" : kUri;
        EXPECT_NE(ran.out.find(whole), std::string::npos) << limit / kMiB << ": " << ran.err;
      }
      auto found = quarlo({"--search", kLastWord});
      ASSERT_EQ(found.status, 0) << found.err;
      EXPECT_NE(found.out.find(kUri), std::string::npos) << limit / kMiB;
      if (ran.status == 0) break;
    }
  }
  EXPECT_TRUE(ran_out);
}

TEST_F(OutOfMemoryTest, ACollectDryRunShortOfMemoryFailsInsteadOfCountingFewerSessions) {
  // A short session beside the long one: a limited run that could read only
  // the short one must fail, not preview one session of two.
  testing::CodexRollout("0198f00d-0000-7000-8000-00000000cafe", fixed_now() - 1800)
      .meta("/work/app")
      .message("user", "please fix the login page")
      .message("assistant", "Fixed.")
      .write_under(home.path());
  auto whole = quarlo({"--collect", "--dry-run"});
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_NE(whole.out.find("Sessions: 2\n"), std::string::npos) << whole.out;
  bool ran_out = false;
  for (std::uint64_t limit : limits(2)) {
    auto ran = quarlo({"--collect", "--dry-run"}, limit);
    ran_out = check_run(ran, limit) || ran_out;
    if (ran.status == 0) {
      EXPECT_NE(ran.out.find("Sessions: 2\n"), std::string::npos)
          << limit / kMiB << ": " << ran.out;
      break;
    }
  }
  EXPECT_TRUE(ran_out);
}

}  // namespace
}  // namespace quarlo::e2e
