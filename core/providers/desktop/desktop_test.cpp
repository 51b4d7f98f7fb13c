// The frame shared by the desktop chat sources: locating the database on
// every call, its failures, and the epoch-millisecond conversion.
#include "core/providers/desktop/desktop.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/concurrency/pool.hpp"
#include "core/source_json/display.hpp"
#include "tests/support/desktop_tests.hpp"
#include "tests/support/session_json.hpp"

namespace quarlo::providers::desktop {
namespace {

namespace fs = std::filesystem;
using quarlo::testing::build_fixture_database;
using quarlo::testing::ScopedEnv;
using quarlo::testing::write_file;
using test::diagnostic_of;
using test::Home;
using test::kind_of;
using test::kNoWarnings;

TEST(MillisTimestamp, NumbersAndNumericTexts) {
  // The input is in milliseconds and the expected result in microseconds, hence the factor of 1000
  // throughout; nullopt marks an input that must be refused.
  struct Case {
    JsonValue value;
    std::optional<std::int64_t> micros;
  };
  // Texts may carry outer white space, a sign, an exponent and single underscores between digits:
  // "+1.5e3" is 1500 ms, so 1500000 µs, and "1_000" is 1000 ms. Doubled underscores or signs,
  // non-finite values, numbers too large for a double, and null, booleans and arrays are refused.
  const Case cases[] = {
      {JsonValue(std::int64_t{1741161600000}), 1741161600000000},
      {JsonValue(" 1741161600000\t"), 1741161600000000},
      {JsonValue("+1.5e3"), 1500000},
      {JsonValue("1_000"), 1000000},
      {JsonValue("-250"), -250000},
      {JsonValue(*JsonNumber::from_text("2.5")), 2500},
      {JsonValue("abc"), std::nullopt},
      {JsonValue("1__0"), std::nullopt},
      {JsonValue("--1"), std::nullopt},
      {JsonValue("nan"), std::nullopt},
      {JsonValue("Infinity"), std::nullopt},
      {JsonValue(JsonNumber::from_literal("1e+999")), std::nullopt},
      {JsonValue("1e400"), std::nullopt},
      {JsonValue(), std::nullopt},
      {JsonValue(true), std::nullopt},
      {JsonValue(JsonArray{JsonValue(1)}), std::nullopt},
  };
  for (const auto& c : cases) {
    auto instant = millis_timestamp(c.value);
    // Presence is compared first, so that a wrongly accepted or refused value stops the test with
    // its text before the optional is read.
    ASSERT_EQ(instant.has_value(), c.micros.has_value()) << source_json::repr(c.value);
    if (instant) {
      EXPECT_EQ(instant->as_microsecond(), *c.micros) << source_json::repr(c.value);
    }
  }
}

TEST(DesktopFrame, DeepChatCandidate) {
  Home home;
  {
    // An empty variable must behave like an unset one, so the path falls under the home folder.
    // The inner scope ends this setting before the next one starts.
    ScopedEnv empty("DEEPCHAT_USER_DATA_DIR", "");
    auto roots = source_candidates(kDeepChat);
    ASSERT_TRUE(roots);
    EXPECT_EQ(roots->front().path, home / "Library/Application Support/DeepChat/app_db/agent.db");
  }
  // A relative folder is joined as it is and not made absolute.
  ScopedEnv relative("DEEPCHAT_USER_DATA_DIR", "dc");
  auto roots = source_candidates(kDeepChat);
  ASSERT_EQ(roots->size(), 1u);
  EXPECT_EQ(roots->front().label, "DeepChat userData/app_db/agent.db");
  EXPECT_EQ(roots->front().path, "dc/app_db/agent.db");
}

// A file of random bytes: DeepChat explains it as a possibly encrypted store;
// the other two pass SQLite's own failure on.
TEST(DesktopFrame, NotADatabase) {
  Home home;
  ScopedEnv deepchat("DEEPCHAT_USER_DATA_DIR", (home / "dc").string());
  ScopedEnv cherry("CHERRY_STUDIO_USER_DATA_DIR", (home / "cs").string());
  ScopedEnv minimax("MINIMAX_DATA_DIR", (home / "mm").string());
  std::string noise;
  // The noise is the same on each run. Its first byte is 13 (i = 0), so the file cannot start with
  // the "SQLite format 3" header that SQLite looks for.
  for (int i = 0; i < 4096; ++i) noise.push_back(static_cast<char>((i * 7919 + 13) % 251));
  for (std::uint8_t app : {kDeepChat, kCherry, kMiniMax}) {
    // The noise goes to the first candidate, the one resolve tries first, so discover and find
    // meet this file.
    const fs::path database = (*source_candidates(app)).front().path;
    write_file(database, noise);
    Desktop provider = Desktop::open(app);
    // Read needs no session from a listing: the path is enough to reach the failing file, and the
    // id plays no part in the failure.
    Session session;
    session.id = "x";
    session.path = database;
    // Discover and find share listing while read has its own path to the database, so all three
    // are run to show that each translates the error.
    const ErrorPtr errors[] = {provider.discover(7, kNoWarnings).error(),
                               provider.find("x", kNoWarnings).error(),
                               provider.read(session, Lang::en, kNoWarnings).error()};
    for (const auto& error : errors) {
      ASSERT_NE(error, nullptr);
      if (app != kDeepChat) {
        EXPECT_EQ(kind_of(error), "DatabaseError");
        EXPECT_EQ(error->text(), "file is not a database");
        continue;
      }
      EXPECT_EQ(kind_of(error), "DiagnosticCapabilityError");
      const auto* diagnostic = diagnostic_of(error);
      ASSERT_NE(diagnostic, nullptr);
      EXPECT_EQ(text_in(diagnostic->summary, Lang::en),
                "DeepChat database is encrypted or is not a readable SQLite database.");
      // The details hold the bare database path, without the "missing path: " prefix of the
      // missing-source diagnostic.
      EXPECT_EQ(diagnostic->details, std::vector<std::string>{database.string()});
      EXPECT_TRUE(diagnostic->roots.empty());
      EXPECT_EQ(text_in(*diagnostic->capability, Lang::en),
                "Only unencrypted DeepChat databases are supported; SQLCipher decryption is "
                "unavailable.");
    }
  }
}

TEST(DesktopFrame, VanishedDatabaseAndSession) {
  Home home;
  ScopedEnv minimax("MINIMAX_DATA_DIR", (home / "mm").string());
  const fs::path database = home / "mm/v2/sqlite/runtime-state.sqlite";
  build_fixture_database(database, "minimax/runtime-state.sql");
  Desktop provider = Desktop::open(kMiniMax);
  // Opening a provider touches no file, so the folder stays empty until the first find or
  // discover.
  EXPECT_EQ(provider.source_root(), "");
  auto lookup = provider.find("mm-cache", kNoWarnings);
  ASSERT_TRUE(lookup && lookup->session);
  EXPECT_EQ(provider.source_root(), database.parent_path());
  // In write-ahead mode SQLite puts new commits into the "-wal" file first, so watching the main
  // file alone could miss changes.
  EXPECT_EQ(provider.change_sources(*lookup->session),
            (std::vector<fs::path>{database, fs::path(database.string() + "-wal")}));

  // Days beyond the representable look-back.
  auto far = provider.discover(std::numeric_limits<std::int64_t>::max() / 1000, kNoWarnings);
  // The database is there at this point, so resolve succeeds and the error comes from the cut-off
  // computation, before the file is opened.
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error()->text(), "days is out of range");

