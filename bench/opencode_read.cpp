// OpenCode over a generated database of the older schema: listing and reading
// every session, each next to a bare loop that selects the same rows through
// the SQLite C API.
//
// Each session has 20 messages of about 5 KB of part data (text, reasoning,
// tool calls with outputs), so 1,000 sessions are about 100 MB. The listing is
// also timed over a database of the same sessions with one small message each,
// to show that listing does not grow with the message volume.
//
// Usage: bench_opencode_read [sessions]
//   default 1000, or QUARLO_BENCH_OPENCODE_SESSIONS (5000 for about 500 MB).
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/timing.hpp"
#include "core/providers/sqlite/provider.hpp"
#include "core/source_json/reader.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/spawn.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quarlo;
using quarlo::bench::Clock;

namespace {

// bare_reads builds its IN list from this number too, so the generated database and the bare query
// change together.
constexpr int kMessages = 20;

// The length is counted in bytes and checked before each word, so the text overshoots a little:
// for 900 the last word may start at 899 bytes, and the longest word (10 bytes) plus its space
// ends at 910. The text ends with a space.
std::string words(std::mt19937_64& rng, std::size_t approx) {
  // Quotes, a tab, a line break and non-ASCII words are mixed in so that the stored JSON needs
  // escapes and multi-byte text, which the parsing runs then have to decode.
  static const char* const kWords[] = {
      "build",      "the",       "provider",    "session", "fix",   "naïve", "error",
      "file",       "path",      "a",           "of",      "run",   "测试",  "json",
      "\"quoted\"", "tab\there", "line\nbreak", "handler", "sqlite"};
  std::string text;
  while (text.size() < approx) {
    text += kWords[rng() % std::size(kWords)];
    text += ' ';
  }
  return text;
}

// The result carries its own quotes, so generate splices it straight after a key such as "text":
// without adding any.
std::string json_text(const std::string& text) { return quarlo::testing::compact(JsonValue(text)); }

// Serves prepare and exec, which succeed with SQLITE_OK, as well as step, which reports SQLITE_ROW
// or SQLITE_DONE. Any other code ends the process, so callers go on without testing results.
void check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(db));
    std::exit(1);
  }
}

void exec(sqlite3* db, const char* sql) {
  check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db);
}

