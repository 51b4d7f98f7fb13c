// One listing pass over a large sessions folder: walking it, the look-back
// filter and a bounded sample of every file, compared with reading every byte
// of the same files with `cat`.
//
// Generates 10,000 JSON-lines session files in a temporary folder (most under
// 256 KiB, a few hundred between 256 KiB and 1 MiB, about a hundred of several
// MB), warms the page cache, then times each side several times and prints
// the best runs and their ratio. QUARLO_BENCH_FILES overrides the count.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/timing.hpp"
#include "core/providers/files.hpp"
#include "core/providers/jsonl.hpp"
#include "tests/support/session_files.hpp"

namespace fs = std::filesystem;
using namespace quarlo;
using quarlo::bench::Clock;

namespace {

// Plain ASCII words without characters that JSON must escape. The text passes `approx` by at most
// 8 bytes, the longest word and its space less one.
std::string text_of(std::mt19937_64& rng, std::size_t approx) {
  static const char* const kWords[] = {"build", "test",  "the",  "provider", "session",
                                       "fix",   "error", "file", "path",     "a",
                                       "of",    "run",   "json"};
  std::string text;
  while (text.size() < approx) {
    text += kWords[rng() % std::size(kWords)];
    text += ' ';
  }
  return text;
}

// Writes one session file of about `size` bytes.
void write_session(const fs::path& path, std::size_t index, std::size_t size,
                   std::mt19937_64& rng) {
  constexpr std::time_t kAt = 1714557600;  // 2024-05-01T10:00:00Z
  testing::CodexRollout rollout(std::to_string(index), kAt);
  rollout.meta("/work/project");
  // Message texts vary between 80 and 3,000 bytes or slightly more. Whole messages are added, so a
  // file exceeds `size` by up to one record, which is why main measures the files afterwards.
  std::uniform_int_distribution<std::size_t> length(80, 3000);
  while (rollout.text().size() < size) rollout.message("assistant", text_of(rng, length(rng)));
  rollout.write(path);
}

// One draw picks the size band and a second the size within it. Of 10,000 files about 100 fall in
// the top band, 500 in the middle one and 9,400 in the lowest.
std::size_t pick_size(std::mt19937_64& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double roll = unit(rng);
  // Spreads sizes evenly over their logarithm, so small files dominate: between 1,024 and 262,144
  // a draw of 0.5 gives 1,024 * 256^0.5 = 16,384, and half of that band lies below it.
  auto log_uniform = [&](double lo, double hi) {
    return static_cast<std::size_t>(lo * std::pow(hi / lo, unit(rng)));
  };
  if (roll < 0.01) return log_uniform(2e6, 8e6);
  // The limits are cumulative: the first 0.01 has already returned, so this branch takes 5
  // percent.
  if (roll < 0.06) return log_uniform(262'144, 1'048'576);
  return log_uniform(1024, 262'144);
}

// Reads every byte of every file through a 128 KiB buffer, as cat does.
std::uint64_t read_all(const std::vector<fs::path>& files) {
  // Static, so the 128 KiB stay off the stack; calls must not overlap, as they would share it.
  static char buffer[128 * 1024];
  std::uint64_t total = 0;
  for (const auto& file : files) {
    std::FILE* in = std::fopen(file.c_str(), "rb");
    // A file that cannot be opened adds nothing, and main notices because the total then falls
    // short of the bytes it generated.
    if (in == nullptr) continue;
    // Has to come before the first read. It turns off stdio's own buffer, so the data goes
    // straight into the large one.
    std::setvbuf(in, nullptr, _IONBF, 0);
    while (const auto n = std::fread(buffer, 1, sizeof buffer, in)) total += n;
    std::fclose(in);
  }
  return total;
}

using quarlo::bench::seconds_since;

// The JSON-lines files below `sessions`, walked as a provider walks its
// sessions folder.
Result<std::vector<fs::path>> session_files(const fs::path& sessions) {
  providers::files::SourceRoots roots;
  roots.resolved = sessions;
  return providers::files::list_session_files(roots, {});
}

}  // namespace

int main() {
  std::size_t count = 10'000;
  if (const char* env = std::getenv("QUARLO_BENCH_FILES")) count = std::stoul(env);

  const quarlo::testing::TempDir tmp;
  const fs::path base = tmp.path();
  const fs::path sessions = base / "sessions";

  // A fixed seed, so the same count gives the same files on each run of one build.
  std::mt19937_64 rng(42);
  std::uint64_t total_bytes = 0;
  std::uint64_t sampled_bytes = 0;
  std::size_t large = 0;
  const auto generate = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    // Spreads the files over 28 day folders, numbered 1 to 28: files 0, 28 and 56 share folder 1,
    // and 10,000 files make about 357 in each.
    const fs::path day = sessions / "2024/05" / std::to_string(1 + i % 28);
    fs::create_directories(day);
    const auto size = pick_size(rng);
    const fs::path file = day / ("rollout-2024-05-01T10-00-00-" + std::to_string(i) + ".jsonl");
    write_session(file, i, size, rng);
    const auto written = fs::file_size(file);
    total_bytes += written;
    // Calculated from the sampling limits, not measured: a file up to the limit counts in full, a
    // larger one as two windows.
    sampled_bytes +=
        written <= providers::jsonl::kWholeFileLimit ? written : 2 * providers::jsonl::kWindow;
    // The comparison adds 1 for a file above the limit and 0 otherwise.
    large += written > providers::jsonl::kWholeFileLimit;
  }
  std::printf("generated %zu files (%zu above 256 KiB), %.1f MiB, in %.1f s\n", count, large,
              static_cast<double>(total_bytes) / 1048576.0, seconds_since(generate));

  // The file list for cat, in walk order.
  auto walked = session_files(sessions);
  if (!walked) return 1;
  // Placed beside the sessions folder, not in it, so the walks do not come across it.
  const fs::path list = base / "files.txt";
  {
    std::ofstream out(list, std::ios::binary);
    // The zero byte matches `xargs -0`, so spaces or quotes in a path cannot split it. The block
    // closes the stream before the command reads the list.
    for (const auto& file : *walked) out << file.native() << '\0';
  }
  const std::string cat = "xargs -0 cat < '" + list.string() + "' > /dev/null";
  if (std::system(cat.c_str()) != 0) return 1;  // warm the page cache

  // Builds a minimal session from a bounded sample, so the pass measures walking, filtering and
  // sampling rather than a provider's full conversion. A failed sample is handed on as an error.
  const providers::files::SessionReader reader =
      [](const fs::path& path) -> Result<std::optional<Session>> {
    auto sample = providers::jsonl::sample(path, 10);
    if (!sample) return fail(sample.error());
    Session session;
    session.path = path;
    session.created = Timestamp::now();
    if (sample->first) {
      if (const JsonValue* id = JsonValue(*sample->first).path({"payload", "id"})) {
        if (const auto* text = id->as_string()) session.id = *text;
      }
    }
    return std::optional<Session>(std::move(session));
  };

  constexpr int kRuns = 5;
  // The starting values are far above any real run, so the first measurement replaces them.
  double best_walk = 1e9;
  double best_pass = 1e9;
  double best_cat = 1e9;
  double best_read = 1e9;
  std::size_t listed = 0;
  // Each round times all the sides one after another, so a slow spell on the machine is less
  // likely to fall on one side only.
  for (int run = 0; run < kRuns; ++run) {
    auto start = Clock::now();
    auto files = session_files(sessions);
    const double walk = seconds_since(start);
    auto discovery = providers::files::discover_sessions(*files, 36'500, reader);
    // `start` is not reset after the walk, so this time includes it; the difference between the
    // two is the cost of discovery and sampling.
    const double pass = seconds_since(start);
    // Ends on any failure, since a pass that gave up on some files would look faster than it is.
    if (!discovery || !discovery->failures.empty()) return 1;
    listed = discovery->sessions.size();
    best_walk = std::min(best_walk, walk);
    best_pass = std::min(best_pass, pass);

    start = Clock::now();
    if (std::system(cat.c_str()) != 0) return 1;
    best_cat = std::min(best_cat, seconds_since(start));

    start = Clock::now();
    // Comparing the totals proves that every generated byte was read and keeps the result in use.
    if (read_all(*walked) != total_bytes) return 1;
    best_read = std::min(best_read, seconds_since(start));
  }

  std::printf("listed %zu sessions; sampled %.1f MiB of %.1f MiB\n", listed,
              static_cast<double>(sampled_bytes) / 1048576.0,
              static_cast<double>(total_bytes) / 1048576.0);
  std::printf("walk:                        %8.1f ms\n", best_walk * 1e3);
  // The rate uses the whole pass: 10,000 files in 0.05 s print 50.0 ms and 200000 files/s.
  std::printf("walk + discover + sample:    %8.1f ms (%.0f files/s)\n", best_pass * 1e3,
              static_cast<double>(count) / best_pass);
  std::printf("cat of every byte:           %8.1f ms (%.0f MiB/s)\n", best_cat * 1e3,
              static_cast<double>(total_bytes) / 1048576.0 / best_cat);
  std::printf("read() of every byte:        %8.1f ms (%.0f MiB/s)\n", best_read * 1e3,
              static_cast<double>(total_bytes) / 1048576.0 / best_read);
  // Below 1 the listing beats reading everything: 50 ms against 200 ms prints 0.250.
  std::printf("ratio listing / cat:         %8.3f\n", best_pass / best_cat);
  std::printf("ratio listing / read():      %8.3f\n", best_pass / best_read);
  return 0;
}
