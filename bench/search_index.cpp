// The full-text index over a generated Codex home whose session sizes are
// spread log-normally (median about 45 KB, a tail of multi-MB sessions):
//
// 1. the first build, by the first search (a word in 2% of the sessions, on
//    an empty cache): its time, sessions per second, peak memory and file
//    size, next to a bare FTS5 insert of the same titles and texts into the
//    same two tables with SQLite's default settings, one session at a time in
//    one transaction;
// 2. warm searches next to `quarlo --list`, the commands taking turns: a word
//    in every session with and without `limit:20`, words in 2% of the
//    sessions on the trigram route and on the stored-text route, and two
//    Cyrillic words (`вода`, `сервер`) each in 2% of the sessions, timed
//    against the Latin word of that frequency; each with its peak memory and
//    a hash of its output (compare two builds' hashes to check that a change
//    kept every byte);
// 3. with a size in MB as third argument, the peak memory of indexing one
//    session of that size;
// 4. a warm search in process reads no session;
// 5. `quarlo --reindex` over the full index: its time, the file size and the
//    time of the word in every session next to those of the first build;
// 6. searches started while `quarlo --reindex` runs, one after another: all
//    complete with every hit and without a warning, none waits out the lock;
// 7. three loops of such searches racing `quarlo --reindex` run back to back
//    for 60 s: every search complete, none with a warning.
//
//   bench_search_index [sessions] [runs] [big-session-MB]   (defaults 2000, 3, 0)
//
// The home lies in a TempDir folder (under $TMPDIR, default /tmp) and is
// deleted unless QUARLO_BENCH_KEEP is set; a home of the same size kept there
// by an earlier run is reused.
// QUARLO_BENCH_BINARY runs another build of the program than this one's;
// QUARLO_BENCH_BASELINE names a build to time the word in 2% of the sessions
// and the list against, in alternating runs (at least 10). With
// QUARLO_BENCH_WARM_ONLY set, the benchmark ends after the warm searches.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/process.hpp"
#include "bench/pseudo_words.hpp"
#include "bench/timing.hpp"
#include "core/io/sink.hpp"
#include "core/query/filter.hpp"
#include "core/query/index/store.hpp"
#include "core/query/scanner.hpp"
#include "core/query/session_text.hpp"
#include "core/text/lang.hpp"
#include "tests/support/spawn.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/time_text.hpp"

namespace {

namespace fs = std::filesystem;
using quarlo::bench::Clock;
using quarlo::bench::median;
using quarlo::bench::program_under_test;
using quarlo::bench::pseudo_word;
using quarlo::bench::seconds_since;
using quarlo::testing::utc;

// In every session, once per turn.
constexpr const char* kEverywhere = "parser";
// In 2% of the sessions each: the trigram route, the stored-text route (the
// letter i keeps it off the trigram route).
constexpr const char* kRare = "quokka";
constexpr const char* kRareWithI = "zanzibar";

bool has_rare(int n) { return n % 50 == 0; }
bool has_rare_with_i(int n) { return n % 50 == 25; }
// Cyrillic words, each in as many sessions as kRare.
constexpr const char* kCyrillic[] = {"вода", "сервер"};
bool has_cyrillic(int n, int word) { return n % 50 == 10 + 20 * word; }

void append_words(std::string& out, unsigned seed, std::size_t bytes) {
  const std::size_t end = out.size() + bytes;
  while (out.size() < end) {
    out += ' ';
    out += pseudo_word(seed);
  }
}

std::string session_id(int n) {
  return "0195b3c2-7a10-7f21-9c3e-" + std::to_string(100000000000 + n);
}

// A Codex session of about `bytes` bytes in turns of about 8 KB.
void codex(const fs::path& home, int n, std::time_t t, std::size_t bytes) {
  const std::string id = session_id(n);
  const std::string stamp = utc(t, "%Y-%m-%dT%H:%M:%S.000Z");
  const std::string head = R"({"timestamp":")" + stamp + R"(","type":"response_item","payload":{)";
  fs::path path = home / ".codex/sessions" / utc(t, "%Y/%m/%d") /
                  ("rollout-" + utc(t, "%Y-%m-%dT%H-%M-%S") + "-" + id + ".jsonl");
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << R"({"timestamp":")" << stamp << R"(","type":"session_meta","payload":{"id":")" << id
      << R"(","timestamp":")" << stamp
      << R"(","cwd":"/home/bench/work","originator":"codex_cli_rs"}})"
      << "\n";
  const std::size_t turns = std::max<std::size_t>(1, bytes / 8000);
  std::string line;
  for (std::size_t i = 0; i < turns; ++i) {
    const unsigned seed = static_cast<unsigned>(n * 7919 + i * 31);
    line = head + R"("type":"message","role":"user","content":[{"type":"input_text","text":")";
    line += "Session " + std::to_string(n) + " turn " + std::to_string(i) + ": the " + kEverywhere;
    append_words(line, seed, 1800);
    if (i == turns / 2 && has_rare(n)) line += std::string(" ") + kRare;
    if (i == turns / 2 && has_rare_with_i(n)) line += std::string(" ") + kRareWithI;
    for (int w = 0; w < 2; ++w) {
      if (i == turns / 2 && has_cyrillic(n, w)) line += std::string(" ") + kCyrillic[w];
    }
    line += "\"}]}}\n";
    out << line;
    line =
        head + R"("type":"message","role":"assistant","content":[{"type":"output_text","text":")";
    append_words(line, seed + 17, 5800);
    line += "\"}]}}\n";
    out << line;
  }
}

