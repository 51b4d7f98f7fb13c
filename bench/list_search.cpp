// Times `quarlo --list` and `quarlo --search <word> -q role:user` over a
// generated home of 10,000 sessions (Codex, Claude Code, Pi and Kimi, 2,500
// each) and sets them next to `rg -l <word>` over the same files (the agents'
// folders are hidden, so ripgrep is told to enter them), with each program's
// peak memory.
//
//   bench_list_search [sessions] [runs]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench/claude_home.hpp"
#include "bench/process.hpp"
#include "tests/support/session_files.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using quarlo::bench::find_on_path;
using quarlo::bench::timed;
using quarlo::bench::Timing;

constexpr const char* kNeedle = "zanzibar";

const char* const kWords[] = {
    "refactor", "parser",  "cache",    "thread",  "index",   "module",  "config", "test",
    "failing",  "build",   "release",  "branch",  "merge",   "review",  "docs",   "schema",
    "query",    "latency", "memory",   "handler", "request", "timeout", "retry",  "logging",
    "metrics",  "deploy",  "rollback", "feature", "flag",    "option",  "render", "layout",
};

std::string words(unsigned seed, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    seed = seed * 1103515245u + 12345u;
    if (!out.empty()) out += ' ';
    out += kWords[(seed >> 16) % std::size(kWords)];
  }
  return out;
}

// One conversation: alternating user and assistant texts. The needle sits in
// a user message of every 101st session and in an assistant message of every
// 37th (both spread over the four agents), so the role filter has work to do.
bool needle_for_user(int n) { return n % 101 == 0; }
bool needle_for_assistant(int n) { return n % 37 == 0; }

std::vector<std::pair<std::string, std::string>> conversation(int n) {
  std::vector<std::pair<std::string, std::string>> turns;
  for (int turn = 0; turn < 6; ++turn) {
    std::string user = "Please look at the " + words(n * 31 + turn, 24);
    std::string answer = "I changed the " + words(n * 17 + turn, 60) + ". Tests pass.";
    if (turn == 3 && needle_for_user(n)) user.append(" near ").append(kNeedle);
    if (turn == 4 && needle_for_assistant(n))
      answer.append(" ").append(kNeedle).append(" mentioned");
    turns.emplace_back(std::move(user), std::move(answer));
  }
  return turns;
}

void codex(const fs::path& home, int n, std::time_t t) {
  const std::string id = "0195b3c2-7a10-7f21-9c3e-" + std::to_string(100000000000 + n);
  const std::string cwd = "/home/bench/work/project" + std::to_string(n % 40);
  quarlo::testing::CodexRollout rollout(id, t);
  rollout.meta(cwd, {{"originator", "codex_cli_rs"}, {"cli_version", "0.38.0"}})
      .turn_context(cwd, "gpt-5-codex")
      .message("user", "<environment_context>\n  <cwd>" + cwd + "</cwd>\n</environment_context>");
  for (const auto& [user, answer] : conversation(n)) {
    rollout.message("user", user).message("assistant", answer);
  }
  rollout.write_under(home);
}

void claude(const fs::path& home, int n, std::time_t t) {
  quarlo::bench::write_claude_session(home, n, t, conversation(n));
}

void pi(const fs::path& home, int n, std::time_t t) {
  const std::string id = "5c1f9e7a-2b3d-4c6e-8f0a-" + std::to_string(300000000000 + n);
  quarlo::testing::PiSession session(id, t, "/home/bench/work/recipes");
  for (const auto& [user, answer] : conversation(n)) {
    session.message("user", user).message("assistant", answer, "claude-sonnet-4-20250514");
  }
  session.write_in(home / ".pi/agent/sessions/--home-bench-work-recipes--");
}

void kimi(const fs::path& home, int n, std::time_t t) {
  quarlo::testing::KimiSession session("6f1c2d3e-kimi-" + std::to_string(n),
                                       "Session " + std::to_string(n), t);
  for (const auto& [user, answer] : conversation(n)) {
    session.message("user", user)
        .message("assistant",
                 quarlo::JsonArray{quarlo::JsonObject{{"type", "text"}, {"text", answer}}});
  }
  session.write_in(session.folder(home, "c0e4b6d3f3a7ca2a1d7e326c3c58acb8"));
}

// The best of `runs` timings (after one warm-up run that fills the page cache)
// and the highest peak memory seen.
std::optional<Timing> best_of(const std::vector<std::string>& argv, const fs::path& home,
                              int runs) {
  if (!timed(argv, home)) return std::nullopt;
  std::optional<Timing> best;
  for (int i = 0; i < runs; ++i) {
    auto t = timed(argv, home);
    if (!t) return std::nullopt;
    if (!best) {
      best = t;
      continue;
    }
    best->seconds = std::min(best->seconds, t->seconds);
    best->peak_kb = std::max(best->peak_kb, t->peak_kb);
  }
  return best;
}

