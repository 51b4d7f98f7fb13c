/*
 * Runs sessions::scan against fake providers and checks the text written to the error sink, the
 * events given to the log, and the sessions or error returned. The tests build their agents with
 * agent(), set up the fake's reads by session id through fake(), and choose sessions by index with
 * Pick. A session with no entry in the fake's data fails as a missing file, while before_read and
 * read_errors bring in delays, exceptions and chosen errors. Reads run on several threads, so a
 * hook that changes shared counters needs a lock; the log callback runs on the scanning thread and
 * needs none.
 */
#include "app/collect/sessions.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "core/error/thrown.hpp"
#include "core/providers/registry.hpp"
#include "core/query/session_text.hpp"
#include "core/sql/error.hpp"
#include "tests/support/fake_provider.hpp"
#include "tests/support/scoped_tz.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::collect {
namespace {

using quarlo::testing::FakeProvider;
using quarlo::testing::listed;
using quarlo::testing::said;

// One user message with a fixed reply. The text must be more than a greeting for the session to be
// kept: the first test shows that a lone "hello" yields no chunks.
SessionData conversation(std::string text) {
  SessionData data;
  data.messages = {said("user", std::move(text)), said("assistant", "Done.")};
  return data;
}

// One agent of `name` whose fake provider lists `sessions`.
ScannedAgent agent(std::string_view name, std::vector<Session> sessions) {
  ScannedAgent a;
  // The lookup result is dereferenced unchecked, so `name` must be a registered agent.
  a.registration = *providers::registry::for_name(name);
  a.sessions = std::move(sessions);
  a.provider = std::make_unique<FakeProvider>();
  return a;
}

// The cast is unchecked and holds because agent() installs a FakeProvider. The provider lives on
// the heap, so the reference survives a move of its ScannedAgent when the vector grows.
FakeProvider& fake(ScannedAgent& agent) { return static_cast<FakeProvider&>(*agent.provider); }

// Six picks over two agents cover a kept, an unreadable, a greetings-only and two equally old
// sessions. In a zone eight hours behind UTC, "early" would fall on 4 January, hence the fixed
// zone.
TEST(CollectSessions, ReportsInPickOrderAndSortsByCreation) {
  // A session's date is its local calendar day: 07:00Z is 5 January in UTC.
  testing::ScopedTz utc("UTC");
  std::vector<ScannedAgent> agents;
  agents.push_back(agent(
      "claudecode",
      {listed("late", "", "2026-01-05T12:00:00Z"), listed("broken", "", "2026-01-05T09:00:00Z"),
       listed("hello", "", "2026-01-05T08:00:00Z"), listed("tie-b", "", "2026-01-05T10:00:00Z")}));
  agents.push_back(agent("codex", {listed("tie-a", "", "2026-01-05T10:00:00Z"),
                                   listed("early", "", "2026-01-05T07:00:00Z")}));
  FakeProvider& claude = fake(agents[0]);
  claude.data["late"] = conversation("late work");
  claude.data["tie-b"] = conversation("tie b");
  SessionData greetings;
  greetings.messages = {said("user", "hello"), said("assistant", "OK")};
  // This session reads without error but has nothing except a greeting, so it is dropped: no
  // warning and no event, yet it still advances the progress count to 3/6.
  claude.data["hello"] = greetings;
  // "broken" gets a warning but no data, so one read yields both a warning and a failure.
  claude.read_warnings["broken"] = {Warning::MessageDataParseFailed{"m7"}};
  fake(agents[1]).data["tie-a"] = conversation("tie a");
  fake(agents[1]).data["early"] = conversation("early work");

  std::vector<std::pair<std::string, std::string>> events;
  EventLog log = [&](std::string_view event, JsonObject fields) {
    events.emplace_back(std::string(event), query::session_text::search_value(JsonValue(fields)));
  };
  // Pairs are agent then session: {0, 3} is "tie-b" and {1, 0} is "tie-a", which puts tie-b first
  // among the sessions created at 10:00.
  const std::vector<Pick> picks = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1}};
  std::string err;
  io::StringSink sink(err);
  auto scanned = sessions::scan(agents, picks, Lang::en, sink, &log);
  ASSERT_TRUE(scanned) << scanned.error()->text();

  // The exact text fixes the order within one pick: the read's warnings, its skip line, then its
  // progress line. The count of omitted sessions comes last, after 6/6.
  EXPECT_EQ(err,
            "Scanning sessions: 0/6\n"
            "Scanning sessions: 1/6\n"
            "⚠️  Failed to parse message data message=m7\n"
            "⚠️  Session read failed, skipped claude://broken: No such file: broken\n"
            "Scanning sessions: 2/6\n"
            "Scanning sessions: 3/6\n"
            "Scanning sessions: 4/6\n"
            "Scanning sessions: 5/6\n"
            "Scanning sessions: 6/6\n"
            "⚠️  Unreadable sessions omitted from collect: 1.\n");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "session_read_failed");
  EXPECT_EQ(events[0].second,
            R"({"agent": "claudecode", "session_uri": "claude://broken", )"
            R"("error_type": "FileNotFoundError", "error": "No such file: broken"})");

  EXPECT_EQ(scanned->read_failed, 1u);
  std::vector<std::string> uris;
  for (const CollectSession& s : scanned->sessions) uris.push_back(s.uri());
  // Equal creation times keep pick order; the greetings-only session is gone.
  EXPECT_EQ(uris, (std::vector<std::string>{"codex://early", "claude://tie-b", "codex://tie-a",
                                            "claude://late"}));
  EXPECT_EQ(scanned->sessions[0].date, (CivilDate{2026, 1, 5}));
  EXPECT_EQ(scanned->sessions[0].chunks.size(), 1u);
}