// Log-normal sizes: median e^10.7 (about 45 KB), sigma 1.5, at most 40 MB.
std::vector<std::size_t> sizes(int sessions) {
  std::mt19937_64 random(20260101);
  std::lognormal_distribution<double> spread(10.7, 1.5);
  std::vector<std::size_t> out;
  for (int n = 0; n < sessions; ++n) {
    out.push_back(static_cast<std::size_t>(std::clamp(spread(random), 4000.0, 40e6)));
  }
  return out;
}

std::uintmax_t folder_bytes(const fs::path& folder) {
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  return bytes;
}

// The name changes with what the sessions hold, so that a home kept by a run
// that wrote other words is not reused.
std::string home_name(int sessions) { return "search-index-home-2-" + std::to_string(sessions); }

// The complete home of `sessions` sessions that an earlier run kept in its
// TempDir folder beside `scratch`, if there is one.
std::optional<fs::path> kept_home(const fs::path& scratch, int sessions) {
  std::error_code ec;
  for (fs::directory_iterator it(scratch.parent_path(), ec), end; !ec && it != end;
       it.increment(ec)) {
    fs::path home = it->path() / home_name(sessions);
    std::error_code unreadable;
    if (it->path().filename().string().starts_with("quarlo-test-") &&
        fs::exists(home / ".codex/done", unreadable)) {
      return home;
    }
  }
  return std::nullopt;
}

// Makes the home of `sessions` sessions in `scratch`; the marker at its end
// tells a later run that the home is complete.
fs::path make_home(const fs::path& scratch, int sessions) {
  fs::path home = scratch / home_name(sessions);
  std::time_t now = std::time(nullptr);
  auto spread = sizes(sessions);
  for (int n = 0; n < sessions; ++n) {
    codex(home, n, now - 60 - static_cast<std::time_t>(n) * 5 * 86400 / std::max(sessions, 1),
          spread[static_cast<std::size_t>(n)]);
  }
  std::ofstream(home / ".codex/done") << "";
  return home;
}

struct Run {
  double seconds = 0;
  long peak_kb = 0;
  int hits = 0;
  std::uint64_t hash = 0;
  double cpu_seconds = 0;
};

// FNV-1a of the file's bytes.
std::uint64_t hash_of(const fs::path& file) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const char c : quarlo::testing::read_file(file)) {
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  return h;
}