// Times `first` and `second` in turn, `rounds` times after one warm-up run
// of each, so both meet the same load: the best time of each and the median
// of the per-round ratios first / second.
struct Paired {
  double first = 0;
  double second = 0;
  double median_ratio = 0;
};
std::optional<Paired> alternate(const std::vector<std::string>& first,
                                const std::vector<std::string>& second, const fs::path& home,
                                int rounds) {
  if (!timed(first, home) || !timed(second, home)) return std::nullopt;
  Paired out;
  std::vector<double> ratios;
  for (int i = 0; i < rounds; ++i) {
    auto a = timed(first, home);
    auto b = timed(second, home);
    if (!a || !b || b->seconds <= 0) return std::nullopt;
    out.first = i == 0 ? a->seconds : std::min(out.first, a->seconds);
    out.second = i == 0 ? b->seconds : std::min(out.second, b->seconds);
    ratios.push_back(a->seconds / b->seconds);
  }
  if (ratios.empty()) return std::nullopt;
  std::sort(ratios.begin(), ratios.end());
  out.median_ratio = ratios[ratios.size() / 2];
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int sessions = argc > 1 ? std::atoi(argv[1]) : 10000;
  int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  quarlo::testing::TempDir tmp;
  fs::path home = tmp.path();

  auto made = Clock::now();
  std::time_t now = std::time(nullptr);
  for (int n = 0; n < sessions; ++n) {
    std::time_t t = now - 60 - static_cast<std::time_t>(n) * 5 * 86400 / std::max(sessions, 1);
    switch (n % 4) {
      case 0:
        codex(home, n, t);
        break;
      case 1:
        claude(home, n, t);
        break;
      case 2:
        pi(home, n, t);
        break;
      default:
        kimi(home, n, t);
        break;
    }
  }
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  std::printf("home: %d sessions, %.1f MB, generated in %.1f s\n", sessions, bytes / 1e6,
              std::chrono::duration<double>(Clock::now() - made).count());

  const std::string quarlo = QUARLO_BINARY;
  struct Case {
    const char* name;
    std::vector<std::string> argv;
  };
  std::vector<Case> cases = {
      {"quarlo --list", {quarlo, "--list"}},
      {"quarlo --search zanzibar -q role:user", {quarlo, "--search", kNeedle, "-q", "role:user"}},
      {"quarlo --search zanzibar", {quarlo, "--search", kNeedle}},
  };
  auto rg = find_on_path("rg");
  std::optional<double> baseline;
  if (rg) {
    auto t = best_of({*rg, "-l", "--hidden", "--no-ignore", kNeedle, home.string()}, home, runs);
    if (t) {
      baseline = t->seconds;
      std::printf("%-40s %8.3f s  %6.1f MB\n", "rg -l --hidden --no-ignore zanzibar", t->seconds,
                  t->peak_kb / 1024.0);
    }
  } else {
    std::printf("ripgrep (rg) not found: comparison skipped\n");
  }
  // The searches must find exactly the sessions holding the needle.
  int user_hits = 0, any_hits = 0;
  for (int n = 0; n < sessions; ++n) {
    user_hits += needle_for_user(n);
    any_hits += needle_for_user(n) || needle_for_assistant(n);
  }
  int failures = 0;
  for (std::size_t i = 1; i < cases.size(); ++i) {
    fs::path captured = home / "search-output.txt";
    timed(cases[i].argv, home, captured.c_str());
    const int hits = quarlo::bench::listed_sessions(captured);
    fs::remove(captured);
    int expected = i == 1 ? user_hits : any_hits;
    std::printf("%-40s %d hits (expected %d)\n", cases[i].name, hits, expected);
    if (hits != expected) ++failures;
  }
  for (const auto& c : cases) {
    auto t = best_of(c.argv, home, runs);
    if (!t) {
      std::printf("%-40s failed\n", c.name);
      ++failures;
      continue;
    }
    if (baseline && *baseline > 0) {
      std::printf("%-40s %8.3f s  %6.1f MB  (%.1fx rg)\n", c.name, t->seconds, t->peak_kb / 1024.0,
                  t->seconds / *baseline);
    } else {
      std::printf("%-40s %8.3f s  %6.1f MB\n", c.name, t->seconds, t->peak_kb / 1024.0);
    }
  }
  // The listing against ripgrep once more, in turns, since a busy machine
  // moves best-of timings taken minutes apart.
  if (rg) {
    const int rounds = std::max(runs, 10);
    auto paired =
        alternate(cases[0].argv, {*rg, "-l", "--hidden", "--no-ignore", kNeedle, home.string()},
                  home, rounds);
    double load[1] = {0};  // the one-minute load average; 0 when unknown
    if (getloadavg(load, 1) != 1) load[0] = 0;
    if (paired) {
      std::printf("%-40s %8.3f s vs %.3f s, median ratio %.2fx over %d rounds (load %.2f)\n",
                  "quarlo --list / rg, in turns", paired->first, paired->second,
                  paired->median_ratio, rounds, load[0]);
    } else {
      std::printf("%-40s failed\n", "quarlo --list / rg, in turns");
      ++failures;
    }
  }
  if (std::getenv("QUARLO_BENCH_KEEP") != nullptr) {
    tmp.keep();
    std::printf("home kept at %s\n", home.c_str());
  }
  return failures == 0 ? 0 : 1;
}
