// Hostile input to the built program: corrupt session files, odd file kinds
// in the stores and a pathological configuration never crash it; each costs
// at most its own session or setting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "tests/e2e/harness.hpp"
#include "tests/support/session_files.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::time_t kAt = 1746093600;  // 2025-05-01T10:00:00Z
const std::string kCodexId = "0196f0a1-2b3c-7d4e-8f5a-6b7c8d9e0f1a";

// Lines that no reader can use: a 10,000-deep array, invalid UTF-8, NUL
// bytes, a cut line and a record of the wrong type.
std::string hostile_lines() {
  return std::string(10000, '[') + std::string(10000, ']') + "\n" +
         "{\"type\":\"\xff\xfe\xed\xa0\x80\"}\n" + std::string("{\"a\":\0\0}\n", 9) +
         "{\"type\":\"mess\n" + "[1e400, -0, 123456789012345678901234567890]\n";
}

testing::CodexRollout codex_session() {
  testing::CodexRollout rollout(kCodexId, kAt);
  rollout.meta("/w").raw(hostile_lines()).message("user", "Codex survives");
  return rollout;
}

// Next to each sound session: a named pipe, a folder and a link to itself,
// each named as a session file of that store.
void add_odd_files(const fs::path& folder, const std::string& prefix) {
  fs::create_directories(folder);
  ASSERT_EQ(::mkfifo((folder / (prefix + "pipe.jsonl")).c_str(), 0600), 0);
  fs::create_directories(folder / (prefix + "folder.jsonl"));
  fs::create_symlink(prefix + "loop.jsonl", folder / (prefix + "loop.jsonl"));
  fs::create_directory_symlink(".", folder / "again");
}

class HostileStores : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path codex = home.path() / ".codex/sessions/2025/05/01";
    const fs::path claude = home.path() / ".claude/projects/-w";
    const fs::path pi = home.path() / ".pi/agent/sessions/--w--";
    const fs::path kimi = home.path() / ".kimi/sessions/0a1b2c";
    codex_session().write_under(home.path());
    // A Claude Code file whose first line is no object is no session at all,
    // so the bad lines follow the first record here.
    testing::ClaudeSession("cl-1", kAt, "/w")
        .message("user", "Claude survives")
        .raw(hostile_lines())
        .write_in(claude);
    testing::PiSession("pi-1", kAt, "/w")
        .raw(hostile_lines())
        .message("user", "Pi survives")
        .write_in(pi);
    testing::KimiSession("ki-1", "Kimi survives", kAt)
        .raw(hostile_lines())
        .message("user", "Kimi survives")
        .write_in(kimi / "ki-1");
    add_odd_files(codex, "rollout-2025-05-01T10-00-00-0196f0a1-2b3c-7d4e-8f5a-");
    add_odd_files(claude, "");
    add_odd_files(pi, "2025-05-01T10-00-00-000Z_");
    write_file(kimi / "ki-2/metadata.json", std::string(10000, '{'));
    ASSERT_EQ(::mkfifo((kimi / "ki-3").c_str(), 0600), 0);
    fs::create_directories(kimi / "ki-4/metadata.json");
  }

  Outcome quarlo(std::vector<std::string> args) const {
    return run({.args = std::move(args),
                .env = {{"HOME", home.path().string()},
                        {"XDG_CACHE_HOME", (home.path() / "cache").string()}}});
  }

  TempDir home;
};

TEST_F(HostileStores, ListAndSearchKeepTheSoundSessions) {
  for (const auto& args : {std::vector<std::string>{"--list", "--days", "36500"},
                           std::vector<std::string>{"--search", "survives", "--days", "36500"}}) {
    Outcome r = quarlo(args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const char* uri : {"codex://0196f0a1", "claude://cl-1", "pi://pi-1", "kimi://ki-1"}) {
      EXPECT_NE(r.out.find(uri), std::string::npos) << uri << "\n" << r.out;
    }
  }
}

TEST_F(HostileStores, EachSessionShowsAndExportsPastItsBadLines) {
  const struct {
    std::string uri, text;
  } cases[] = {{"codex://" + kCodexId, "Codex survives"},
               {"claude://cl-1", "Claude survives"},
               {"pi://pi-1", "Pi survives"},
               {"kimi://ki-1", "Kimi survives"}};
  for (const auto& c : cases) {
    Outcome shown = quarlo({c.uri});
    ASSERT_EQ(shown.status, 0) << c.uri << "\n" << shown.out << shown.err;
    EXPECT_NE(shown.out.find(c.text), std::string::npos) << shown.out;
    const fs::path out = home.path() / "out";
    Outcome exported = quarlo({c.uri, "--format", "json,markdown,raw", "--output", out.string()});
    ASSERT_EQ(exported.status, 0) << c.uri << "\n" << exported.out << exported.err;
  }
}

// A table header of 100,000 dotted segments once overflowed the stack while
// the configuration was read; now the file counts as invalid and the export
// goes on with the defaults.
TEST(HostileConfig, OverlongDottedKeyLeavesTheExportWorking) {
  TempDir home;
  std::string key = "a";
  for (int i = 1; i < 100000; ++i) key += ".a";
  write_file(home.path() / ".config/quarlo/config.toml", "[" + key + "]\nx = 1\n");
  codex_session().write_under(home.path());
  const fs::path out = home.path() / "out";
  Outcome r = run({.args = {"codex://" + kCodexId, "--format", "json", "--output", out.string()},
                   .env = {{"HOME", home.path().string()}}});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(fs::exists(out / "codex" / (kCodexId + ".json"))) << r.out;
}

}  // namespace
}  // namespace quarlo::e2e