// 33 picks are one more than a batch holds, so the last session, "s32", must be read in a second
// batch after the first has been joined.
TEST(CollectSessions, ReadsInBatchesOf32) {
  std::vector<Session> sessions;
  for (int i = 0; i < 33; ++i) {
    sessions.push_back(listed("s" + std::to_string(i), "", "2026-01-05T10:00:00Z"));
  }
  std::vector<ScannedAgent> agents;
  agents.push_back(agent("codex", sessions));
  FakeProvider& provider = fake(agents[0]);
  for (const Session& s : sessions) provider.data[s.id] = conversation("work " + s.id);
  std::mutex mutex;
  int running = 0;
  int most = 0;
  bool last_alone = false;
  provider.before_read = [&](const Session& s) {
    {
      // The inner block releases the lock before the sleep. Holding it through the sleep would
      // make the reads take turns, and `most` could never rise above 1.
      std::lock_guard lock(mutex);
      most = std::max(most, ++running);
      // A count of 1 on entry means no read of the first batch is still inside the hook.
      if (s.id == "s32") last_alone = running == 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::lock_guard lock(mutex);
    --running;
  };
  std::vector<Pick> picks;
  for (std::size_t i = 0; i < 33; ++i) picks.push_back({0, i});
  std::string err;
  io::StringSink sink(err);
  auto scanned = sessions::scan(agents, picks, Lang::en, sink, nullptr);
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->sessions.size(), 33u);
  // An upper bound and not an equality, because the scheduler need not let all 32 reads overlap.
  EXPECT_LE(most, 32);
  EXPECT_TRUE(last_alone);
  // Progress runs from 0/33 to 33/33, which makes 34 lines, and nothing else is written.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 34);
  EXPECT_TRUE(err.ends_with("\nScanning sessions: 32/33\nScanning sessions: 33/33\n"));
}

// "a" and "c" have no data and "b" throws, so all three reads fail in different ways. "Last" means
// last in pick order, so the error is that of "c" whichever thread ends last.
TEST(CollectSessions, FailsWithTheLastErrorWhenNothingIsReadable) {
  std::vector<ScannedAgent> agents;
  agents.push_back(
      agent("pi", {listed("a", "", "2026-01-05T10:00:00Z"), listed("b", "", "2026-01-05T10:00:00Z"),
                   listed("c", "", "2026-01-05T10:00:00Z")}));
  fake(agents[0]).before_read = [](const Session& s) {
    // An ordinary exception on a reader thread must end as a failed read of that session; its own
    // text "boom" is replaced by a fixed message.
    if (s.id == "b") throw std::runtime_error("boom");
  };
  int logged = 0;
  EventLog log = [&](std::string_view, JsonObject) { ++logged; };
  std::string err;
  io::StringSink sink(err);
  auto scanned =
      sessions::scan(agents, std::vector<Pick>{{0, 0}, {0, 1}, {0, 2}}, Lang::en, sink, &log);
  ASSERT_FALSE(scanned);
  EXPECT_EQ(scanned.error()->text(), "No such file: c");
  EXPECT_EQ(logged, 3);
  EXPECT_THAT(err, ::testing::HasSubstr("skipped pi://b: session reader panicked\n"));
  // The omitted count belongs to a scan that succeeds, so a failed scan must not print it.
  EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("Unreadable sessions")));

  std::string none;
  io::StringSink empty(none);
  // With no picks nothing is kept, but nothing failed either, so the scan succeeds with an empty
  // list and still writes its 0/0 line.
  auto nothing = sessions::scan(agents, {}, Lang::zh, empty, nullptr);
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->sessions.empty());
  EXPECT_EQ(none, "正在扫描会话：0/0\n");
}

