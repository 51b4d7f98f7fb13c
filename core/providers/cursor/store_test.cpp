/*
 * Checks listing, lookup and reading against small SQLite databases that each test builds in its
 * own temporary folder, from a shared SQL script or from rows written inline. A test opens the
 * file read-only, gets sessions from list_composers or find_session, and in the sub-agent cases
 * passes one on to conversion::read_session. The inline databases keep unusual rows next to the
 * expected result. The last test needs no database: it drives the Cursor provider with HOME
 * pointing at an empty folder.
 */
#include "core/providers/cursor/store.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "core/providers/cursor/conversion.hpp"
#include "core/providers/cursor/cursor.hpp"
#include "core/providers/error.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/sqlite_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::providers::cursor {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

class CursorStore : public ::testing::Test {
 protected:
  fs::path fixture() {
    return testing::build_fixture_database(tmp_ / "state.vscdb", "cursor/state.sql");
  }
  // Creates the table first, so `sql` holds only the rows. The unique key replaces on conflict:
  // inserting a key twice leaves one row, the later one.
  fs::path database(std::string_view sql) {
    return testing::build_database(tmp_ / "inline.vscdb",
                                   "CREATE TABLE cursorDiskKV (key TEXT UNIQUE ON CONFLICT "
                                   "REPLACE, value BLOB);" +
                                       std::string(sql));
  }
  Connection open(const fs::path& path) {
    auto connection = sqlite::connection::open_read_only(path);
    EXPECT_TRUE(connection) << connection.error()->text();
    return std::move(*connection);
  }
  // "id:count:model" of each listed session, in order.
  std::string listed(const fs::path& path, std::optional<Timestamp> cutoff = std::nullopt) {
    // Each call opens its own connection, so a second listing sees rows deleted since the first.
    Connection connection = open(path);
    auto sessions = list_composers(connection, path, cutoff);
    if (!sessions) return "error: " + sessions.error()->text();
    std::string out;
    for (const Session& s : *sessions) {
      // A missing count prints as 99 and so cannot pass for a real 0. An empty model leaves the
      // entry ending in ":", and each entry is followed by a space, which the expected texts must
      // carry too.
      out += fmt::format("{}:{}:{} ", s.id, s.message_count.value_or(99), s.model);
    }
    return out;
  }

  TempDir tmp_;
};

TEST_F(CursorStore, ListingInRowOrderWithCountsFromBothPaths) {
  // The fixture holds a bubble that is no JSON: json_extract fails the
  // counting statement and every bubble is read instead.
  fs::path path = fixture();
  // The last entry is composer c-root, listed under its request id req-1; the others have no
  // request id and keep their composer id.
  const std::string expected = "c-plain:2: c-empty:0: c-sub:3:fast-1 req-1:4:gpt-5 ";
  EXPECT_EQ(listed(path), expected);
  // With this row gone the counting statement can do the work, and the text must stay the same.
  // That holds both counting paths to one result.
  testing::SqliteWriter(path).exec("DELETE FROM cursorDiskKV WHERE key = 'bubbleId:c-root:b5'");
  EXPECT_EQ(listed(path), expected);
  // c-root was created at 2025-01-01T00:00:00Z, a day before this cutoff, so it drops out together
  // with c-sub.
  EXPECT_EQ(listed(path, *Timestamp::from_str("2025-01-02T00:00:00Z")), "c-plain:2: c-empty:0: ");

  Connection connection = open(path);
  auto sessions = list_composers(connection, path, std::nullopt);
  ASSERT_TRUE(sessions);
  const Session& root = sessions->back();
  EXPECT_EQ(root.title, "Fix the login bug");
  // Microseconds: 1735689600 seconds is 2025-01-01T00:00:00Z, and the update comes ten seconds
  // later.
  EXPECT_EQ(root.created.as_microsecond(), 1735689600000000);
  EXPECT_EQ(root.updated.as_microsecond(), 1735689610000000);
  // Compared as compact text, so the order of the keys counts as well as their values. The empty
  // sub-agent id stays in the list, and 0.6 is 1200 of 200000 in percent.
  EXPECT_EQ(
      testing::compact(root.metadata),
      R"({"composer_id":"c-root","request_id":"req-1","parent_composer_id":null,"subagent_composer_ids":["c-sub",""],"usage_data":{"contextTokensUsed":1200,"contextTokenLimit":200000,"contextUsagePercent":0.6}})");
  EXPECT_EQ((*sessions)[0].title, "Cursor Session c-plain");
}