// Runs quarlo with HOME = `home` over every day; wall time, peak resident
// memory, the number of hits printed and a hash of standard output, or
// nothing when it could not run or failed. `program` is another build to run.
std::optional<Run> run_quarlo(std::vector<std::string> args, const fs::path& home,
                              const char* program = program_under_test()) {
  std::vector<std::string> argv = {program, "--days", "36500"};
  argv.insert(argv.end(), args.begin(), args.end());
  const fs::path captured = home / "output.txt";
  auto timing = quarlo::bench::timed(argv, home, captured.c_str());
  if (!timing) return std::nullopt;
  Run run{timing->seconds, timing->peak_kb};
  run.cpu_seconds = timing->cpu_seconds;
  run.hits = quarlo::bench::listed_sessions(captured);
  run.hash = hash_of(captured);
  return run;
}

// A provider that counts the reads of the one it wraps.
class Counting final : public quarlo::Provider {
 public:
  explicit Counting(std::unique_ptr<quarlo::Provider> inner) : inner_(std::move(inner)) {}
  quarlo::Result<quarlo::Discovery> discover(std::int64_t days,
                                             const quarlo::WarningSink& sink) override {
    return inner_->discover(days, sink);
  }
  quarlo::Result<quarlo::Lookup> find(std::string_view id,
                                      const quarlo::WarningSink& sink) override {
    return inner_->find(id, sink);
  }
  quarlo::Result<quarlo::SessionData> read(const quarlo::Session& session, quarlo::Lang lang,
                                           const quarlo::WarningSink& sink) const override {
    ++reads;
    return inner_->read(session, lang, sink);
  }
  const fs::path& source_root() const override { return inner_->source_root(); }
  quarlo::Result<std::vector<quarlo::SearchRoot>> search_roots() const override {
    return inner_->search_roots();
  }
  std::vector<fs::path> change_sources(const quarlo::Session& session) const override {
    return inner_->change_sources(session);
  }
  mutable std::atomic<int> reads{0};

 private:
  std::unique_ptr<quarlo::Provider> inner_;
};

// Seconds to insert every session's title and searchable text into fresh
// copies of the two tables with SQLite's default settings, in one
// transaction; the sessions are read one at a time and only the inserts are
// timed.
double bare_insert(quarlo::AgentScan& scan, const fs::path& file) {
  fs::remove(file);
  fs::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_exec(db,
               "CREATE VIRTUAL TABLE sessions_fts USING fts5(agent_name UNINDEXED, session_id "
               "UNINDEXED, title, content, tokenize='unicode61 remove_diacritics 1');"
               "CREATE VIRTUAL TABLE sessions_fts_trigram USING fts5(agent_name UNINDEXED, "
               "session_id UNINDEXED, title, content, tokenize='trigram');",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* words = nullptr;
  sqlite3_stmt* trigrams = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO sessions_fts (rowid, agent_name, session_id, title, content) "
                     "VALUES (?, 'codex', ?, ?, ?)",
                     -1, &words, nullptr);
  sqlite3_prepare_v2(db,
                     "INSERT INTO sessions_fts_trigram (rowid, agent_name, session_id, title, "
                     "content) VALUES (?, 'codex', ?, ?, ?)",
                     -1, &trigrams, nullptr);
  double seconds = 0;
  auto timed = [&](auto&& work) {
    auto start = Clock::now();
    work();
    seconds += seconds_since(start);
  };
  timed([&] { sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr); });
  std::int64_t rowid = 0;
  for (const auto& agent : scan.agents) {
    for (const auto& session : agent.sessions) {
      auto data = agent.provider->read(session, quarlo::Lang::en,
                                       [](quarlo::Warning) -> quarlo::Status { return {}; });
      if (!data) continue;
      const std::string text = quarlo::query::session_text::searchable(*data);
      ++rowid;
      timed([&] {
        const std::string title_words = quarlo::query::index::separate_cjk(session.title);
        const std::string text_words = quarlo::query::index::separate_cjk(text);
        auto insert = [&](sqlite3_stmt* stmt, const std::string& title, const std::string& body) {
          sqlite3_bind_int64(stmt, 1, rowid);
          sqlite3_bind_text(stmt, 2, session.id.data(), static_cast<int>(session.id.size()),
                            SQLITE_STATIC);
          sqlite3_bind_text(stmt, 3, title.data(), static_cast<int>(title.size()), SQLITE_STATIC);
          sqlite3_bind_text(stmt, 4, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
          sqlite3_step(stmt);
          sqlite3_reset(stmt);
        };
        insert(words, title_words, text_words);
        insert(trigrams, session.title, text);
      });
    }
  }
  timed([&] { sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr); });
  sqlite3_finalize(words);
  sqlite3_finalize(trigrams);
  sqlite3_close(db);
  fs::remove(file);
  return seconds;
}

