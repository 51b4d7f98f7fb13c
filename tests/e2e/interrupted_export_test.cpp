// An export ended by a signal while it writes leaves no temporary file, and
// the file under its final name is never a partial one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.hpp"
#include "tests/support/session_files.hpp"

namespace quarlo::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kId = "0195c4d1-1e22-7a03-8b4f-5e6a7b8c9d02";

// A Codex session of about `megabytes` MB: many turns of long texts.
void big_codex_session(const fs::path& home, std::size_t megabytes) {
  const std::time_t t = std::time(nullptr) - 3600;
  testing::CodexRollout rollout(kId, t);
  const fs::path file = rollout.meta("/work/app").write_under(home);
  std::string text;
  for (int i = 0; text.size() < 4000; ++i) text += "word" + std::to_string(i % 97) + " ";
  const std::string turn =
      testing::CodexRollout(kId, t).message("user", text).message("assistant", text).text();
  std::ofstream out(file, std::ios::binary | std::ios::app);
  for (std::size_t written = 0; written < (megabytes << 20); written += turn.size()) out << turn;
}

// Names in `folder` that look like our temporary files.
std::vector<std::string> temporary_files(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename();
    if (name.starts_with(".") && name.ends_with(".tmp")) names.push_back(name);
  }
  return names;
}

pid_t start(const std::vector<std::string>& args, const fs::path& home) {
  std::vector<std::string> text = {QUARLO_BINARY};
  text.insert(text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : text) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string home_var = "HOME=" + home.string();
  std::string path_var = "PATH=/usr/bin:/bin";
  std::vector<char*> envp = {home_var.data(), path_var.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, home.c_str());
  pid_t pid = -1;
  if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Runs the export and sends `signal` as soon as its temporary file shows
// (the session is read first). The wait status, or none when the export
// ended before it could be interrupted.
std::optional<int> interrupt(const fs::path& home, const std::string& format, int signal) {
  const fs::path folder = home / "out/codex";
  const pid_t pid = start({"codex://" + kId, "--format", format, "--output", "out"}, home);
  if (pid <= 0) return std::nullopt;
  int status = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < limit) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      fs::remove_all(home / "out");
      return std::nullopt;
    }
    if (!temporary_files(folder).empty()) break;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  ::kill(pid, signal);
  ::waitpid(pid, &status, 0);
  return status;
}

TEST(InterruptedExport, SignalsRemoveTheTemporaryFile) {
  TempDir home;
  big_codex_session(home.path(), 48);
  const fs::path folder = home.path() / "out/codex";
  for (const auto& [format, signal] : {std::pair{"json", SIGINT}, std::pair{"md", SIGTERM}}) {
    std::optional<int> status;
    // A machine busy enough to miss the moment gets another try.
    for (int attempt = 0; attempt < 3 && !status; ++attempt) {
      status = interrupt(home.path(), format, signal);
    }
    ASSERT_TRUE(status) << format << ": the export always ended before it could be interrupted";
    ASSERT_TRUE(WIFSIGNALED(*status)) << format << " status " << *status;
    EXPECT_EQ(WTERMSIG(*status), signal);
    EXPECT_EQ(temporary_files(folder), std::vector<std::string>{}) << format;
    EXPECT_FALSE(fs::exists(folder / (kId + (format == std::string("json") ? ".json" : ".md"))));
  }
}

}  // namespace
}  // namespace quarlo::e2e