// One prepared INSERT used for many rows: each call binds the arguments in order, runs the
// statement and readies it for the next row. The connection is only borrowed.
struct Insert {
  sqlite3* db;
  sqlite3_stmt* stmt = nullptr;
  Insert(sqlite3* d, const char* sql) : db(d) {
    check(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), db);
  }
  ~Insert() { sqlite3_finalize(stmt); }
  template <class... Args>
  void operator()(const Args&... args) {
    // SQLite numbers parameters from 1, and the comma fold runs left to right, so the first
    // argument lands on the first question mark. Pass one argument per placeholder: a reset keeps
    // old bindings, so an omitted one would repeat the previous row's value.
    int i = 0;
    (bind(++i, args), ...);
    check(sqlite3_step(stmt), db);
    // Without the reset, SQLite refuses to bind new values to a statement that has already been
    // stepped.
    sqlite3_reset(stmt);
  }
  void bind(int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes. Many arguments are temporaries that die with
    // the call, while the binding stays in the statement after it.
    sqlite3_bind_text(stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind(int i, std::int64_t number) { sqlite3_bind_int64(stmt, i, number); }
};

// Writes a database of `sessions` sessions; `heavy` gives each 20 messages
// with parts, otherwise one small message. Sessions are created in the last
// days so that a one-year listing sees them all.
void generate(const fs::path& path, int sessions, bool heavy) {
  sqlite3* db = nullptr;
  check(sqlite3_open(path.c_str(), &db), db);
  exec(db, R"sql(
    PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF;
    CREATE TABLE session (id TEXT PRIMARY KEY, project_id TEXT, parent_id TEXT, slug TEXT,
      directory TEXT, title TEXT, version TEXT, summary_files TEXT, time_created INTEGER,
      time_updated INTEGER);
    CREATE TABLE message (id TEXT PRIMARY KEY, session_id TEXT, time_created INTEGER, data TEXT);
    CREATE TABLE part (id TEXT PRIMARY KEY, message_id TEXT, session_id TEXT,
      time_created INTEGER, data TEXT);
    CREATE INDEX message_session ON message (session_id, time_created);
    CREATE INDEX part_message ON part (message_id, time_created);
    BEGIN;
  )sql");
  // The fixed seed repeats the same texts on every run; only the timestamps move with the clock.
  // The heavy and light databases share session ids, but their titles differ after the first
  // session, since the heavy one draws more words in between.
  std::mt19937_64 rng(11);
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  Insert session(db, "INSERT INTO session VALUES (?, 'prj', NULL, ?, ?, ?, '1.0', NULL, ?, ?)");
  Insert message(db, "INSERT INTO message VALUES (?, ?, ?, ?)");
  Insert part(db, "INSERT INTO part VALUES (?, ?, ?, ?, ?)");
  for (int s = 0; s < sessions; ++s) {
    const std::string sid = "ses_" + std::to_string(s);
    // Times are in milliseconds: session 0 starts one day ago and each later one a second after
    // it, so the last of 1,000 was created about 23 h 43 min ago. Higher numbers are newer and
    // come first in the listing.
    const std::int64_t created = now - 86'400'000 + s * 1000;
    session(sid, "slug-" + std::to_string(s), std::string("/work/app") + std::to_string(s % 7),
            "Session " + std::to_string(s) + " " + words(rng, 30), created, created + 600'000);
    const int count = heavy ? kMessages : 1;
    for (int m = 0; m < count; ++m) {
      const std::string mid = sid + "_m" + std::to_string(m);
      const std::int64_t t = created + m * 1000;
      // Even messages are the user's, so a heavy session has ten of each role. A light session has
      // only message 0, hence no assistant message and no modelID for the listing to find.
      const bool user = m % 2 == 0;
      message(mid, sid, t,
              user
                  ? std::string(R"({"role":"user","time":{"created":1}})")
                  : std::string(R"({"role":"assistant","modelID":"demo-model","providerID":"demo",)"
                                R"("time":{"created":1,"completed":2},"tokens":{"input":1200,)"
                                R"("output":300},"cost":0.0031})"));
      // The light database stops here, so its part table stays empty.
      if (!heavy) continue;
      // A user message gets about 900 bytes of text, an assistant message about 900 + 1500 + 6000
      // = 8400. That averages 4650 per message, or some 93 KB per session, before JSON escapes and
      // keys.
      part(mid + "_p0", mid, sid, t,
           R"({"type":"text","text":)" + json_text(words(rng, 900)) + "}");
      if (user) continue;
      // The offsets of 1 to 3 ms keep the parts in order when sorted by time_created, and stay
      // well inside the 1000 ms between messages.
      part(mid + "_p1", mid, sid, t + 1,
           R"({"type":"reasoning","text":)" + json_text(words(rng, 1500)) + "}");
      part(mid + "_p2", mid, sid, t + 2,
           R"({"type":"tool","tool":"bash","callID":"c)" + std::to_string(m) +
               R"(","title":"run tests","state":{"status":"completed","input":{"command":"make"},)"
               R"("output":)" +
               json_text(words(rng, 6000)) + "}}");
      part(mid + "_p3", mid, sid, t + 3, R"({"type":"step-finish","reason":"stop","cost":0.001})");
    }
  }
  exec(db, "COMMIT");
  sqlite3_close(db);
}

using quarlo::bench::best_of_three;
using quarlo::bench::seconds_since;

// Steps `stmt` to the end, touching every cell's bytes (and with `parse`
// reading the last column as JSON); the byte total.
std::size_t drain(sqlite3_stmt* stmt, bool parse = false) {
  std::size_t bytes = 0;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    const int columns = sqlite3_column_count(stmt);
    for (int c = 0; c < columns; ++c) {
      // The text is fetched before the size because this call may convert the cell: an integer
      // becomes decimal text, and the byte count then refers to that form. A NULL cell gives a
      // null pointer and size 0.
      const auto* text = sqlite3_column_text(stmt, c);
      const int size = sqlite3_column_bytes(stmt, c);
      bytes += static_cast<std::size_t>(size);
      // Only the last column is parsed, so a statement drained with `parse` must select its JSON
      // column last, as the parts query in bare_reads does.
      if (parse && c + 1 == columns && text != nullptr) {
        if (!source_json::from_slice(
                {reinterpret_cast<const char*>(text), static_cast<std::size_t>(size)})) {
          std::exit(1);
        }
      }
    }
  }
  // Lets bare_reads bind the next session's message ids to the same statement.
  sqlite3_reset(stmt);
  return bytes;
}