TEST_F(CursorStore, FindByRequestIdOrByComposerIdOnlyWithoutOne) {
  fs::path path = fixture();
  Connection connection = open(path);
  auto by_request = find_session(connection, path, "req-1");
  // Two layers are tested: the outer one is false on an error, the inner one when nothing matches.
  // Only after both may the session be read.
  ASSERT_TRUE(by_request && *by_request);
  EXPECT_EQ((*by_request)->id, "req-1");
  EXPECT_EQ((*by_request)->message_count, 4u);
  EXPECT_EQ((*by_request)->model, "gpt-5");
  // Its bubbles carry a request id, so the composer id finds nothing.
  auto by_composer = find_session(connection, path, "c-root");
  // A miss must be a success holding none, so the call itself is asserted before the emptiness.
  ASSERT_TRUE(by_composer);
  EXPECT_FALSE(*by_composer);
  // No bubble of c-plain gives a request id, so here the composer id does find the session.
  auto plain = find_session(connection, path, "c-plain");
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ((*plain)->message_count, 2u);
}

// The bubble with r-9 names composer "gone", which has no composerData row. The lookup must then
// end in none and not in an error.
TEST_F(CursorStore, RequestIdWhoseComposerIsGoneFallsBackToTheListing) {
  fs::path path = database(R"(
    INSERT INTO cursorDiskKV VALUES ('bubbleId:gone:x', '{"requestId":"r-9"}');
    INSERT INTO cursorDiskKV VALUES ('composerData:odd:id', '{"createdAt":1}');
    INSERT INTO cursorDiskKV VALUES ('bubbleId:odd:id:y', '{"type":1}');)");
  Connection connection = open(path);
  auto found = find_session(connection, path, "r-9");
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  // A composer id holding ":" keeps everything after "composerData:"; the
  // counting statement cuts bubble keys at the next ":", so it counts nothing.
  EXPECT_EQ(listed(path), "odd:id:0: ");
}

TEST_F(CursorStore, SubagentsAreReadOnceAndCyclesStop) {
  // R starts A twice; A names itself and the root R; R read again as a
  // sub-agent finds A already being read.
  fs::path path = database(R"(
    INSERT INTO cursorDiskKV VALUES ('composerData:R', '{"createdAt":1000}');
    INSERT INTO cursorDiskKV VALUES ('bubbleId:R:1',
      '{"type":2,"createdAt":"1970-01-01T00:00:02Z","toolFormerData":{"name":"Task","additionalData":{"subagentComposerId":"A"}}}');
    INSERT INTO cursorDiskKV VALUES ('bubbleId:R:2',
      '{"type":2,"createdAt":"1970-01-01T00:00:09Z","toolFormerData":{"name":"Task","additionalData":{"subagentComposerId":"A"}}}');
    INSERT INTO cursorDiskKV VALUES ('composerData:A', '{"createdAt":1000,"modelConfig":{"modelName":" m "}}');
    INSERT INTO cursorDiskKV VALUES ('bubbleId:A:1', '{"type":2,"text":"from A","createdAt":"1970-01-01T00:00:03Z"}');
    INSERT INTO cursorDiskKV VALUES ('bubbleId:A:2',
      '{"type":2,"createdAt":"1970-01-01T00:00:04Z","toolFormerData":{"name":"agent","additionalData":{"subagentComposerId":"A"}}}');
    INSERT INTO cursorDiskKV VALUES ('bubbleId:A:3',
      '{"type":2,"createdAt":"1970-01-01T00:00:05Z","toolFormerData":{"name":"agent","additionalData":{"subagentComposerId":"R"}}}');
    INSERT INTO cursorDiskKV VALUES ('bubbleId:A:4',
      '{"type":2,"createdAt":"1970-01-01T00:00:05Z","toolFormerData":{"name":"agent","additionalData":{"subagentComposerId":"missing"}}}');)");
  Connection connection = open(path);
  auto sessions = list_composers(connection, path, std::nullopt);
  ASSERT_TRUE(sessions);
  // R was inserted before A, and the listing puts the newest first, so R comes last.
  const Session& root = sessions->back();
  ASSERT_EQ(root.id, "R");
  auto data = conversion::read_session(connection, root);
  ASSERT_TRUE(data) << data.error()->text();
  std::string ids;
  for (const Message& m : data->messages) ids += m.id + "@" + std::to_string(m.time_created) + " ";
  // Both calls of A yield an output stamped 3000, the time of A's only text. The second stands
  // before bubble 2 at 9000, so the order is by time and not by the call that started it. The
  // calls inside A to itself, to R and to the absent composer add nothing and raise no error.
  EXPECT_EQ(ids, "1:tool@2000 A:subagent-output@3000 A:subagent-output@3000 2:tool@9000 ");
  // The stored name is " m ", so the model has been trimmed.
  EXPECT_EQ(testing::compact(*data->messages[1].model), R"("m")");
  EXPECT_EQ(testing::compact(data->directory), "null");
}

