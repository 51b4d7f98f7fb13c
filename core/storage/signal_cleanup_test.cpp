#include "core/storage/signal_cleanup.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "core/storage/private_files.hpp"
#include "tests/support/ending_signals.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::storage {
namespace {

namespace fs = std::filesystem;

using quarlo::testing::TempDir;

// The suite may start with these signals ignored; these tests need them.
::testing::Environment* const kEndingSignals = quarlo::testing::ending_signals_at_default();

int marker_fd = -1;

// A second cleanup step, as the terminal adds one: it reports that it ran.
void mark() {
  const char byte = 'm';
  [[maybe_unused]] auto n = ::write(marker_fd, &byte, 1);
}

// Runs `body` in a child whose `marker_fd` writes to the parent, with no
// core dump. Returns the child's wait status and every byte it wrote there;
// a status of -1 when the child could not be started.
template <typename Body>
std::pair<int, std::string> child_with_marks(Body body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {-1, ""};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    marker_fd = pipe_fds[1];
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    body();
    ::_exit(92);  // not reached when the body's signal ends the child
  }
  ::close(pipe_fds[1]);
  std::string marks;
  char buffer[16];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) marks.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return {-1, marks};
  return {status, marks};
}

// In a child: a finished export, one in progress, then `signal`. Returns the
// child's wait status and what the extra step wrote.
std::pair<int, std::string> interrupted_child(const fs::path& folder, int signal) {
  return child_with_marks([&] {
    if (!private_files::write_text(folder / "done.md", "kept")) ::_exit(90);
    auto live = private_files::TemporaryFile::create(folder, "busy.md");
    if (!live || !live->write_all("half")) ::_exit(91);
    signal_cleanup::add(mark);
    ::raise(signal);
  });
}

TEST(SignalCleanup, EndingSignalsRemoveLiveTemporaryFilesAndEndTheProgram) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    TempDir dir;
    const auto [status, marks] = interrupted_child(dir.path(), signal);
    ASSERT_TRUE(WIFSIGNALED(status)) << signal << " status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(marks, "m") << signal;  // every step ran, once
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      left.push_back(entry.path().filename());
    }
    EXPECT_EQ(left, std::vector<std::string>{"done.md"}) << signal;
  }
}

// While a Deferred lives an ending signal waits (the child goes on and says
// so), then ends the program when it goes; of the live temporary files only
// those still at their names are removed, not a file another writer put at
// one of those names.
TEST(SignalCleanup, HeldSignalsWaitAndOnlyOwnFilesAreRemoved) {
  for (int signal : {SIGINT, SIGTERM}) {
    TempDir dir;
    const fs::path folder = dir.path();
    const auto [status, marks] = child_with_marks([&] {
      auto taken = private_files::TemporaryFile::create(folder, "taken.md");
      auto live = private_files::TemporaryFile::create(folder, "live.md");
      if (!taken || !live) ::_exit(91);
      std::ofstream(folder / "theirs") << "theirs";
      fs::rename(folder / "theirs", taken->path());  // another writer's file at its name
      signal_cleanup::add(mark);
      {
        const signal_cleanup::Deferred held;
        ::raise(signal);
        const char byte = 'd';
        [[maybe_unused]] auto n = ::write(marker_fd, &byte, 1);
      }  // the signal ends the child when `held` goes
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << signal << " status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(marks, "dm") << signal;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) {
      left.push_back(entry.path().filename());
    }
    ASSERT_EQ(left.size(), 1u) << signal;
    EXPECT_TRUE(left[0].starts_with(".taken.md.")) << left[0];
  }
}

}  // namespace
}  // namespace quarlo::storage