// The bare listing: the same statement the provider runs, stepped through.
bool bare_listing(const fs::path& path) {
  sqlite3* db = nullptr;
  // Opened read-only, a missing database is an error instead of being created empty.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
  sqlite3_stmt* stmt = nullptr;
  // Both subqueries run once per session and use the index on session_id and time_created. In the
  // heavy database the newest message, number 19, is an assistant's, so the model lookup stops at
  // its first row; in the light one it finds nothing and yields NULL. The part table is not
  // touched.
  sqlite3_prepare_v2(
      db,
      "SELECT s.id, s.title, s.time_created, s.time_updated, s.slug, s.directory, s.version, "
      "s.summary_files, (SELECT COUNT(*) FROM message m WHERE m.session_id = s.id) AS "
      "message_count, (SELECT m.data FROM message m WHERE m.session_id = s.id AND m.data LIKE "
      "'%\"modelID\"%' ORDER BY m.time_created DESC LIMIT 1) AS model_message_data FROM session s "
      "WHERE (s.time_created >= 0) ORDER BY s.time_created DESC",
      -1, &stmt, nullptr);
  drain(stmt);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return true;
}

// The bare read of every session: its messages, then their parts; with
// `parse` every data cell is also read as JSON.
bool bare_reads(const fs::path& path, const std::vector<std::string>& ids, bool parse) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) return false;
  sqlite3_stmt* messages = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT id, time_created, data FROM message WHERE session_id = ? ORDER BY "
                     "time_created",
                     -1, &messages, nullptr);
  // Yields kMessages question marks, so one prepared statement fetches the parts of a whole
  // session.
  std::string placeholders = "?";
  for (int i = 1; i < kMessages; ++i) placeholders += ", ?";
  sqlite3_stmt* parts = nullptr;
  sqlite3_prepare_v2(db,
                     ("SELECT id, message_id, time_created, data FROM part WHERE message_id IN (" +
                      placeholders + ") ORDER BY message_id, time_created")
                         .c_str(),
                     -1, &parts, nullptr);
  for (const std::string& id : ids) {
    // No copy is needed here: `ids` belongs to the caller and outlives the statement.
    sqlite3_bind_text(messages, 1, id.c_str(), -1, SQLITE_STATIC);
    std::vector<std::string> message_ids;
    while (sqlite3_step(messages) == SQLITE_ROW) {
      message_ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(messages, 0)));
      const auto* data = sqlite3_column_text(messages, 2);
      if (parse &&
          !source_json::from_slice({reinterpret_cast<const char*>(data),
                                    static_cast<std::size_t>(sqlite3_column_bytes(messages, 2))})) {
        return false;
      }
    }
    sqlite3_reset(messages);
    // Every placeholder has to be bound anew, or it would keep an id of the previous session.
    // Heavy sessions have exactly kMessages messages, so each slot gets its own id; with 5
    // messages, slot 5 would wrap to id 0, and a repeated id in an IN list returns no row twice.
    for (int i = 0; i < kMessages; ++i) {
      const std::string& mid = message_ids[static_cast<std::size_t>(i) % message_ids.size()];
      // Copied, because message_ids is destroyed at the end of each pass while the binding
      // remains.
      sqlite3_bind_text(parts, i + 1, mid.c_str(), -1, SQLITE_TRANSIENT);
    }
    drain(parts, parse);
  }
  sqlite3_finalize(messages);
  sqlite3_finalize(parts);
  sqlite3_close(db);
  return true;
}

// `quarlo --list -q provider:opencode` with OPENCODE_DB set; wall seconds.
std::optional<double> timed_list(const fs::path& db, const fs::path& home) {
  const auto start = Clock::now();
  const pid_t pid =
      quarlo::testing::spawn({QUARLO_BINARY, "--list", "--days", "365", "-q", "provider:opencode"},
                             {"HOME=" + home.string(), "OPENCODE_DB=" + db.string(), "TZ=UTC",
                              "LANG=C.UTF-8", "PATH=/usr/bin:/bin"});
  if (pid == -1) return std::nullopt;
  int status = 0;
  // Waiting for the exit makes the measured time cover the whole program, from process start to
  // shutdown.
  waitpid(pid, &status, 0);
  // Death by a signal or a non-zero exit code counts as no result, so a failed run never passes
  // for a fast one.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return seconds_since(start);
}

// Seconds for the same listing done three ways: by the provider in this process, by the plain
// SQLite loop and by the quarlo program.
struct Listing {
  double provider;
  double bare;
  double program;
};

