// Cursor's global state database: listing every conversation and reading the
// largest one, each next to a bare loop that selects the same rows through
// the SQLite C API without turning them into sessions.
//
// Generates a `state.vscdb` of 2,000 composers and 200,000 bubbles in a
// temporary folder (one conversation of 20,000 bubbles, the rest about 90
// each; user and assistant texts, tool calls, token counts), then prints the
// best of three runs of each.
//
// Usage: bench_cursor_read [composers] [bubbles]   (default 2000 200000)

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "bench/timing.hpp"
#include "core/json/writer.hpp"
#include "core/providers/cursor/cursor.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/sqlite_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace quarlo;

namespace {

// Counts bytes and stops at the first word that reaches `approx`; the longest entry is 8 bytes
// plus a space, so the text runs over by at most 8.
std::string words(std::mt19937_64& rng, std::size_t approx) {
  static const char* const kWords[] = {"build", "the",   "provider", "session", "fix",  "naïve",
                                       "error", "file",  "path",     "a",       "测试", "json",
                                       "run",   "cache", "index",    "query"};
  std::string text;
  while (text.size() < approx) {
    text += kWords[rng() % std::size(kWords)];
    text += ' ';
  }
  return text;
}

// Fills a key-value table with one "composerData:" row per conversation and one "bubbleId:" row
// per message. The queries in main depend on these key shapes, so the two have to change together.
void generate(const fs::path& path, std::size_t composers, std::size_t bubbles) {
  testing::SqliteWriter db(path);
  // The UNIQUE constraint gives `key` an index, which serves the range queries below. The
  // transaction opened here lasts until the COMMIT at the end; otherwise each insert would be a
  // commit of its own and generation would be far slower.
  db.exec("CREATE TABLE cursorDiskKV (key TEXT UNIQUE ON CONFLICT REPLACE, value BLOB); BEGIN;");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db.handle(), "INSERT INTO cursorDiskKV (key, value) VALUES (?, ?)", -1,
                     &insert, nullptr);
  // Runs the one prepared insert again for each row. SQLITE_TRANSIENT makes SQLite copy the bytes,
  // so the caller's strings may go away, and the reset is needed before the next row can be bound.
  auto put = [&](const std::string& key, const std::string& value) {
    sqlite3_bind_text(insert, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  };
  std::mt19937_64 rng(7);
  const std::size_t big = bubbles / 10;
  // With the defaults `big` is 20,000 and the other 1,999 composers share 180,000, which is 90
  // each after integer division. The condition avoids dividing by zero when there is a single
  // composer.
  const std::size_t rest = composers > 1 ? (bubbles - big) / (composers - 1) : 0;
  for (std::size_t c = 0; c < composers; ++c) {
    const std::string id = "composer-" + std::to_string(c);
    // Creation times are in milliseconds and one minute apart, so composer 60 begins an hour after
    // composer 0.
    put("composerData:" + id,
        quarlo::testing::compact(
            JsonObject{{"name", words(rng, 30)},
                       {"createdAt", static_cast<std::int64_t>(1735689600000 + c * 60000)},
                       {"modelConfig", JsonObject{{"modelName", "gpt-5"}}}}));
    // Composer 0 gets the large conversation; the read benchmark in main relies on that.
    const std::size_t count = c == 0 ? big : rest;
    for (std::size_t b = 0; b < count; ++b) {
      const bool assistant = b % 2 == 1;
      // Even positions are user bubbles of type 1, odd ones assistant bubbles of type 2 with
      // longer text. All bubbles of a composer share one requestId, which is how main finds
      // composer 0 as "req-0".
      JsonObject bubble{{"type", assistant ? 2 : 1},
                        {"requestId", "req-" + std::to_string(c)},
                        {"createdAt", "2025-01-01T00:00:00Z"},
                        {"text", words(rng, assistant ? 600 : 200)},
                        {"tokenCount", JsonObject{{"inputTokens", 120}, {"outputTokens", 40}}}};
      // One bubble in seven, at b = 3, 10, 17 and so on, also carries a tool call, so both user
      // and assistant bubbles get some.
      if (b % 7 == 3) {
        bubble.insert("toolFormerData", JsonObject{{"name", "read_file"},
                                                   {"toolCallId", "call-" + std::to_string(b)},
                                                   {"params", R"({"path":"src/main.cpp"})"},
                                                   {"result", words(rng, 300)},
                                                   {"status", "completed"}});
      }
      const std::string value = quarlo::testing::compact(bubble);
      // The offset keeps the number at seven digits, so key order matches message order: 1000009
      // sorts before 1000010, whereas a plain "10" would sort before "9".
      put("bubbleId:" + id + ":" + std::to_string(1000000 + b), value);
    }
  }
  sqlite3_finalize(insert);
  db.exec("COMMIT;");
}

using quarlo::bench::best_of_three;

// Steps through every row of `sql`, touching each column's bytes.
std::size_t bare(const fs::path& path, const std::string& sql,
                 const std::vector<std::string>& params = {}) {
  sqlite3* db = nullptr;
  // Each call opens its own connection, so opening the database and preparing the statement are
  // part of the bare time.
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
  for (std::size_t i = 0; i < params.size(); ++i) {
    // Parameters are numbered from 1. SQLITE_STATIC skips the copy, which holds because `params`
    // outlives the statement finalized below.
    sqlite3_bind_text(statement, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_STATIC);
  }
  std::size_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      // Asking for the text first converts the value, COUNT(*) integers included, so the byte
      // count that follows is that of the text.
      sqlite3_column_text(statement, c);
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, c));
    }
  }
  // Finalized before the close, since sqlite3_close refuses a connection that still has
  // statements.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t composers = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
  const std::size_t bubbles = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 200000;
  const quarlo::testing::TempDir tmp;
  const fs::path home = tmp.path();
  // The macOS location below the temporary home; HOME is pointed at that folder once the database
  // is written.
  const fs::path database =
      home / "Library/Application Support/Cursor/User/globalStorage/state.vscdb";
  generate(database, composers, bubbles);
  ::setenv("HOME", home.c_str(), 1);
  std::printf("state.vscdb: %zu composers, %zu bubbles, %.1f MB\n", composers, bubbles,
              static_cast<double>(fs::file_size(database)) / 1e6);

  const WarningSink sink = [](Warning) { return Status{}; };
  std::size_t listed = 0;
  const double list = best_of_three([&] {
    // A new provider for each run, so no run can profit from state an earlier one left in the
    // object.
    providers::cursor::Cursor cursor;
    auto found = cursor.discover(36500, sink);
    listed = found ? found->sessions.size() : 0;
  });
  // The listing's own rows: the composers, and each composer's first 20
  // bubbles with the counts computed in SQLite.
  const double list_bare = best_of_three([&] {
    // ';' is the character right after ':', so this range covers exactly the keys that start with
    // "composerData:" and can use the index.
    bare(database,
         "SELECT key, value FROM cursorDiskKV WHERE key >= 'composerData:' AND key < "
         "'composerData;' ORDER BY rowid DESC");
    // Works in batches of 100, the last one possibly shorter: 250 composers give 0-99, 100-199 and
    // 200-249.
    for (std::size_t c = 0; c < composers; c += 100) {
      // "bubbleId:" has nine characters, so the id starts at position 10 and ends before the next
      // colon: "bubbleId:composer-7:1000000" yields "composer-7".
      std::string counts =
          "SELECT substr(key, 10, instr(substr(key, 10), ':') - 1) AS composer_id, COUNT(*) FROM "
          "cursorDiskKV WHERE (";
      std::string firsts;
      std::vector<std::string> ranges;
      std::vector<std::string> with_ids;
      for (std::size_t i = c; i < std::min(composers, c + 100); ++i) {
        const std::string id = "composer-" + std::to_string(i);
        if (i > c) {
          counts += " OR ";
          firsts += " UNION ALL ";
        }
        counts += "(key >= ? AND key < ?)";
        // The outer SELECT is needed because SQLite does not accept ORDER BY and LIMIT directly on
        // one term of a UNION ALL; wrapped, the limit of 20 applies to each composer.
        firsts +=
            "SELECT * FROM (SELECT ? AS composer_id, value, key FROM cursorDiskKV WHERE key >= ? "
            "AND key < ? ORDER BY key LIMIT 20)";
        // Values go in the order of the question marks, two per composer here and three below. The
        // colon after the id keeps composer-1 from also matching composer-10.
        ranges.insert(ranges.end(), {"bubbleId:" + id + ":", "bubbleId:" + id + ";"});
        with_ids.insert(with_ids.end(), {id, "bubbleId:" + id + ":", "bubbleId:" + id + ";"});
      }
      counts += ") AND json_extract(value, '$.type') IN (1, 2) GROUP BY composer_id";
      bare(database, counts, ranges);
      // An ORDER BY after the last term sorts the combined rows, not just that term.
      bare(database, firsts + " ORDER BY composer_id, key", with_ids);
    }
  });
  std::printf("list:  %zu sessions in %.3f s; bare rows %.3f s; ratio %.2f\n", listed, list,
              list_bare, list / list_bare);

  // The lookup stays outside the timing, and the same provider then serves all the timed reads.
  providers::cursor::Cursor cursor;
  auto session = cursor.find("req-0", sink);
  if (!session || !session->session) {
    std::fprintf(stderr, "req-0 not found\n");
    return 1;
  }
  std::size_t messages = 0;
  const double read = best_of_three([&] {
    auto data = cursor.read(*session->session, Lang::en, sink);
    messages = data ? data->messages.size() : 0;
  });
  const double read_bare = best_of_three([&] {
    // The two bounds select composer 0's bubbles alone, and rowid order is the order in which they
    // were inserted.
    bare(database,
         "SELECT key, value FROM cursorDiskKV WHERE key >= ? AND key < ? ORDER BY rowid ASC",
         {"bubbleId:composer-0:", "bubbleId:composer-0;"});
  });
  std::printf("read:  %zu messages in %.3f s; bare rows %.3f s; ratio %.2f\n", messages, read,
              read_bare, read / read_bare);
  return 0;
}