  // No such id: no session and no failures, although other rows fail.
  auto none = provider.find("nope", kNoWarnings);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->session);
  EXPECT_TRUE(none->failures.empty());

  // The database stays but the id has no row. The file opens, the repeated listing inside the read
  // comes back empty, and the diagnostic therefore names the session id and lists no search roots.
  Session gone = *lookup->session;
  gone.id = "nope";
  auto missing = provider.read(gone, Lang::en, kNoWarnings);
  ASSERT_FALSE(missing);
  const auto* diagnostic = diagnostic_of(missing.error());
  ASSERT_NE(diagnostic, nullptr);
  EXPECT_EQ(text_in(diagnostic->summary, Lang::en), "MiniMax Code session source is missing.");
  EXPECT_EQ(diagnostic->details,
            (std::vector<std::string>{"missing path: " + database.string(), "session id: nope"}));
  EXPECT_TRUE(diagnostic->roots.empty());

  // Now the file itself is gone. The regular-file check fails before any connection is opened, so
  // the diagnostic leaves out the session id and lists the searched location instead.
  fs::remove(database);
  auto vanished = provider.read(*lookup->session, Lang::en, kNoWarnings);
  ASSERT_FALSE(vanished);
  diagnostic = diagnostic_of(vanished.error());
  ASSERT_NE(diagnostic, nullptr);
  EXPECT_EQ(kind_of(vanished.error()), "DiagnosticFileNotFoundError");
  EXPECT_EQ(diagnostic->details, std::vector<std::string>{"missing path: " + database.string()});
  EXPECT_EQ(diagnostic->roots,
            std::vector<std::string>{"MINIMAX_DATA_DIR/v2/sqlite/runtime-state.sqlite: " +
                                     database.string()});
  // Gone from disk: listing finds nothing and keeps the last root.
  auto after = provider.discover(7, kNoWarnings);
  // A vanished database is a success with found false for discover, whereas read treats it as an
  // error.
  ASSERT_TRUE(after);
  EXPECT_FALSE(after->found);
  EXPECT_EQ(provider.source_root(), database.parent_path());
}