Listing time_listing(const fs::path& db, const fs::path& home) {
  ::setenv("OPENCODE_DB", db.c_str(), 1);
  const WarningSink sink = [](Warning) -> Status { return {}; };
  Listing out{};
  // The provider is opened inside the timed body, so opening counts here as it does in
  // bare_listing. No path is passed: the database is chosen through OPENCODE_DB, set above. An
  // empty listing counts as a failure.
  out.provider = best_of_three([&] {
    auto provider = providers::sqlite::SqliteProvider::open(providers::sqlite::kOpenCode);
    auto discovery = provider.discover(365, sink);
    return discovery && !discovery->sessions.empty();
  });
  out.bare = best_of_three([&] { return bare_listing(db); });
  out.program = best_of_three([&] { return timed_list(db, home).has_value(); });
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const char* knob = std::getenv("QUARLO_BENCH_OPENCODE_SESSIONS");
  // The argument wins over the environment variable, which wins over the default.
  const int sessions = argc > 1 ? std::atoi(argv[1]) : knob != nullptr ? std::atoi(knob) : 1000;
  const quarlo::testing::TempDir tmp;
  const fs::path dir = tmp.path();
  const fs::path heavy = dir / "heavy.db";
  const fs::path light = dir / "light.db";
  const auto generated = Clock::now();
  generate(heavy, sessions, true);
  generate(light, sessions, false);
  std::printf("generated %d sessions in %.1f s: %.1f MB (light copy %.1f MB)\n", sessions,
              seconds_since(generated), static_cast<double>(fs::file_size(heavy)) / 1e6,
              static_cast<double>(fs::file_size(light)) / 1e6);
  // Reading both files once brings them into the page cache, so the first timing is not charged
  // for disk reads that later ones avoid.
  std::string warm = "cat '" + heavy.string() + "' '" + light.string() + "' > /dev/null";
  if (std::system(warm.c_str()) != 0) return 1;

  const Listing heavy_list = time_listing(heavy, dir);
  const Listing light_list = time_listing(light, dir);
  std::printf("listing, heavy db: provider %.3f s, bare loop %.3f s, quarlo --list %.3f s\n",
              heavy_list.provider, heavy_list.bare, heavy_list.program);
  std::printf("listing, light db: provider %.3f s, bare loop %.3f s, quarlo --list %.3f s\n",
              light_list.provider, light_list.bare, light_list.program);

  ::setenv("OPENCODE_DB", heavy.c_str(), 1);
  // time_listing last left OPENCODE_DB on the light database, so it is pointed back at the heavy
  // one before the provider opens.
  const WarningSink sink = [](Warning) -> Status { return {}; };
  auto provider = providers::sqlite::SqliteProvider::open(providers::sqlite::kOpenCode);
  auto discovery = provider.discover(365, sink);
  if (!discovery) return 1;
  // Taking the ids from the discovery makes the bare loops read the same sessions in the same
  // order as the provider.
  std::vector<std::string> ids;
  for (const Session& s : discovery->sessions) ids.push_back(s.id);
  std::size_t messages = 0;
  const double read = best_of_three([&] {
    // The body runs several times; without this the printed count would add up over all runs.
    messages = 0;
    for (const Session& s : discovery->sessions) {
      auto data = provider.read(s, Lang::en, sink);
      if (!data) return false;
      messages += data->messages.size();
    }
    return true;
  });
  const double bare = best_of_three([&] { return bare_reads(heavy, ids, false); });
  // Differs from the run above only in parsing the message and part data, so the gap between the
  // two times is the cost of JSON.
  const double parsed = best_of_three([&] { return bare_reads(heavy, ids, true); });
  // The fixed cost of a read: its own connection, transaction and first
  // statement (which loads the schema).
  const double opens = best_of_three([&] {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      auto connection = providers::sqlite::connection::open_read_only(heavy);
      if (!connection || !providers::sqlite::connection::table_exists(*connection, "session_v2")) {
        return false;
      }
    }
    return true;
  });
  // This is the size of the whole file, indexes included, so the MB/s figure is file size over
  // time: 100 MB read in 0.5 s prints as 200.
  const double mb = static_cast<double>(fs::file_size(heavy)) / 1e6;
  std::printf("open + schema check per session: %.3f s\n", opens);
  std::printf("read every session (%zu messages): provider %.3f s (%.0f MB/s), bare loop %.3f s\n",
              messages, read, mb / read, bare);
  std::printf("bare loop + JSON parse of every data cell: %.3f s\n", parsed);
  // Both ratios divide the provider's time by a bare loop's, so 2.00 means the provider took twice
  // as long.
  std::printf("read / bare loop: %.2f, read / bare loop with parse: %.2f\n", read / bare,
              read / parsed);
  return 0;
}