// Runs quarlo like run_quarlo without waiting: its process id, or -1.
pid_t start_quarlo(std::vector<std::string> args, const fs::path& home, const fs::path& out,
                   const fs::path& err) {
  std::vector<std::string> argv = {program_under_test(), "--days", "36500"};
  argv.insert(argv.end(), args.begin(), args.end());
  return quarlo::testing::spawn(
      argv, {"HOME=" + home.string(), "TZ=UTC", "LANG=C.UTF-8", "PATH=/usr/bin:/bin"}, out, err);
}

// One search for the word in 2% of the sessions, its output in files named
// after `tag`.
struct Searched {
  bool clean = false;   // status 0, every hit, nothing on standard error
  bool locked = false;  // a warning of a lock waited out
  double seconds = 0;
  std::string err;
};

std::optional<Searched> search_once(const fs::path& home, int rare, const std::string& tag) {
  auto began = Clock::now();
  const fs::path out = home / (tag + ".out");
  const fs::path err_file = home / (tag + ".err");
  pid_t search = start_quarlo({"--search", kRare}, home, out, err_file);
  int status = 0;
  if (search < 0 || ::waitpid(search, &status, 0) != search) return std::nullopt;
  Searched searched;
  searched.seconds = seconds_since(began);
  const int hits = quarlo::bench::listed_sessions(out);
  searched.err = quarlo::testing::read_file(err_file);
  searched.locked = searched.err.find("database is locked") != std::string::npos;
  searched.clean =
      WIFEXITED(status) && WEXITSTATUS(status) == 0 && hits == rare && searched.err.empty();
  return searched;
}

struct Race {
  bool rebuilt = false;
  double rebuild_seconds = 0;
  int rebuilds = 0;
  int searches = 0;
  int clean = 0;   // status 0, every hit, nothing on standard error
  int locked = 0;  // a warning of a lock waited out
  int warned = 0;  // anything on standard error
  double slowest = 0;

  void add(const Searched& searched) {
    ++searches;
    clean += searched.clean;
    locked += searched.locked;
    warned += !searched.err.empty();
    slowest = std::max(slowest, searched.seconds);
    if (!searched.err.empty())
      std::printf("  search during --reindex warned: %s", searched.err.c_str());
  }
};

// Runs `quarlo --reindex` and, until it ends, one search after another for
// the word in 2% of the sessions.
Race race_rebuild(const fs::path& home, int rare) {
  Race race;
  auto start = Clock::now();
  pid_t rebuild = start_quarlo({"--reindex"}, home, home / "rebuild.out", home / "rebuild.err");
  if (rebuild < 0) return race;
  int status = 0;
  for (;;) {
    if (::waitpid(rebuild, &status, WNOHANG) == rebuild) break;
    if (auto searched = search_once(home, rare, "race")) race.add(*searched);
  }
  race.rebuild_seconds = seconds_since(start);
  race.rebuilt = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  race.rebuilds = 1;
  return race;
}

// Runs `quarlo --reindex` back to back until `duration` seconds have passed
// (the last one ends after) and, until then, three loops of one search after
// another for the word in 2% of the sessions.
Race race_rebuilds(const fs::path& home, int rare, double duration) {
  std::atomic<bool> rebuilding{true};
  auto start = Clock::now();
  auto rebuilds = std::async(std::launch::async, [&] {
    Race race;
    race.rebuilt = true;
    while (seconds_since(start) < duration) {
      auto run = quarlo::bench::timed({program_under_test(), "--days", "36500", "--reindex"}, home);
      race.rebuilt = race.rebuilt && run.has_value();
      ++race.rebuilds;
    }
    rebuilding = false;
    return race;
  });
  std::vector<std::future<Race>> loops;
  for (int loop = 0; loop < 3; ++loop) {
    loops.push_back(std::async(std::launch::async, [&, loop] {
      Race race;
      while (rebuilding) {
        if (auto searched = search_once(home, rare, "loop-" + std::to_string(loop))) {
          race.add(*searched);
        }
      }
      return race;
    }));
  }
  Race race = rebuilds.get();
  race.rebuild_seconds = seconds_since(start);
  for (auto& loop : loops) {
    Race part = loop.get();
    race.searches += part.searches;
    race.clean += part.clean;
    race.locked += part.locked;
    race.warned += part.warned;
    race.slowest = std::max(race.slowest, part.slowest);
  }
  return race;
}

