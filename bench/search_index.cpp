// The full-text index over a generated Codex home of long sessions (about
// 100 KB each): the first build (`quarlo --search <word>` on an empty cache)
// next to a bare FTS5 insert of the same titles and texts into the same two
// tables in one transaction, a warm search next to `quarlo --list`, proof
// that a warm search reads no session, and the peak memory of a first build
// at two home sizes.
//
//   bench_search_index [sessions] [runs]     (defaults: 1000, 3)
#include <fcntl.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/io/sink.hpp"
#include "core/query/filter.hpp"
#include "core/query/index/store.hpp"
#include "core/query/scanner.hpp"
#include "core/query/session_text.hpp"
#include "core/text/lang.hpp"
#include "tests/support/time_text.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kNeedle = "zanzibar";

// A pseudo-word of 3 to 9 letters (a vocabulary of many thousand words).
std::string word(unsigned& seed) {
  seed = seed * 1103515245u + 12345u;
  unsigned w = (seed >> 8) % 20000;
  std::string out;
  unsigned length = 3 + w % 7;
  for (unsigned i = 0; i < length; ++i) {
    out.push_back(static_cast<char>('a' + (w * 7 + i * 13 + (w >> 3) * i) % 26));
  }
  return out;
}

std::string words(unsigned seed, std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    if (!out.empty()) out += ' ';
    out += word(seed);
  }
  return out;
}

using quarlo::testing::utc;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool has_needle(int n) { return n % 53 == 0; }

// A Codex session of twelve turns, 40 to 160 KB in all.
void codex(const fs::path& home, int n, std::time_t t) {
  std::string id = "0195b3c2-7a10-7f21-9c3e-" + std::to_string(100000000000 + n);
  std::string stamp = utc(t, "%Y-%m-%dT%H:%M:%S.000Z");
  std::string head = R"({"timestamp":")" + stamp + R"(","type":"response_item","payload":{)";
  std::string text = R"({"timestamp":")" + stamp + R"(","type":"session_meta","payload":{"id":")" +
                     id + R"(","timestamp":")" + stamp +
                     R"(","cwd":"/home/bench/work","originator":"codex_cli_rs"}})"
                     "\n";
  const std::size_t turn = 3000 + (static_cast<unsigned>(n) * 2654435761u) % 10000;
  for (int i = 0; i < 12; ++i) {
    std::string user = "Session " + std::to_string(n) + ": " + words(n * 97 + i, turn / 4);
    if (i == 6 && has_needle(n)) user += std::string(" ") + kNeedle;
    text += head + R"("type":"message","role":"user","content":[{"type":"input_text","text":")" +
            user + "\"}]}}\n";
    text += head +
            R"("type":"message","role":"assistant","content":[{"type":"output_text","text":")" +
            words(n * 31 + i, turn * 3 / 4) + "\"}]}}\n";
  }
  write(home / ".codex/sessions" / utc(t, "%Y/%m/%d") /
            ("rollout-" + utc(t, "%Y-%m-%dT%H-%M-%S") + "-" + id + ".jsonl"),
        text);
}

fs::path make_home(int sessions) {
  char pattern[] = "/tmp/quarlo-bench-index-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  fs::path home = pattern;
  std::time_t now = std::time(nullptr);
  for (int n = 0; n < sessions; ++n) {
    codex(home, n, now - 60 - static_cast<std::time_t>(n) * 5 * 86400 / std::max(sessions, 1));
  }
  return home;
}

struct Run {
  double seconds = 0;
  long peak_kb = 0;
  int hits = 0;
};

