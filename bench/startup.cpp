// Start-up cost: `quarlo --version` and `quarlo --list` on an empty home set
// next to a C program that does nothing but call into SQLite (so it loads the
// one library every quarlo run needs), each timed as the median of many runs.
// Also lists the shared objects the program loads before main, which must
// not include libcurl (it is loaded only when a request is made).
//
//   bench_startup [runs]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bench/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using quarlo::bench::find_on_path;
using quarlo::bench::timed;

// The median wall time of `runs` runs after one warm-up, or nothing on a failure.
std::optional<double> median_of(const std::vector<std::string>& argv, const fs::path& home,
                                int runs) {
  if (!timed(argv, home)) return std::nullopt;
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    auto t = timed(argv, home);
    if (!t) return std::nullopt;
    seconds.push_back(t->seconds);
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds[seconds.size() / 2];
}

// The shared objects the dynamic loader maps for `program` before main (the
// list `ldd` shows), one per line.
std::vector<std::string> loaded_objects(const std::string& program, const fs::path& scratch) {
  const fs::path listing = scratch / "objects.txt";
  const std::string command =
      "LD_TRACE_LOADED_OBJECTS=1 '" + program + "' > '" + listing.string() + "' 2>/dev/null";
  std::vector<std::string> objects;
  if (std::system(command.c_str()) != 0) return objects;
  std::istringstream in(quarlo::testing::read_file(listing));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string name;
    words >> name;
    if (!name.empty()) objects.push_back(name);
  }
  return objects;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const quarlo::testing::TempDir tmp;
  const fs::path scratch = tmp.path();
  const fs::path home = scratch / "home";
  fs::create_directories(home);

  // The baseline, built here with the system's C compiler.
  const fs::path source = scratch / "baseline.c";
  const fs::path baseline = scratch / "baseline";
  std::ofstream(source) << "#include <sqlite3.h>\n"
                           "int main(void) { return sqlite3_libversion_number() > 0 ? 0 : 1; }\n";
  auto cc = find_on_path("cc");
  const std::string build = (cc ? *cc : std::string("cc")) + " -O2 -o '" + baseline.string() +
                            "' '" + source.string() + "' -lsqlite3";
  const bool have_baseline = cc && std::system(build.c_str()) == 0;
  if (!have_baseline) std::printf("no C compiler or SQLite headers: baseline skipped\n");

  const std::string quarlo = QUARLO_BINARY;
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  std::vector<Case> cases = {
      {"quarlo --version", {quarlo, "--version"}},
      {"quarlo --list (empty home)", {quarlo, "--list"}},
  };
  std::optional<double> base;
  if (have_baseline) {
    base = median_of({baseline.string()}, home, runs);
    if (base) std::printf("%-32s %8.2f ms\n", "C program linked to SQLite", *base * 1e3);
  }
  int failures = 0;
  for (const Case& c : cases) {
    auto t = median_of(c.argv, home, runs);
    if (!t) {
      std::printf("%-32s failed\n", c.name);
      ++failures;
      continue;
    }
    if (base && *base > 0) {
      std::printf("%-32s %8.2f ms  (%.2fx)\n", c.name, *t * 1e3, *t / *base);
    } else {
      std::printf("%-32s %8.2f ms\n", c.name, *t * 1e3);
    }
  }

  const auto objects = loaded_objects(quarlo, scratch);
  bool curl = false;
  for (const auto& name : objects) curl |= name.find("libcurl") != std::string::npos;
  std::printf("shared objects loaded at start: %zu%s\n", objects.size(),
              curl ? " (libcurl among them)" : ", libcurl not among them");
  if (curl) ++failures;
  return failures == 0 ? 0 : 1;
}
