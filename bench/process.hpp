// Running a program from a benchmark and timing it.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/spawn.hpp"
#include "tests/support/temp_dir.hpp"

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

// The sessions a listing or search wrote to the file `output`: its lines
// that give a session's URI.
inline int listed_sessions(const std::filesystem::path& output) {
  std::istringstream lines(testing::read_file(output));
  int count = 0;
  for (std::string line; std::getline(lines, line);) count += line.starts_with("   URI: ");
  return count;
}

// The program the benchmarks run: this build's, or the one that
// QUARLO_BENCH_BINARY names (another build, to compare with).
inline const char* program_under_test() {
  const char* other = std::getenv("QUARLO_BENCH_BINARY");
  return other != nullptr && *other != '\0' ? other : QUARLO_BINARY;
}

// The median of `values`: the mean of the middle two for an even count, 0
// for none.
inline double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::ranges::sort(values);
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Timing {
  double seconds = 0;
  long peak_kb = 0;        // the child's peak resident memory
  double cpu_seconds = 0;  // the child's user and system time
};

// Runs the program under a small environment (HOME=`home`, TZ, LANG, PATH)
// with its standard output going to `output` and its errors dropped; the wall
// time in seconds, peak memory and CPU time, or nothing when it could not run or failed
// (an exit status above 1).
inline std::optional<Timing> timed(const std::vector<std::string>& argv,
                                   const std::filesystem::path& home,
                                   const char* output = "/dev/null") {
  auto start = std::chrono::steady_clock::now();
  const pid_t pid = quarlo::testing::spawn(
      argv, {"HOME=" + home.string(), "TZ=UTC", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"}, output);
  if (pid == -1) return std::nullopt;
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // rg exits with 1 when nothing matched; both are fine here.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return std::nullopt;
  auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return Timing{seconds, usage.ru_maxrss, cpu(usage.ru_utime) + cpu(usage.ru_stime)};
}

}  // namespace quarlo::bench