TEST(DesktopFrame, ExampleStoresOfTheDemoReadWhole) {
  Home home;
  const fs::path examples = fs::path(QUARLO_SOURCE_DIR) / "examples/stores";
  // Each script is built at its app's last candidate, so the test also covers finding a store in
  // that place.
  const std::pair<std::uint8_t, const char*> stores[] = {
      {kDeepChat, "deepchat.sql"}, {kCherry, "cherry.sql"}, {kMiniMax, "minimax.sql"}};
  for (const auto& [app, sql] : stores) {
    const fs::path database = (*source_candidates(app)).back().path;  // the default location
    quarlo::testing::build_database(database, quarlo::testing::read_file(examples / sql));
    Desktop provider = Desktop::open(app);
    // 36500 days is about 100 years, so the sessions in the example stores do not drop out of the
    // listing as they age.
    auto discovery = provider.discover(36500, kNoWarnings);
    ASSERT_TRUE(discovery) << sql << ": " << discovery.error()->text();
    EXPECT_TRUE(discovery->failures.empty()) << sql;
    ASSERT_FALSE(discovery->sessions.empty()) << sql;
    for (const Session& session : discovery->sessions) {
      auto read = provider.read(session, Lang::en, kNoWarnings);
      ASSERT_TRUE(read) << session.id << ": " << read.error()->text();
      // The listed count and the messages come from separate steps, so a difference would mean
      // that the listing counts rows which the read leaves out, or the other way round.
      EXPECT_EQ(read->messages.size(), session.message_count) << session.id;
    }
  }
}

// Reads run on many threads at once, each on its own connection.
TEST(DesktopFrame, ConcurrentReadsAgree) {
  Home home;
  ScopedEnv cherry("CHERRY_STUDIO_USER_DATA_DIR", (home / "cs").string());
  build_fixture_database(home / "cs/Data/cherrystudio.sqlite", "cherry/cherrystudio.sql");
  Desktop provider = Desktop::open(kCherry);
  auto lookup = provider.find("topic-trip", kNoWarnings);
  ASSERT_TRUE(lookup && lookup->session);
  // One read made before the parallel ones sets the text that the others must match.
  const std::string expected =
      quarlo::testing::session_json(*provider.read(*lookup->session, Lang::en, kNoWarnings));
  // Sized before the loop so that each task writes its own element; no element moves and no lock
  // is needed.
  std::vector<std::string> texts(32);
  concurrency::for_each(texts.size(), [&](std::size_t i) {
    auto read = provider.read(*lookup->session, Lang::en, kNoWarnings);
    // An error is stored as text, so a failed read shows up as a mismatch below instead of
    // dereferencing an empty result on a worker thread.
    texts[i] = read ? quarlo::testing::session_json(*read) : read.error()->text();
  });
  for (const auto& text : texts) EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace quarlo::providers::desktop