void print_run(const char* name, const Run& run, double list) {
  std::printf("%-36s %8.3f s  %6.2fx list  CPU %8.3f s  peak %5ld MB  %4d hits  output %016llx\n",
              name, run.seconds, run.seconds / list, run.cpu_seconds, run.peak_kb / 1024, run.hits,
              static_cast<unsigned long long>(run.hash));
}

}  // namespace

fs::path with_suffix(const fs::path& path, const char* suffix) {
  return fs::path(path.string() + suffix);
}

// Puts the index kept at `kept` (with its log, if it has one) in the place
// of `index`, and the one there at `kept`; no program may have either open.
void swap_index(const fs::path& index, const fs::path& kept) {
  const fs::path parked = with_suffix(kept, ".swap");
  std::error_code ec;
  for (const char* suffix : {"", "-wal"}) {
    fs::rename(with_suffix(index, suffix), with_suffix(parked, suffix), ec);
    fs::rename(with_suffix(kept, suffix), with_suffix(index, suffix), ec);
    fs::rename(with_suffix(parked, suffix), with_suffix(kept, suffix), ec);
  }
  fs::remove(with_suffix(index, "-shm"), ec);  // the shared memory of the other log
}

// Times `--search quokka` and `--list` of this program and of `baseline`, in
// `rounds` rounds of all four in turn; the baseline keeps its index in a
// home of its own with a copy of the session files (not hard links: a new
// link changes a file's status-change time, which the index's signatures
// hold). Returns the number of failures.
int compare_baseline(const char* baseline, const fs::path& home, int rare, int rounds) {
  const fs::path other = home.parent_path() / (home.filename().string() + "-baseline");
  std::error_code ec;
  if (!fs::exists(other / ".codex/done", ec)) {
    fs::remove_all(other, ec);
    fs::create_directories(other, ec);
    fs::copy(home / ".codex", other / ".codex", fs::copy_options::recursive, ec);
    if (ec) {
      std::printf("baseline home: %s\n", ec.message().c_str());
      return 1;
    }
  }
  const char* ours = program_under_test();
  auto run_with = [](const char* program, const fs::path& where, std::vector<std::string> args) {
    return run_quarlo(std::move(args), where, program);
  };
  auto built = run_with(baseline, other, {"--search", kRare});
  if (!built || built->hits != rare) {
    std::printf("baseline --search quokka failed\n");
    return 1;
  }
  std::printf("baseline: %s; its index built by its first search in %.1f s, peak %ld MB\n",
              baseline, built->seconds, built->peak_kb / 1024);
  std::fflush(stdout);
  run_with(baseline, other, {"--search", kRare});
  std::vector<double> times[4];
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    const std::pair<const char*, const fs::path*> programs[] = {{ours, &home}, {baseline, &other}};
    for (int p = 0; p < 2; ++p) {
      auto word = run_with(programs[p].first, *programs[p].second, {"--search", kRare});
      auto list = run_with(programs[p].first, *programs[p].second, {"--list"});
      if (!word || !list || word->hits != rare) {
        ++failures;
        continue;
      }
      times[p * 2].push_back(word->seconds);
      times[p * 2 + 1].push_back(list->seconds);
    }
  }
  const char* names[] = {"this program", "the baseline"};
  for (int p = 0; p < 2; ++p) {
    const double word = median(times[p * 2]), list = median(times[p * 2 + 1]);
    std::printf(
        "%-12s --search quokka median %.3f s (best %.3f)  --list median %.3f s  -> %.2fx --list "
        "(%zu rounds)\n",
        names[p], word, times[p * 2].empty() ? 0.0 : *std::ranges::min_element(times[p * 2]), list,
        list > 0 ? word / list : 0.0, times[p * 2].size());
  }
  if (!times[2].empty()) {
    std::printf("--search quokka: this program %.3fx the baseline's time\n",
                median(times[0]) / median(times[2]));
  }
  if (failures > 0) std::printf("%d baseline rounds failed\n", failures);
  // The baseline's files leave the page cache, which the rebuild next needs
  // for this home's.
  for (const auto& entry : fs::recursive_directory_iterator(other, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
  }
  return failures;
}

