// Index searches whose cost should follow their hits, over homes of small
// sessions (2 to 20 KB, half Codex, half Claude Code) of growing size, in
// CPU seconds (user and system) of the program:
//
// - the first build (the first search, on an empty cache);
// - warm: `--list`, a word in every session, the same with `limit:20`, two
//   words in every session, and a word in 1% of the sessions;
// - for each home, every command's hits and a hash of its output (compare
//   two builds' hashes to check that a change kept every byte).
//
// The word in every session should cost within 10x of itself at the
// smallest home and within 10x of `--list` of the same home.
//
//   bench_search_hits [runs] [sessions...]   (defaults 3, 2000 16000)
//
// QUARLO_BENCH_BASELINE names another build of the program to time in turns
// with this one, each with its own index over a copy of the session files;
// the ratios of the medians are shown. The homes lie in a TempDir folder
// (under $TMPDIR, default /tmp) and are deleted at the end unless
// QUARLO_BENCH_KEEP is set. QUARLO_BENCH_BINARY runs another build than
// this one's.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/claude_home.hpp"
#include "bench/process.hpp"
#include "bench/pseudo_words.hpp"
#include "tests/support/session_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using quarlo::bench::median;
using quarlo::bench::program_under_test;
using quarlo::bench::pseudo_word;

// In every session, once per message pair.
constexpr const char* kEverywhere = "parser";
constexpr const char* kAlsoEverywhere = "handler";
// In 1% of the sessions.
constexpr const char* kRare = "quokka";
bool has_rare(int n) { return n % 100 == 7; }

std::string words(unsigned seed, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    if (!out.empty()) out += ' ';
    out += pseudo_word(seed);
  }
  return out;
}

// The message pairs of session `n`: 2 to 20 KB in all.
std::vector<std::pair<std::string, std::string>> conversation(int n) {
  unsigned seed = static_cast<unsigned>(n) * 2654435761u;
  seed = seed * 1103515245u + 12345u;
  const std::size_t bytes = 2000 + (seed >> 8) % 18000;
  const std::size_t pairs = std::max<std::size_t>(1, bytes / 1500);
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t i = 0; i < pairs; ++i) {
    const auto s = static_cast<unsigned>(n * 7919 + i * 31);
    std::string user = "Turn " + std::to_string(i) + ": the " + kEverywhere + " " + words(s, 300);
    if (i == pairs / 2 && has_rare(n)) user += std::string(" ") + kRare;
    out.emplace_back(std::move(user),
                     words(s + 17, 600) + " " + kAlsoEverywhere + " " + words(s + 5, 500));
  }
  return out;
}

void codex(const fs::path& home, int n, std::time_t t) {
  const std::string id = "0195b3c2-7a10-7f21-9c3e-" + std::to_string(100000000000 + n);
  const std::string cwd = "/home/bench/work/project" + std::to_string(n % 40);
  quarlo::testing::CodexRollout rollout(id, t);
  rollout.meta(cwd, {{"originator", "codex_cli_rs"}}).turn_context(cwd, "gpt-5-codex");
  for (const auto& [user, answer] : conversation(n)) {
    rollout.message("user", user).message("assistant", answer);
  }
  rollout.write_under(home);
}

void claude(const fs::path& home, int n, std::time_t t) {
  quarlo::bench::write_claude_session(home, n, t, conversation(n));
}

fs::path make_home(const fs::path& scratch, int sessions) {
  const fs::path home = scratch / ("home-" + std::to_string(sessions));
  const std::time_t now = std::time(nullptr);
  for (int n = 0; n < sessions; ++n) {
    const std::time_t t =
        now - 60 - static_cast<std::time_t>(n) * 5 * 86400 / std::max(sessions, 1);
    if (n % 2 == 0) {
      codex(home, n, t);
    } else {
      claude(home, n, t);
    }
  }
  return home;
}

struct Run {
  double cpu = 0;
  int hits = 0;
  std::uint64_t hash = 0;
};

// FNV-1a of the file's bytes.
std::uint64_t hash_of(const fs::path& file) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const char c : quarlo::testing::read_file(file)) {
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return h;
}

// Runs `program` over every day with HOME = `home`: its CPU time, hits and
// output hash, or nothing when it failed.
std::optional<Run> run(const char* program, const std::vector<std::string>& args,
                       const fs::path& home) {
  std::vector<std::string> argv = {program, "--days", "36500"};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path captured = home / "output.txt";
  auto timing = quarlo::bench::timed(argv, home, captured.c_str());
  if (!timing) return std::nullopt;
  return Run{timing->cpu_seconds, quarlo::bench::listed_sessions(captured), hash_of(captured)};
}

struct Command {
  const char* name;
  std::vector<std::string> args;
  bool first_build = false;  // run on an empty cache
};