TEST_F(CursorStore, DeepSubagentChainsNeedNoRecursion) {
  // One transaction around all 2000 inserts spares SQLite a commit for each row.
  std::string sql = "BEGIN;";
  constexpr int kDepth = 1000;
  for (int i = 0; i < kDepth; ++i) {
    sql += fmt::format(
        "INSERT INTO cursorDiskKV VALUES ('composerData:c{}', '{{\"createdAt\":1000}}');", i);
    // Composer c0 starts c1, c1 starts c2 and so on; the last one names c1000, which is not
    // stored. Doubled braces are fmt's way to write a single one.
    sql += fmt::format(
        "INSERT INTO cursorDiskKV VALUES ('bubbleId:c{}:b', '{{\"type\":2,\"text\":\"t{}\","
        "\"toolFormerData\":{{\"name\":\"Task\",\"additionalData\":{{\"subagentComposerId\":\"c{}"
        "\"}}}}}}');",
        i, i, i + 1);
  }
  fs::path path = database(sql + "COMMIT;");
  Connection connection = open(path);
  auto found = find_session(connection, path, "c0");
  ASSERT_TRUE(found && *found);
  auto data = conversion::read_session(connection, **found);
  ASSERT_TRUE(data) << data.error()->text();
  ASSERT_EQ(data->messages.size(), 3u);  // text, tool, the sub-agent's output
  // Only the direct sub-agent shows up in c0's messages; the composers further down the chain do
  // not.
  EXPECT_EQ(data->messages[2].id, "c1:subagent-output");
}

TEST_F(CursorStore, ProviderWithoutADatabase) {
  testing::ScopedEnv home("HOME", tmp_.path().string());
  Cursor cursor;
  // The root is empty until discover has run, and is then set even though nothing was found.
  EXPECT_EQ(cursor.source_root(), fs::path());
  auto listed = cursor.discover(7, [](Warning) { return Status{}; });
  ASSERT_TRUE(listed);
  // Having no database is a normal outcome of discover, while read below fails for the same
  // reason.
  EXPECT_FALSE(listed->found);
  EXPECT_EQ(cursor.source_root(),
            tmp_.path() / "Library/Application Support/Cursor/User/globalStorage");
  Session session;
  session.id = "x";
  auto read = cursor.read(session, Lang::en, [](Warning) { return Status{}; });
  ASSERT_FALSE(read);
  EXPECT_EQ(error::kind(*read.error()), "DiagnosticFileNotFoundError");
  const auto* failure = dynamic_cast<const ProviderError*>(read.error().get());
  ASSERT_TRUE(failure && failure->as_diagnostic());
  const auto& steps = failure->as_diagnostic()->next_steps;
  // Asserted before steps[1] is used, since indexing past the end would be undefined.
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(
      text_in(steps[1], Lang::en),
      "Re-run `quarlo --list -q provider:cursor` to check whether sessions are still visible.");
  EXPECT_EQ(text_in(steps[1], Lang::zh),
            "重新运行 `quarlo --list -q provider:cursor` 检查会话是否仍可见。");
  EXPECT_TRUE(cursor.supports_format(OutputFormat::json));
  EXPECT_FALSE(cursor.supports_format(OutputFormat::markdown));
  EXPECT_FALSE(cursor.supports_format(OutputFormat::raw));
}

}  // namespace
}  // namespace quarlo::providers::cursor
