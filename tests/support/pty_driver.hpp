// Runs a program on a pseudo-terminal, as a user at a terminal would: the
// test sends key bytes, reads the screen bytes the program writes, resizes
// the terminal and sends signals. Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarlo::testing {

class PtySession {
 public:
  struct Options {
    std::vector<std::string> args;           // without the program name
    std::map<std::string, std::string> env;  // added to PATH, TZ=UTC, LANG, TERM
    std::filesystem::path cwd;               // empty: the current folder
    unsigned short rows = 24;
    unsigned short columns = 80;
    std::optional<std::filesystem::path> stdout_file;  // standard output there, not the terminal
  };

  PtySession(const std::filesystem::path& program, const Options& options) {
    std::map<std::string, std::string> env = {{"PATH", "/usr/local/bin:/usr/bin:/bin"},
                                              {"TZ", "UTC"},
                                              {"LANG", "C.UTF-8"},
                                              {"TERM", "xterm-256color"}};
    for (const auto& [k, v] : options.env) env[k] = v;
    std::vector<std::string> strings;
    for (const auto& [k, v] : env) strings.push_back(k + "=" + v);
    std::vector<std::string> argv_strings = {program.string()};
    argv_strings.insert(argv_strings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv, envp;
    for (auto& s : argv_strings) argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto& s : strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string cwd = options.cwd.string();
    std::string out_file = options.stdout_file ? options.stdout_file->string() : "";

    winsize ws{};
    ws.ws_row = options.rows;
    ws.ws_col = options.columns;
    pid_ = ::forkpty(&master_, nullptr, nullptr, &ws);
    if (pid_ == 0) {
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      if (!out_file.empty()) {
        int fd = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(126);
        ::close(fd);
      }
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
  }

  ~PtySession() {
    if (pid_ > 0 && status_ < 0) {
      ::kill(pid_, SIGKILL);
      int ignored = 0;
      ::waitpid(pid_, &ignored, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  bool started() const { return pid_ > 0 && master_ >= 0; }
  pid_t pid() const { return pid_; }
  int master() const { return master_; }
  // Everything the program wrote to the terminal so far.
  const std::string& output() const { return output_; }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(master_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  // Reads until `needle` occurs at or after byte `from` of the output;
  // false after `timeout` or when the program closed the terminal.
  bool wait_for(std::string_view needle, std::size_t from = 0,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.find(needle, from) == std::string::npos) {
      if (!read_some(deadline)) return output_.find(needle, from) != std::string::npos;
    }
    return true;
  }

  // Lets the program read what was sent and answer, for `quiet` without
  // output (a lone Esc needs such a pause before the next key).
  void settle(std::chrono::milliseconds quiet = std::chrono::milliseconds(150)) {
    auto deadline = std::chrono::steady_clock::now() + quiet;
    while (read_some(deadline)) deadline = std::chrono::steady_clock::now() + quiet;
  }

  void resize(unsigned short rows, unsigned short columns) {
    winsize ws{};
    ws.ws_row = rows;
    ws.ws_col = columns;
    ::ioctl(master_, TIOCSWINSZ, &ws);
  }

  // Reads the rest of the output and the exit status (128 + signal number
  // when a signal ended it); -1 when it did not end in time.
  int finish(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (read_some(deadline)) {
    }
    while (status_ < 0 && std::chrono::steady_clock::now() < deadline) {
      int raw = 0;
      pid_t done = ::waitpid(pid_, &raw, WNOHANG);
      if (done == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      ::usleep(10000);
    }
    return status_;
  }

 private:
  // One read of what is there; false at the deadline or the end.
  bool read_some(std::chrono::steady_clock::time_point deadline) {
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd fd = {master_, POLLIN, 0};
      int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char buffer[4096];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;  // EIO once the program closed the terminal
      output_.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  }

  int master_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  std::string output_;
};

}  // namespace quarlo::testing