TEST(CollectSessions, AReadShortOfMemoryFailsTheScanInsteadOfOmittingTheSession) {
  // Readable sessions on both sides and an unreadable one: only the read that
  // ran out of memory fails the scan, which would otherwise be short of it.
  std::vector<ScannedAgent> agents;
  agents.push_back(agent(
      "pi", {listed("a", "", "2026-01-05T10:00:00Z"), listed("gone", "", "2026-01-05T10:00:00Z"),
             listed("big", "", "2026-01-05T10:00:00Z"), listed("c", "", "2026-01-05T10:00:00Z")}));
  FakeProvider& provider = fake(agents[0]);
  provider.data["a"] = conversation("work a");
  provider.data["big"] = conversation("work big");
  provider.data["c"] = conversation("work c");
  provider.before_read = [](const Session& s) {
    // Unlike the runtime_error in the test above, bad_alloc must keep its identity across the
    // thread so that is_out_of_memory recognises it.
    if (s.id == "big") throw std::bad_alloc();
  };
  std::vector<std::string> events;
  EventLog log = [&](std::string_view event, JsonObject fields) {
    events.push_back(std::string(event) + " " +
                     query::session_text::search_value(JsonValue(fields)));
  };
  std::string err;
  io::StringSink sink(err);
  auto scanned = sessions::scan(agents, std::vector<Pick>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}, Lang::en,
                                sink, &log);
  ASSERT_FALSE(scanned);
  EXPECT_TRUE(is_out_of_memory(scanned.error().get()));
  EXPECT_THAT(err, ::testing::HasSubstr("skipped pi://gone: No such file: gone\n"));
  EXPECT_THAT(err, ::testing::HasSubstr("pi://big: out of memory\n"));
  EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("Unreadable sessions")));
  // Both failures are logged in pick order: "gone" at index 0, then "big" at index 1.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_THAT(events[1], ::testing::HasSubstr(R"("error_type": "MemoryError")"));
}

TEST(CollectSessions, ADatabaseShortOfMemoryFailsTheScanToo) {
  // A database source's read fails with SQLite's own out-of-memory code, not
  // the program's: it is memory all the same.
  std::vector<ScannedAgent> agents;
  agents.push_back(agent("opencode", {listed("a", "", "2026-01-05T10:00:00Z"),
                                      listed("big", "", "2026-01-05T10:00:00Z")}));
  FakeProvider& provider = fake(agents[0]);
  provider.data["a"] = conversation("work a");
  // This error is returned by the read and not thrown, so it reaches the scan by another path than
  // bad_alloc does.
  provider.read_errors["big"] = sql::Error::reported(SQLITE_NOMEM, std::nullopt);
  std::string err;
  io::StringSink sink(err);
  auto scanned = sessions::scan(agents, std::vector<Pick>{{0, 0}, {0, 1}}, Lang::en, sink, nullptr);
  ASSERT_FALSE(scanned);
  EXPECT_TRUE(is_out_of_memory(scanned.error().get()));
  EXPECT_THAT(err, ::testing::Not(::testing::HasSubstr("Unreadable sessions")));
}

// The zone offset carries each end of the range across a year boundary: New York is behind UTC, so
// year 1 becomes year 0, and Tokyo's nine hours turn 9999-12-31T23:59:59Z into 08:59:59 on 1
// January 10000.
TEST(CollectSessions, EveryCreationTimeHasALocalDate) {
  const struct {
    const char* zone;
    const char* created;
    CivilDate date;
  } cases[] = {
      {"America/New_York", "0001-01-01T00:00:00Z", {0, 12, 31}},
      {"UTC", "0940-03-04T10:00:00Z", {940, 3, 4}},
      {"Asia/Tokyo", "9999-12-31T23:59:59Z", {10000, 1, 1}},
  };
  for (const auto& c : cases) {
    // Scoped to one pass of the loop, so a case's zone does not carry over into the next.
    quarlo::testing::ScopedEnv tz("TZ", c.zone);
    std::vector<ScannedAgent> agents;
    agents.push_back(agent("codex", {listed("s", "", c.created)}));
    fake(agents[0]).data["s"] = conversation("work");
    std::string err;
    io::StringSink sink(err);
    auto scanned = sessions::scan(agents, std::vector<Pick>{{0, 0}}, Lang::en, sink, nullptr);
    // The size is checked first because sessions[0] is read below.
    ASSERT_TRUE(scanned && scanned->sessions.size() == 1) << c.created;
    EXPECT_EQ(scanned->sessions[0].date, c.date) << c.created;
  }
}

}  // namespace
}  // namespace quarlo::collect
