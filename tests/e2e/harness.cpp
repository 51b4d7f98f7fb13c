#include "tests/e2e/harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/ending_signals.hpp"

extern char** environ;

namespace quarlo::e2e {
namespace {

// The suite may start with the ending signals ignored, and its programs would
// inherit that; the tests that end a program by a signal (an interrupted
// export, a restored terminal, a stopped rebuild) need them at their default.
// Registered here once for the whole end-to-end test program.
::testing::Environment* const kEndingSignals = quarlo::testing::ending_signals_at_default();

// Points the pipe `ends` (as pipe() gave them) of an output stream where
// `stream` says: the reading end at /dev/null (read as an empty stream) when
// nothing reads the program's writes, the writing end at /dev/full, or at
// nothing (-1) when the program's descriptor is to be closed.
void direct(int (&ends)[2], Invocation::Stream stream) {
  using Stream = Invocation::Stream;
  if (stream == Stream::closed_pipe || stream == Stream::closed) {
    ::close(ends[0]);
    ends[0] = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  if (stream == Stream::full_device || stream == Stream::closed) {
    ::close(ends[1]);
    ends[1] = stream == Stream::closed ? -1 : ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  }
  if (ends[0] < 0 || (ends[1] < 0 && stream != Stream::closed)) {
    throw std::runtime_error("output stream");
  }
}

// posix_spawn for a child that drops its privileges (`unprivileged`) or
// limits its address space (`address_space`, in bytes) before it runs the
// program. The program is opened first and run from that handle, so it need
// not be reachable by the unprivileged user. `pipes` are the ends of standard
// input, output and error, as pipe() gave them (a writing end of -1: that
// descriptor is closed). 0, or an error number.
int spawn_forked(pid_t& pid, const std::vector<char*>& argv, const std::vector<char*>& envp,
                 const int (&pipes)[6], const std::filesystem::path& cwd, bool unprivileged,
                 std::optional<std::uint64_t> address_space) {
  const int program = ::open(argv[0], O_RDONLY | O_CLOEXEC);
  if (program < 0) return errno;
  pid = ::fork();
  if (pid < 0) {
    const int error = errno;
    ::close(program);
    return error;
  }
  if (pid == 0) {
    ::dup2(pipes[0], 0);
    for (int fd : {1, 2}) {
      const int end = pipes[fd * 2 + 1];
      if (end < 0) {
        ::close(fd);
      } else {
        ::dup2(end, fd);
      }
    }
    for (int fd : pipes) {
      if (fd > 2) ::close(fd);
    }
    ::signal(SIGPIPE, SIG_DFL);  // the default disposition, as from a shell
    if ((!cwd.empty() && ::chdir(cwd.c_str()) != 0) ||
        (unprivileged && !testing::drop_privileges())) {
      ::_exit(127);
    }
    if (address_space) {
      const rlimit limit{*address_space, *address_space};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(127);
    }
    ::fexecve(program, argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(program);
  return 0;
}

}  // namespace

Outcome run(const Invocation& inv) {
  // A program that exits without reading all its input closes the pipe under
  // us: that is an EPIPE for the write below, not the end of the test.
  static const bool pipe_signal_ignored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipe_signal_ignored;
  std::map<std::string, std::string> env;
  if (inv.clean_env) {
    env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    env["TZ"] = "UTC";
    env["LANG"] = "C.UTF-8";
  } else {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (const auto& [k, v] : inv.env) {
    if (v)
      env[k] = *v;
    else
      env.erase(k);
  }
  std::vector<std::string> envs;
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : envs) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_s{inv.test_build ? QUARLO_TEST_BINARY : QUARLO_BINARY};
  argv_s.insert(argv_s.end(), inv.args.begin(), inv.args.end());
  std::vector<char*> argv;
  for (auto& s : argv_s) argv.push_back(s.data());
  argv.push_back(nullptr);

  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
  direct(out, inv.out_stream);
  direct(err, inv.err_stream);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  for (int fd : {1, 2}) {
    const int end = (fd == 1 ? out : err)[1];
    if (end < 0) {
      posix_spawn_file_actions_addclose(&fa, fd);
    } else {
      posix_spawn_file_actions_adddup2(&fa, end, fd);
    }
  }
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
    if (fd >= 0) posix_spawn_file_actions_addclose(&fa, fd);
  }
  if (!inv.cwd.empty()) posix_spawn_file_actions_addchdir_np(&fa, inv.cwd.c_str());
  // The program starts with the default disposition, as from a shell.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = 0;
  if (inv.unprivileged || inv.address_space) {
    const int pipes[] = {in[0], in[1], out[0], out[1], err[0], err[1]};
    rc = spawn_forked(pid, argv, envp, pipes, inv.cwd, inv.unprivileged, inv.address_space);
  } else {
    rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), envp.data());
  }
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  close(in[0]);
  for (int end : {out[1], err[1]}) {
    if (end >= 0) close(end);
  }
  if (rc != 0) throw std::runtime_error("spawn failed");

  Outcome result;
  size_t written = 0;
  int in_fd = in[1];
  fcntl(in_fd, F_SETFL, O_NONBLOCK);
  if (inv.input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    std::vector<pollfd> fds;
    if (out_open) fds.push_back({out[0], POLLIN, 0});
    if (err_open) fds.push_back({err[0], POLLIN, 0});
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const auto& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_fd) {
        ssize_t n = write(in_fd, inv.input.data() + written, inv.input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 || written == inv.input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      ssize_t n = read(p.fd, buf, sizeof buf);
      if (n <= 0) {
        if (p.fd == out[0])
          out_open = false;
        else
          err_open = false;
        continue;
      }
      (p.fd == out[0] ? result.out : result.err).append(buf, static_cast<size_t>(n));
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace quarlo::e2e