// Runs quarlo with HOME = `home`; wall time, peak resident memory and the
// number of hits printed, or nothing when it failed.
std::optional<Run> run_quarlo(const std::vector<std::string>& args, const fs::path& home) {
  std::vector<std::string> argv = {QUARLO_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env_text = {"HOME=" + home.string(), "TZ=UTC", "LANG=C.UTF-8",
                                       "PATH=/usr/bin:/bin"};
  std::vector<char*> cargs, env;
  for (const auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
  cargs.push_back(nullptr);
  for (const auto& e : env_text) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  fs::path captured = home / "output.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  auto start = Clock::now();
  pid_t pid = 0;
  int rc = posix_spawn(&pid, cargs[0], &actions, nullptr, cargs.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::nullopt;
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peak_kb = usage.ru_maxrss;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  std::ifstream in(captured);
  for (std::string line; std::getline(in, line);) run.hits += line.starts_with("   URI: ");
  return run;
}

// The best wall time of each command over `runs` rounds, the commands taking
// turns within a round so that a change of the machine's load costs them
// alike; nothing when a run failed.
std::optional<std::vector<double>> best_of(const std::vector<std::vector<std::string>>& commands,
                                           const fs::path& home, int runs) {
  std::vector<double> best(commands.size(), 1e9);
  for (int i = 0; i < runs; ++i) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      auto r = run_quarlo(commands[c], home);
      if (!r) return std::nullopt;
      best[c] = std::min(best[c], r->seconds);
    }
  }
  return best;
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

// The titles and searchable texts of every session of the home.
struct Texts {
  std::vector<std::string> ids, titles, texts;
};

Texts read_all(quarlo::AgentScan& scan) {
  Texts out;
  for (const auto& agent : scan.agents) {
    for (const auto& session : agent.sessions) {
      auto data = agent.provider->read(session, quarlo::Lang::en,
                                       [](quarlo::Warning) -> quarlo::Status { return {}; });
      if (!data) continue;
      out.ids.push_back(session.id);
      out.titles.push_back(session.title);
      out.texts.push_back(quarlo::query::session_text::searchable(*data));
    }
  }
  return out;
}

// Seconds to insert the texts into fresh copies of the two tables in one
// transaction.
double bare_insert(const Texts& texts, const fs::path& file) {
  { auto made = quarlo::query::index::SearchIndex::at(file); }
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  auto start = Clock::now();
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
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
  for (std::size_t i = 0; i < texts.ids.size(); ++i) {
    const std::string title = quarlo::query::index::separate_cjk(texts.titles[i]);
    const std::string text = quarlo::query::index::separate_cjk(texts.texts[i]);
    using Row = std::tuple<sqlite3_stmt*, const std::string*, const std::string*>;
    for (auto [stmt, t, c] :
         {Row{words, &title, &text}, Row{trigrams, &texts.titles[i], &texts.texts[i]}}) {
      sqlite3_bind_int64(stmt, 1, static_cast<sqlite3_int64>(i + 1));
      sqlite3_bind_text(stmt, 2, texts.ids[i].data(), static_cast<int>(texts.ids[i].size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(stmt, 3, t->data(), static_cast<int>(t->size()), SQLITE_STATIC);
      sqlite3_bind_text(stmt, 4, c->data(), static_cast<int>(c->size()), SQLITE_STATIC);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  sqlite3_finalize(words);
  sqlite3_finalize(trigrams);
  sqlite3_close(db);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int sessions = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  int failures = 0;

  auto made = Clock::now();
  fs::path home = make_home(sessions);
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  std::printf("home: %d Codex sessions, %.1f MB (%.0f KB each), generated in %.1f s\n", sessions,
              bytes / 1e6, bytes / 1e3 / sessions,
              std::chrono::duration<double>(Clock::now() - made).count());
  int expected = 0;
  for (int n = 0; n < sessions; ++n) expected += has_needle(n);

  // 1. The first build against a bare insert of the same texts.
  run_quarlo({"--list"}, home);  // fills the page cache
  auto first = run_quarlo({"--search", kNeedle}, home);
  if (!first || first->hits != expected) {
    std::printf("first build failed or found %d hits (expected %d)\n", first ? first->hits : -1,
                expected);
    ++failures;
  }
  // Peak memory of a first build at a quarter of the sessions (measured
  // before this process holds any session text of its own).
  fs::path small = make_home(sessions / 4);
  run_quarlo({"--list"}, small);
  auto small_first = run_quarlo({"--search", kNeedle}, small);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CACHE_HOME");
  std::string ignored;
  quarlo::io::StringSink sink(ignored);
  auto scan = quarlo::query::scanner::scan_agents(nullptr, 7, quarlo::Lang::en, sink);
  Texts texts = read_all(*scan);
  double bare = bare_insert(texts, home / "bare/search-index.db");
  if (first) {
    std::printf("first build (quarlo --search)      %8.3f s  %7.0f sessions/s  peak %ld MB\n",
                first->seconds, sessions / first->seconds, first->peak_kb / 1024);
    std::printf("bare FTS5 insert, one transaction  %8.3f s  -> first build %.2fx (target 1.3x)\n",
                bare, first->seconds / bare);
  }

  // 2. Warm search next to the list.
  // "zanzibar" holds an i: the stored texts narrowed by a trigram match;
  // "bug check" the trigram route.
  auto warm = best_of({{"--list"}, {"--search", kNeedle}, {"--search", "bug check"}}, home, runs);
  if (warm) {
    const double list = (*warm)[0];
    std::printf("quarlo --list                      %8.3f s\n", list);
    std::printf("warm quarlo --search %-13s %8.3f s  -> %.2fx list (target 1.15x)\n", kNeedle,
                (*warm)[1], (*warm)[1] / list);
    std::printf("warm quarlo --search %-13s %8.3f s  -> %.2fx list\n", "\"bug check\"", (*warm)[2],
                (*warm)[2] / list);
  } else {
    ++failures;
  }

  // 3. A warm search reads no session: the filter over counting providers.
  for (auto& agent : scan->agents) {
    agent.provider = std::make_unique<Counting>(std::move(agent.provider));
  }
  quarlo::Query query;
  query.keyword = kNeedle;
  query.full_text = true;
  auto filtered = quarlo::query::filter::scan(scan->agents, query, quarlo::Lang::en, sink);
  int reads = 0;
  for (const auto& agent : scan->agents) reads += static_cast<Counting&>(*agent.provider).reads;
  std::printf("warm search in process: %zu hits, %d session reads\n",
              filtered ? filtered->hits.size() : 0, reads);
  if (reads != 0) ++failures;

  if (first && small_first) {
    std::printf("peak memory of a first build: %ld MB at %d sessions, %ld MB at %d (limit 200)\n",
                small_first->peak_kb / 1024, sessions / 4, first->peak_kb / 1024, sessions);
    if (first->peak_kb / 1024 > 200) ++failures;
  }

  if (std::getenv("QUARLO_BENCH_KEEP") != nullptr) {
    std::printf("homes kept at %s and %s\n", home.c_str(), small.c_str());
  } else {
    std::error_code ec;
    fs::remove_all(home, ec);
    fs::remove_all(small, ec);
  }
  return failures == 0 ? 0 : 1;
}
