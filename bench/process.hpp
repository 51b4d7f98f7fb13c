// Running a program from a benchmark and timing it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quarlo::bench {

// The program `name` in a folder of PATH, or nothing.
inline std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(start, end - start)) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return std::nullopt;
}

struct Timing {
  double seconds = 0;
  long peak_kb = 0;  // the child's peak resident memory
};

// Runs the program under a small environment (HOME=`home`, TZ, LANG, PATH)
// with its standard output going to `output` and its errors dropped; the wall
// time in seconds and peak memory, or nothing when it could not run or failed
// (an exit status above 1).
inline std::optional<Timing> timed(const std::vector<std::string>& argv,
                                   const std::filesystem::path& home,
                                   const char* output = "/dev/null") {
  std::vector<std::string> env_text = {"HOME=" + home.string(), "TZ=UTC", "LANG=C.UTF-8",
                                       "PATH=/usr/bin:/bin"};
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // rg exits with 1 when nothing matched; both are fine here.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  return Timing{seconds, usage.ru_maxrss};
}

}  // namespace quarlo::bench
