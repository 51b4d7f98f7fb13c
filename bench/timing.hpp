// Timing helpers shared by the benchmark programs.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <type_traits>

namespace quarlo::bench {

using Clock = std::chrono::steady_clock;

// Seconds from `start` to now.
inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of three runs of `run`, in seconds. A run that returns false ends
// the program with status 1 (a failed read must not pass for a fast one).
template <class F>
double best_of_three(F&& run) {
  double best = 1e300;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    if constexpr (std::is_same_v<std::invoke_result_t<F&>, bool>) {
      if (!run()) std::exit(1);
    } else {
      run();
    }
    best = std::min(best, seconds_since(start));
  }
  return best;
}

}  // namespace quarlo::bench