int main(int argc, char** argv) {
  const int sessions = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const int big_mb = argc > 3 ? std::atoi(argv[3]) : 0;
  int failures = 0;

  int rare = 0, rare_with_i = 0;
  for (int n = 0; n < sessions; ++n) {
    rare += has_rare(n);
    rare_with_i += has_rare_with_i(n);
  }
  const bool keep = std::getenv("QUARLO_BENCH_KEEP") != nullptr;
  quarlo::testing::TempDir scratch;
  auto made = Clock::now();
  const std::optional<fs::path> reused = kept_home(scratch.path(), sessions);
  const fs::path home = reused ? *reused : make_home(scratch.path(), sessions);
  const std::uintmax_t bytes = folder_bytes(home / ".codex");
  auto spread = sizes(sessions);
  std::ranges::sort(spread);
  std::printf(
      "home: %d Codex sessions, %.1f MB; sizes median %.0f KB, 99th %.1f MB, largest %.1f MB; "
      "%s in %.1f s\n",
      sessions, bytes / 1e6, spread[spread.size() / 2] / 1e3,
      spread[spread.size() * 99 / 100] / 1e6, spread.back() / 1e6, reused ? "reused" : "made",
      seconds_since(made));
  std::fflush(stdout);

  // 1. The first build against a bare insert of the same texts.
  run_quarlo({"--list"}, home);  // fills the page cache
  fs::remove_all(home / ".cache");
  ::sync();  // the build and the bare insert each start with nothing left to write back
  const fs::path index_file = home / ".cache/quarlo/search-index.db";
  auto first = run_quarlo({"--search", kRare}, home);
  std::uintmax_t first_size = 0;
  if (!first || first->hits != rare) {
    std::printf("first build failed\n");
    ++failures;
    first.reset();
  } else {
    first_size = fs::file_size(index_file);
    std::printf(
        "first build (quarlo --search quokka) %8.1f s  %7.1f sessions/s  CPU %.1f s  peak %ld MB "
        "(target 200 MB)  file %.1f MB\n",
        first->seconds, sessions / first->seconds, first->cpu_seconds, first->peak_kb / 1024,
        first_size / 1e6);
  }
  std::fflush(stdout);

  // 2. Warm searches next to the list, taking turns within each round.
  const std::vector<std::pair<const char*, std::vector<std::string>>> commands = {
      {"--list", {"--list"}},
      {"--search parser", {"--search", kEverywhere}},
      {"--search parser -q limit:20", {"--search", kEverywhere, "-q", "limit:20"}},
      {"--search quokka (2%, trigrams)", {"--search", kRare}},
      {"--search zanzibar (2%, stored)", {"--search", kRareWithI}},
      {"--search вода (2%)", {"--search", kCyrillic[0]}},
      {"--search сервер (2%)", {"--search", kCyrillic[1]}},
  };
  run_quarlo({"--search", kRare}, home);  // the first search after a build may fold its log
  // The build's pages reach the disk before anything is timed, here as after
  // the rebuild: a search is not timed against the kernel's write-back.
  ::sync();
  std::vector<Run> best(commands.size());
  for (int round = 0; round < runs; ++round) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      auto run = run_quarlo(commands[c].second, home);
      if (!run) {
        std::printf("%s failed\n", commands[c].first);
        ++failures;
        continue;
      }
      if (round == 0 || run->seconds < best[c].seconds) {
        const long peak = std::max(best[c].peak_kb, run->peak_kb);
        best[c] = *run;
        best[c].peak_kb = peak;
      }
    }
  }
  const double list = best[0].seconds;
  for (std::size_t c = 0; c < commands.size(); ++c) print_run(commands[c].first, best[c], list);
  std::printf("targets: parser 10x and 200 MB, limit:20 3x, 2%% words 1.3x\n");
  std::printf("вода %.2fx and сервер %.2fx the Latin word of their frequency (target 1.3x)\n",
              best[5].seconds / best[3].seconds, best[6].seconds / best[3].seconds);
  if (best[3].hits != rare || best[4].hits != rare_with_i || best[1].hits != sessions ||
      best[5].hits != rare || best[6].hits != rare) {
    std::printf("wrong hit counts: expected %d, %d and %d\n", sessions, rare, rare_with_i);
    ++failures;
  }
  std::fflush(stdout);

  // 2b. With QUARLO_BENCH_BASELINE naming another build of the program: the
  // word in 2% of the sessions and the list, both programs taking turns, each
  // with its own index over a copy of the session files.
  if (const char* baseline = std::getenv("QUARLO_BENCH_BASELINE");
      baseline != nullptr && *baseline != '\0') {
    failures += compare_baseline(baseline, home, rare, std::max(runs, 10));
  }

  if (std::getenv("QUARLO_BENCH_WARM_ONLY") != nullptr) {
    std::error_code ec;
    if (keep) {
      if (!reused) scratch.keep();
      std::printf("home kept at %s\n", home.c_str());
    } else if (reused) {
      fs::remove_all(*reused, ec);
      fs::remove(reused->parent_path(), ec);
    }
    return failures == 0 ? 0 : 1;
  }

  // 5. A rebuild over the full index against the first build. A copy of the
  // first build's index (outside the cache folder) lets both be searched in
  // turns afterwards, so that the machine's own drift between the two
  // measures does not count.
  const fs::path first_index = home / "first-build.db";
  {
    std::error_code ec;
    for (const char* suffix : {"", "-wal"}) {
      fs::remove(with_suffix(first_index, suffix), ec);
      if (fs::exists(with_suffix(index_file, suffix), ec)) {
        fs::copy_file(with_suffix(index_file, suffix), with_suffix(first_index, suffix), ec);
      }
    }
  }
  auto rebuilt = run_quarlo({"--reindex"}, home);
  if (!rebuilt) {
    std::printf("quarlo --reindex failed\n");
    ++failures;
  } else {
    const std::uintmax_t size = fs::file_size(index_file);
    run_quarlo({"--search", kRare}, home);  // as after the first build
    ::sync();
    std::optional<Run> everywhere;
    for (int round = 0; round < runs; ++round) {
      auto run = run_quarlo({"--search", kEverywhere}, home);
      if (run && (!everywhere || run->seconds < everywhere->seconds)) everywhere = run;
    }
    std::printf(
        "quarlo --reindex over the full index %8.1f s  peak %ld MB (target 200 MB)  file %.1f MB = "
        "%.3fx the first build's (target 1.05x)\n",
        rebuilt->seconds, rebuilt->peak_kb / 1024, size / 1e6,
        first_size > 0 ? static_cast<double>(size) / first_size : 0.0);
    if (everywhere && everywhere->hits == sessions) {
      std::printf(
          "--search parser after it             %8.3f s = %.3fx after the first build "
          "(target 1.1x)\n",
          everywhere->seconds, everywhere->seconds / best[1].seconds);
    } else {
      std::printf("--search parser after the rebuild failed or missed hits\n");
      ++failures;
    }
    // Both indexes in turns.
    std::vector<double> times[2];
    for (int round = 0; round < std::max(runs, 5); ++round) {
      for (int which = 0; which < 2; ++which) {
        swap_index(index_file, first_index);  // the first build's, then the rebuilt one
        auto run = run_quarlo({"--search", kEverywhere}, home);
        if (run && run->hits == sessions) times[which].push_back(run->seconds);
      }
    }
    if (!times[0].empty() && !times[1].empty()) {
      std::printf(
          "--search parser in turns: after the first build median %.3f s, after --reindex %.3f s "
          "= %.3fx (%zu rounds)\n",
          median(times[0]), median(times[1]), median(times[1]) / median(times[0]), times[0].size());
    }
  }
  std::error_code ec;
  for (const char* suffix : {"", "-wal"}) fs::remove(with_suffix(first_index, suffix), ec);
  std::fflush(stdout);

  // 6. Searches racing a rebuild.
  {
    auto race = race_rebuild(home, rare);
    std::printf(
        "searches during --reindex (%.1f s): %d run, %d complete with all %d hits and no "
        "warning, slowest %.2f s, %d waited out the lock\n",
        race.rebuild_seconds, race.searches, race.clean, rare, race.slowest, race.locked);
    if (!race.rebuilt || race.clean != race.searches || race.locked > 0) ++failures;
  }
  std::fflush(stdout);

  // 7. Three loops of searches racing rebuilds run back to back.
  {
    auto race = race_rebuilds(home, rare, 60.0);
    std::printf(
        "3 search loops during %d --reindex back to back (%.1f s): %d run, %d complete with all "
        "%d hits and no warning, %d with a warning, slowest %.2f s\n",
        race.rebuilds, race.rebuild_seconds, race.searches, race.clean, rare, race.warned,
        race.slowest);
    if (!race.rebuilt || race.clean != race.searches || race.locked > 0) ++failures;
  }
  std::fflush(stdout);

  // 3. Indexing one big session.
  if (big_mb > 0) {
    const fs::path big = scratch / "big";
    codex(big, 1, std::time(nullptr) - 60, static_cast<std::size_t>(big_mb) * 1000000);
    const std::uintmax_t size = folder_bytes(big / ".codex");
    auto indexed = run_quarlo({"--reindex"}, big);
    auto searched = run_quarlo({"--search", kEverywhere}, big);
    if (!indexed || !searched) {
      std::printf("indexing or searching one big session failed\n");
      ++failures;
    } else {
      std::printf(
          "one session of %.0f MB: indexed in %.1f s, peak %ld MB = %.2fx its size (target 3x); "
          "searched in %.1f s, peak %ld MB\n",
          size / 1e6, indexed->seconds, indexed->peak_kb / 1024, indexed->peak_kb * 1024.0 / size,
          searched->seconds, searched->peak_kb / 1024);
    }
    if (!keep) fs::remove_all(big);
  }

  // What runs in this process comes last: the peak memory of a child counts
  // this process's own peak from before the child's start.
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CACHE_HOME");
  std::string ignored;
  quarlo::io::StringSink sink(ignored);
  auto scan = quarlo::query::scanner::scan_agents(nullptr, 36500, quarlo::Lang::en, sink);
  if (std::getenv("QUARLO_BENCH_NO_BARE") == nullptr) {
    ::sync();
    double bare = bare_insert(*scan, scratch / "bare-index.db");
    std::printf(
        "bare FTS5 insert, default settings   %8.1f s  -> first build %.2fx (target 0.7x)\n", bare,
        first ? first->seconds / bare : 0.0);
  }
  std::fflush(stdout);
  // 4. A warm search reads no session: the filter over counting providers.
  for (auto& agent : scan->agents) {
    agent.provider = std::make_unique<Counting>(std::move(agent.provider));
  }
  quarlo::Query query;
  query.keyword = kRare;
  query.full_text = true;
  auto filtered = quarlo::query::filter::scan(scan->agents, query, quarlo::Lang::en, sink);
  int reads = 0;
  for (const auto& agent : scan->agents) reads += static_cast<Counting&>(*agent.provider).reads;
  std::printf("warm search in process: %zu hits, %d session reads\n",
              filtered ? filtered->hits.size() : 0, reads);
  if (reads != 0) ++failures;

  if (keep) {
    if (!reused || big_mb > 0) scratch.keep();
    std::printf("home kept at %s\n", home.c_str());
  } else if (reused) {
    // The earlier run's folder goes with its home once nothing else is left.
    std::error_code ec;
    fs::remove_all(*reused, ec);
    fs::remove(reused->parent_path(), ec);
  }
  return failures == 0 ? 0 : 1;
}
