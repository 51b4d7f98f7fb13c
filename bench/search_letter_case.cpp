// Index searches on a session full of one letter, the term in the text's
// own letter case against the term in another case that the matcher folds
// to it outside ASCII: 37,500 Cyrillic "а" searched `ааа` and `ААА`, and
// 40,000 "k" searched `kkk` and `KKK` in Kelvin signs (U+212A). Every place
// of the letter is a place of the term either way, so both searches should
// take about as long: the other case within 2x of the own, with the same
// hits. The commands take turns; the median of the runs is shown, on the
// index the first search built and again after --reindex.
//
//   bench_search_letter_case [runs]   (default 7)
//
// The homes lie in a TempDir folder (under $TMPDIR, default /tmp), deleted
// at the end. QUARLO_BENCH_BINARY runs another build of the program than
// this one's.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/process.hpp"
#include "tests/support/session_files.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using quarlo::bench::median;
using quarlo::bench::program_under_test;

// A Codex home of one session whose user message is `text`.
void make_home(const fs::path& home, const std::string& text) {
  quarlo::testing::CodexRollout("0195b3c2-7a10-7f21-9c3e-100000000001", std::time(nullptr) - 60)
      .meta("/home/bench/work", {{"originator", "codex_cli_rs"}})
      .message("user", text)
      .write_under(home);
}

struct Run {
  double seconds = 0;
  int hits = -1;
};

// One search of `term` over every day in `home`, or nothing when it failed.
std::optional<Run> search(const fs::path& home, const std::string& term) {
  const fs::path captured = home / "output.txt";
  auto timing = quarlo::bench::timed({program_under_test(), "--days", "36500", "--search", term},
                                     home, captured.c_str());
  if (!timing) return std::nullopt;
  return Run{timing->seconds, quarlo::bench::listed_sessions(captured)};
}

struct Case {
  const char* name;
  std::string letter;  // the text is this letter repeated
  int count;
  std::string own;    // the term in the text's case
  std::string other;  // the term in another case
};

}  // namespace

int main(int argc, char** argv) {
  const int runs = std::max(1, argc > 1 ? std::atoi(argv[1]) : 7);
  const Case cases[] = {
      {"37,500 Cyrillic a", "\u0430", 37500, "\u0430\u0430\u0430", "\u0410\u0410\u0410"},
      {"40,000 k", "k", 40000, "kkk", "\u212A\u212A\u212A"},
  };
  int failures = 0;
  quarlo::testing::TempDir scratch;
  int n = 0;
  for (const Case& c : cases) {
    const fs::path home = scratch / ("home-" + std::to_string(n++));
    std::string text;
    for (int i = 0; i < c.count; ++i) text += c.letter;
    make_home(home, text);
    // The index as the first search builds it from empty, then as
    // --reindex builds it again over the full index.
    for (const char* state : {"first build", "after --reindex"}) {
      if (std::string_view(state) == "first build") {
        search(home, c.own);
      } else if (!quarlo::bench::timed({program_under_test(), "--days", "36500", "--reindex"},
                                       home)) {
        std::printf("%s: --reindex failed\n", c.name);
        ++failures;
        continue;
      }
      std::vector<double> own_times;
      std::vector<double> other_times;
      int own_hits = -1;
      int other_hits = -1;
      for (int round = 0; round < runs; ++round) {
        auto own = search(home, c.own);
        auto other = search(home, c.other);
        if (!own || !other) {
          std::printf("%s, %s: a search failed\n", c.name, state);
          ++failures;
          break;
        }
        own_times.push_back(own->seconds);
        other_times.push_back(other->seconds);
        own_hits = own->hits;
        other_hits = other->hits;
      }
      if (own_times.empty()) continue;
      const double own = median(own_times);
      const double other = median(other_times);
      const bool ok = other <= 2 * own && own_hits == other_hits && own_hits == 1;
      std::printf(
          "%-18s %-16s --search %s %8.1f ms (%d hit)   --search %s %8.1f ms (%d hit)   %.2fx  %s\n",
          c.name, state, c.own.c_str(), own * 1e3, own_hits, c.other.c_str(), other * 1e3,
          other_hits, other / own, ok ? "ok" : "FAILED (target: within 2x, same hits)");
      failures += ok ? 0 : 1;
      std::fflush(stdout);
    }
  }
  return failures == 0 ? 0 : 1;
}
