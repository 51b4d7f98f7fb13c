/*
 * Runs session listing and reading against a database built from an SQL fixture, and the row
 * converters against small JSON rows that need no database. The database tests go through
 * list_sessions and read_session, so they show the schema check, the order of the results and the
 * split between sessions and failures. The row tests call session_from_row, message_from_row and
 * attachment directly, which ties one rule to one small input. JSON results are compared as
 * compact text, so key order and explicit nulls count as part of the expected result.
 */
#include "core/providers/desktop/minimax.hpp"

#include <gtest/gtest.h>

#include "tests/support/desktop_tests.hpp"

namespace quarlo::providers::desktop::minimax {
namespace {

namespace fs = std::filesystem;
using quarlo::testing::build_fixture_database;
using quarlo::testing::SqliteWriter;
using quarlo::testing::TempDir;
using test::compact;
using test::diagnostic_of;
using test::kind_of;
using test::object;
using test::open_ok;

// A message row whose display message is `display` (msg_id "m" added).
JsonObject message_row(std::string_view display, std::string_view role = "user") {
  // Splices the id in right after the opening brace, so `display` must be an object's text
  // starting with "{". The text "{}" is two bytes long and gets no comma after the id; {"role": 4}
  // becomes {"msg_id": "m", "role": 4}.
  std::string data(display);
  data.insert(1, data.size() > 2 ? R"("msg_id": "m", )" : R"("msg_id": "m")");
  // The time 5 comes back as time_created in the event part checked further down.
  JsonObject row{{"msg_id", "m"}, {"role", std::string(role)}, {"created_at_ms", 5}};
  row.insert("data_json", data);
  return row;
}

// GoogleTest makes a new fixture object for each test, so one test's changes to the database
// cannot reach another.
class MiniMaxDatabase : public ::testing::Test {
 protected:
  void SetUp() override { build_fixture_database(database_, "minimax/runtime-state.sql"); }
  // Must stay declared before database_, whose initialiser uses it: members are initialised in
  // declaration order.
  TempDir tmp_;
  fs::path database_ = tmp_ / "v2/sqlite/runtime-state.sqlite";
};

TEST_F(MiniMaxDatabase, ListingRefusesOldStorageAndSkipsOthersSilently) {
  // No id is given, so rows that cannot be listed end up in `failures` and the call itself still
  // succeeds.
  auto listed = list_sessions(open_ok(database_), database_, std::nullopt, std::int64_t{0});
  ASSERT_TRUE(listed) << listed.error()->text();
  ASSERT_EQ(listed->sessions.size(), 2u);
  const Session& cache = listed->sessions[0];
  EXPECT_EQ(cache.id, "mm-cache");
  EXPECT_EQ(cache.title, "Refactor the cache");
  // The model is trimmed for the session, while the metadata checked below keeps the stored text
  // with its spaces.
  EXPECT_EQ(cache.model, "MiniMax-M2");
  EXPECT_EQ(cache.message_count, 5u);
  EXPECT_EQ(*cache.metadata.get("model")->as_string(), " MiniMax-M2 ");
  const Session& migrated = listed->sessions[1];  // legacy "[]" does not count as pending
  EXPECT_EQ(migrated.title, "docs");
  EXPECT_EQ(migrated.created, migrated.updated);  // no creation time: the update time

  std::vector<std::string> failed;
  for (const auto& failure : listed->failures) failed.push_back(failure.id);
  // The order matters for the index checks that follow: 0 is the old storage and 2 the unreadable
  // metadata. The hidden session must not appear here, since it is passed over and does not count
  // as a failure.
  EXPECT_EQ(failed, (std::vector<std::string>{"mm-old", "mm-pending", "mm-badmeta"}));
  EXPECT_EQ(kind_of(listed->failures[0].error), "ValueError");
  EXPECT_EQ(listed->failures[2].error->text(), "Invalid MiniMax Code session metadata: mm-badmeta");

  auto connection = open_ok(database_);
  // The same row that was one failure among others above is now the error of the whole call,
  // because it was asked for by id.
  auto old = list_sessions(connection, database_, "mm-old", std::nullopt);
  ASSERT_FALSE(old);
  // substr counts bytes: "MiniMax Code " takes 13 and the Chinese character 3 in UTF-8, so 16 ends
  // exactly on a character boundary.
  EXPECT_EQ(dynamic_cast<const ProviderError&>(*old.error()).localized(Lang::zh).substr(0, 16),
            "MiniMax Code 会");
  // Asking for a hidden session by id is no error here: the result is simply empty. read_session
  // is what reports such a session as missing.
  auto hidden = list_sessions(connection, database_, "mm-hidden", std::nullopt);
  ASSERT_TRUE(hidden);
  EXPECT_TRUE(hidden->sessions.empty());
  EXPECT_TRUE(hidden->failures.empty());

  // Everything but the id still describes a listed session, so the refusal shows that the read
  // looks the row up again by id and does not rely on what the caller passes.
  Session gone = cache;
  gone.id = "mm-hidden";
  auto refused = read_session(connection, gone);
  ASSERT_FALSE(refused);
  EXPECT_EQ(text_in(diagnostic_of(refused.error())->summary, Lang::en),
            "MiniMax Code session source is missing.");
}

// A schema change cannot be undone within a case, so each one builds its own database in its own
// folder.
TEST_F(MiniMaxDatabase, SchemaNeedsEveryColumn) {
  struct Case {
    std::string_view change;
    std::string_view table;
  };
  // One case loses a column and the other a whole table. Both diagnostics name the table, so a
  // lost column is reported by its table, not by its own name.
  const Case cases[] = {
      {"ALTER TABLE local_runtime_sessions DROP COLUMN archived", "local_runtime_sessions"},
      {"DROP TABLE local_runtime_message_row_migrations", "local_runtime_message_row_migrations"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path database =
        build_fixture_database(tmp / "db.sqlite", "minimax/runtime-state.sql");
    // The writer is a temporary and is destroyed at the end of this statement, before the reader
    // opens the same file.
    SqliteWriter(database).exec(c.change);
    // Even without an id a schema mismatch fails the call, unlike a bad row, which would go to
    // `failures`.
    auto listed = list_sessions(open_ok(database), database, std::nullopt, std::nullopt);
    ASSERT_FALSE(listed) << c.change;
    EXPECT_EQ(kind_of(listed.error()), "DiagnosticCapabilityError");
    const auto* diagnostic = diagnostic_of(listed.error());
    ASSERT_NE(diagnostic, nullptr);
    EXPECT_EQ(text_in(diagnostic->summary, Lang::en),
              "This database does not contain the supported MiniMax Code session tables and "
              "columns.");
    EXPECT_EQ(diagnostic->details,
              (std::vector<std::string>{database.string(), std::string(c.table)}));
  }
}

TEST(MiniMaxRows, SessionsFromListingRows) {
  // Left without a closing brace and without extra_data_json, so a case can append its fields,
  // starting with a comma; the loop adds the brace.
  const std::string base =
      R"("columnar_version": 3, "legacy_pending": 0, "runtime": "pi-agent", "visibility": null,
         "session_kind": "unknown", "session_id": "s 1", "updated_at_ms": 2000)";
  struct Case {
    std::string_view fields;
    std::string_view outcome;  // title, or the error text
  };
  // The title falls back step by step: inner and outer spaces collapse ("  a   b " gives "a b"), a
  // blank title gives the workspace's last folder despite the trailing slash, and a title that is
  // no string gives the id when there is no workspace. For the metadata, null and "[]" fail
  // differently: the first is no text at all, the second is valid JSON but not an object.
  const Case cases[] = {
      {R"(, "extra_data_json": "{}", "title": "  a   b ")", "a b"},
      {R"(, "extra_data_json": "{}", "title": " ", "workspace_dir": "/work/proj/")", "proj"},
      {R"(, "extra_data_json": "{}", "title": 5)", "s 1"},
      {R"(, "extra_data_json": null)",
       "the JSON object must be str, bytes or bytearray, not NoneType"},
      {R"(, "extra_data_json": "[]")", "Invalid MiniMax Code session metadata: s 1"},
      {R"(, "extra_data_json": "{}", "created_at_ms": "soon")",
       "Invalid MiniMax Code session timestamp: s 1"},
  };
  for (const auto& c : cases) {
    const JsonObject row = object("{" + base + std::string(c.fields) + "}");
    auto session = session_from_row(row, "db");
    // A row passed over silently would be a success holding an empty optional, so the cases must
    // be rows that are either listed or refused.
    const std::string outcome = session ? (*session)->title : session.error()->text();
    EXPECT_EQ(outcome, c.outcome) << c.fields;
  }
  JsonObject no_update = object("{" + base + R"(, "extra_data_json": "{}"})");
  // The base row has no creation time either, so with a null update time there is nothing left to
  // date the session by.
  no_update.insert("updated_at_ms", JsonValue());
  EXPECT_EQ(session_from_row(no_update, "db").error()->text(),
            "Invalid MiniMax Code session timestamp: s 1");
  // The metadata is also accepted as an array of numbers in place of a string.
  JsonObject blob_extra = object("{" + base + R"(, "extra_data_json": [123, 125]})");
  EXPECT_TRUE(session_from_row(blob_extra, "db"));
}

TEST(MiniMaxRows, Roles) {
  struct Case {
    std::string_view display;
    std::string_view row_role;
    std::string_view role;
  };
  // The cases show the precedence. A non-empty kind wins over msg_type 3, while an empty one lets
  // it through and gives "system". The display's role comes before the row's: role 4 gives
  // "unknown" although the row says "user". The permission marker counts at the start of the
  // content, after leading whitespace, but not after other text.
  const Case cases[] = {
      {R"({"kind": "compaction_note"})", "user", "compaction"},
      {R"({"kind": "other", "msg_type": 3})", "user", "custom"},
      {R"({"kind": "", "msg_type": 3})", "user", "system"},
      {R"({"msg_type": 7})", "user", "unknown"},
      {R"({"msg_type": "1"})", "user", "unknown"},
      {R"({"msg_type": 1.5, "role": "assistant"})", "user", "assistant"},
      {R"({"msg_type": 2})", "tool", "tool"},
      {R"({"role": 4})", "user", "unknown"},
      {R"({"msg_content": " \n<permission-response>yes"})", "user", "custom"},
      {R"({"msg_content": "x <permission-response>"})", "user", "user"},
  };
  for (const auto& c : cases) {
    auto message = message_from_row(message_row(c.display, c.row_role));
    ASSERT_TRUE(message) << c.display << message.error()->text();
    EXPECT_EQ(message->role, c.role) << c.display;
  }
}

TEST(MiniMaxRows, PartsTokensAndFailures) {
  // The usage mixes valid and invalid counts, and the two tool calls differ in how status,
  // arguments and result are stored, so one message covers the lenient paths.
  auto message = message_from_row(message_row(
      R"({"role": "assistant", "thinking_content": "", "msg_content": "done",
          "usage": {"input_tokens": 10, "output_tokens": -1, "total_tokens": 1.5,
                    "cache_read": 4, "cache_write": "2"},
          "tool_calls": [{"tool_name": "edit", "tool_call_id": "t", "tool_call_status": 5,
                          "tool_call_args": "{\"a\": 1}"},
                         {"tool_name": "run", "tool_call_id": "u", "tool_call_status": "2",
                          "tool_call_args_delta": "not json", "tool_call_result_data": "[1]",
                          "tool_call_duration_ms": 3}]})"));
  ASSERT_TRUE(message) << message.error()->text();
  // Invalid counts are dropped without failing the message: -1, 1.5 and the string "2" vanish,
  // while 10 and the cache read of 4 stay.
  EXPECT_EQ(compact(message->tokens), R"({"input":10,"cache":{"read":4}})");
  // The empty thinking text makes no part, which leaves the text followed by the two tool calls.
  ASSERT_EQ(message->parts.size(), 3u);
  EXPECT_EQ(message->parts[0].as_text()->text, "done");
  // Status 5 gives "pending", and the string "2" below gives "completed". Arguments and results
  // held as JSON text are parsed, so "[1]" becomes an array; text that does not parse, such as
  // "not json", is kept as a string.
  EXPECT_EQ(compact(message->parts[1].as_tool()->state),
            R"({"status":"pending","input":{"a":1},"output":null,"duration_ms":null})");
  EXPECT_EQ(compact(message->parts[2].as_tool()->state),
            R"({"status":"completed","input":"not json","output":[1],"duration_ms":3})");

  // Here the whole display message becomes the data of a single event part, and its content makes
  // no text part of its own.
  auto event = message_from_row(message_row(R"({"msg_type": 3, "msg_content": "x"})"));
  ASSERT_TRUE(event);
  ASSERT_EQ(event->parts.size(), 1u);
  EXPECT_EQ(compact(event->parts[0].to_value()),
            R"({"type":"minimax_event","data":{"msg_id":"m","msg_type":3,"msg_content":"x"},)"
            R"("time_created":5})");

  // Unlike a bad token count, a field of the wrong type ends the conversion. An empty thinking
  // text was fine above, but an array is refused.
  const std::pair<std::string_view, std::string_view> broken[] = {
      {R"({"msg_content": 3})", "Invalid MiniMax Code msg_content: m"},
      {R"({"thinking_content": []})", "Invalid MiniMax Code thinking_content: m"},
      {R"({"tool_calls": {}})", "Invalid MiniMax Code tool_calls: m"},
      {R"({"tool_calls": [{"tool_name": "x"}]})", "Invalid MiniMax Code tool call: m"},
      {R"({"attachments": [1]})", "Invalid MiniMax Code attachments: m"},
  };
  for (const auto& [display, error] : broken) {
    auto failed = message_from_row(message_row(display));
    ASSERT_FALSE(failed) << display;
    EXPECT_EQ(kind_of(failed.error()), "ValueError");
    EXPECT_EQ(failed.error()->text(), error);
  }
  // The display message must carry the row's msg_id, of the same type.
  JsonObject mismatch{{"msg_id", 5}, {"data_json", R"({"msg_id": "5"})"}};
  EXPECT_EQ(message_from_row(mismatch).error()->text(), "Invalid MiniMax Code display message: 5");
  // A row without data_json gives a TypeError, not the ValueError used for malformed content.
  JsonObject null_data{{"msg_id", "m"}};
  EXPECT_EQ(kind_of(message_from_row(null_data).error()), "TypeError");
}

TEST(MiniMaxRows, Attachments) {
  // The values come from nested objects and from the top level, in both spellings of the keys. The
  // empty meta.fileName is passed over in favour of file_name, and the missing path still appears
  // as null.
  EXPECT_EQ(compact(attachment(object(
                R"({"meta": {"fileName": "", "attachmentType": "file", "sizeBytes": 3},
                    "file_name": "a.png", "local": {"assetId": "as"}, "cloud": {"url": "u"},
                    "mimeType": "image/png"})"))),
            R"({"name":"a.png","path":null,"mime_type":"image/png","type":"file","size":3,)"
            R"("url":"u","asset_id":"as"})");
  // No truthy name: the last alternative, even when empty or missing.
  EXPECT_EQ(compact(attachment(object(R"({"meta": {"fileName": ""}, "fileName": ""})"))),
            R"({"name":"","path":null,"mime_type":null,"type":null,"size":null,"url":null,)"
            R"("asset_id":null})");
}

}  // namespace
}  // namespace quarlo::providers::desktop::minimax
