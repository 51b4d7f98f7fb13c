// Running part of a test as an unprivileged user, so a test that needs a
// permission to be refused bites when the tests run as root, as they do in
// CI. Away from root nothing changes owner and the part runs as the current
// user, whose permissions already bite.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>

namespace quarlo::testing {

// The user and group an unprivileged part runs as ("nobody" and "nogroup").
inline constexpr uid_t kUnprivilegedUser = 65534;
inline constexpr gid_t kUnprivilegedGroup = 65534;

// When running as root, makes the unprivileged user the owner of `tree` and
// everything in it (links themselves, never what they point to), so that a
// part run as that user meets the files as their owner, exactly as a test run
// by an ordinary user does. Does nothing otherwise. The folder holding `tree`
// must let others pass (a TempDir's parent, the system's temporary folder, does).
inline void hand_over(const std::filesystem::path& tree) {
  if (::geteuid() != 0) return;
  ::lchown(tree.c_str(), kUnprivilegedUser, kUnprivilegedGroup);
  std::error_code ignored;
  for (auto it = std::filesystem::recursive_directory_iterator(tree, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    ::lchown(it->path().c_str(), kUnprivilegedUser, kUnprivilegedGroup);
  }
}

// In a forked child only: when running as root, gives up root for good
// (supplementary groups, then the group, then the user). Async-signal-safe, so
// it may run between fork and exec. False when a step failed; the caller must
// then not go on.
inline bool drop_privileges() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(kUnprivilegedGroup) == 0 &&
         ::setuid(kUnprivilegedUser) == 0 && ::setuid(0) != 0;
}

// Runs `part` in a forked child that has dropped its privileges, and gives
// back the text `part` returned. A child that could not drop them gives
// "could not drop privileges"; one that died or threw gives "child died".
// gtest's assertions made inside `part` never reach the test: `part` returns
// what the test then checks.
inline std::string run_unprivileged(const std::function<std::string()>& part) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string text = "could not drop privileges";
    try {
      // The child must never go back into the test program: nothing escapes.
      if (drop_privileges()) text = part();
    } catch (...) {
      ::_exit(1);
    }
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(pipe_fds[1], text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ::_exit(1);
      done += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "child died";
}

}  // namespace quarlo::testing