// The medians of one program's commands over the rounds.
struct Figures {
  std::vector<std::vector<double>> cpu;
  std::vector<Run> last;
  int failures = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<int> homes;
  for (int i = 2; i < argc; ++i) homes.push_back(std::atoi(argv[i]));
  if (homes.empty()) homes = {2000, 16000};
  const char* baseline = std::getenv("QUARLO_BENCH_BASELINE");
  if (baseline != nullptr && *baseline == '\0') baseline = nullptr;

  const std::vector<Command> commands = {
      {"first build (--search quokka)", {"--search", kRare}, true},
      {"--list", {"--list"}},
      {"--search parser (every session)", {"--search", kEverywhere}},
      {"--search parser -q limit:20", {"--search", kEverywhere, "-q", "limit:20"}},
      {"--search \"parser handler\" (every)",
       {"--search", std::string(kEverywhere) + " " + kAlsoEverywhere}},
      {"--search quokka (1%)", {"--search", kRare}},
  };
  quarlo::testing::TempDir scratch;
  int failures = 0;
  std::vector<double> everywhere;  // this program's median per home
  for (const int sessions : homes) {
    const fs::path home = make_home(scratch.path(), sessions);
    int rare = 0;
    for (int n = 0; n < sessions; ++n) rare += has_rare(n);
    std::vector<std::pair<const char*, fs::path>> programs = {{program_under_test(), home}};
    if (baseline != nullptr) {
      const fs::path other = scratch.path() / ("baseline-" + std::to_string(sessions));
      fs::copy(home, other, fs::copy_options::recursive);
      programs.emplace_back(baseline, other);
    }
    std::printf("home: %d sessions (half Codex, half Claude Code, 2-20 KB each)\n", sessions);
    std::fflush(stdout);
    std::vector<Figures> figures(programs.size());
    for (auto& f : figures) {
      f.cpu.resize(commands.size());
      f.last.resize(commands.size());
    }
    // A warm-up of each: the page cache and the index.
    for (const auto& [program, where] : programs) run(program, {"--search", kRare}, where);
    for (int round = 0; round < runs; ++round) {
      for (std::size_t c = 0; c < commands.size(); ++c) {
        // The programs take turns, in the other order every other round.
        for (std::size_t turn = 0; turn < programs.size(); ++turn) {
          const std::size_t p = round % 2 == 0 ? turn : programs.size() - 1 - turn;
          const auto& [program, where] = programs[p];
          if (commands[c].first_build) fs::remove_all(where / ".cache");
          auto done = run(program, commands[c].args, where);
          if (!done) {
            ++figures[p].failures;
            continue;
          }
          figures[p].cpu[c].push_back(done->cpu);
          figures[p].last[c] = *done;
        }
      }
    }
    const double list = median(figures[0].cpu[1]);
    for (std::size_t c = 0; c < commands.size(); ++c) {
      const Run& last = figures[0].last[c];
      const double ours = median(figures[0].cpu[c]);
      std::printf("  %-38s %8.3f s CPU  %7.2fx list  %6d hits  output %016llx", commands[c].name,
                  ours, list > 0 ? ours / list : 0.0, last.hits,
                  static_cast<unsigned long long>(last.hash));
      if (figures.size() > 1) {
        const double theirs = median(figures[1].cpu[c]);
        std::printf("  | baseline %8.3f s = %.3fx%s", theirs, theirs > 0 ? ours / theirs : 0.0,
                    figures[1].last[c].hash == last.hash ? "" : "  OUTPUT DIFFERS");
        if (figures[1].last[c].hash != last.hash) ++failures;
      }
      std::printf("\n");
      // The list prints no hits.
      const int expected = c == 1 ? 0 : c == 0 || c == 5 ? rare : c == 3 ? 20 : sessions;
      if (last.hits != expected) {
        std::printf("    wrong hit count: expected %d\n", expected);
        ++failures;
      }
    }
    for (const auto& f : figures) failures += f.failures;
    everywhere.push_back(median(figures[0].cpu[2]));
    std::printf("  the word in every session: %.2fx --list (target 10x)\n",
                list > 0 ? everywhere.back() / list : 0.0);
    if (everywhere.size() > 1) {
      std::printf("  the word in every session: %.2fx its figure at %d sessions (target 10x)\n",
                  everywhere.back() / everywhere.front(), homes.front());
    }
    std::fflush(stdout);
    if (std::getenv("QUARLO_BENCH_KEEP") == nullptr) {
      for (const auto& [program, where] : programs) fs::remove_all(where);
    }
  }
  if (std::getenv("QUARLO_BENCH_KEEP") != nullptr) {
    scratch.keep();
    std::printf("homes kept in %s\n", scratch.path().c_str());
  }
  return failures == 0 ? 0 : 1;
}
