/*
 * Runs the Cherry Studio reader at two levels. The database tests build a fresh SQLite file from
 * the fixture SQL, list its sessions and then read one of them, with edits made through a writer
 * before a new connection is opened. The row tests pass JSON literals straight to the branch walk,
 * the model lookup and the message conversion, so odd shapes need no database. A last test covers
 * where the database is looked for when an environment variable and a boot file compete.
 */
#include "core/providers/desktop/cherry.hpp"

#include <gtest/gtest.h>

#include "core/providers/desktop/candidates.hpp"
#include "core/source_json/reader.hpp"
#include "tests/support/desktop_tests.hpp"

namespace quarlo::providers::desktop::cherry {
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

// Keeps the order of the sessions, so comparing the result with a list also checks how the listing
// is sorted.
std::vector<std::string> ids(const std::vector<Session>& sessions) {
  std::vector<std::string> out;
  for (const auto& session : sessions) out.push_back(session.id);
  return out;
}

// The test framework makes a new object for each test, so one test's UPDATE or DROP never reaches
// another. tmp_ must stay declared before database_, whose initialiser builds its path from it.
class CherryDatabase : public ::testing::Test {
 protected:
  void SetUp() override { build_fixture_database(database_, "cherry/cherrystudio.sql"); }
  TempDir tmp_;
  fs::path database_ = tmp_ / "Data/cherrystudio.sqlite";
};

TEST_F(CherryDatabase, ListsTopicsAndAgentSessions) {
  auto connection = open_ok(database_);
  // No id means discovery, where a broken session is collected instead of ending the call. The
  // cut-off of 0 takes sessions created at or after the epoch.
  auto listed = list_sessions(connection, database_, std::nullopt, std::int64_t{0});
  ASSERT_TRUE(listed) << listed.error()->text();
  EXPECT_TRUE(listed->found);
  EXPECT_EQ(ids(listed->sessions),
            (std::vector<std::string>{"session-build", "topic-trip", "topic-empty"}));
  const Session& trip = listed->sessions[1];
  EXPECT_EQ(trip.message_count, 2u);  // the pending user turn is dropped
  EXPECT_EQ(trip.model, "gpt-4o");
  EXPECT_EQ(trip.directory, "");
  EXPECT_TRUE(trip.metadata.is_null());
  const Session& empty = listed->sessions[2];
  EXPECT_EQ(empty.title, "Untitled");
  EXPECT_EQ(empty.message_count, 0u);
  EXPECT_EQ(listed->sessions[0].directory, "/home/demo/work/site");
  EXPECT_EQ(listed->sessions[0].model, "claude-sonnet");

  // The cycle costs only its own topic while discovering, and is the error
  // of a lookup by id.
  ASSERT_EQ(listed->failures.size(), 1u);
  // The failure carries the prefixed session id, while the error text names the bare topic id.
  EXPECT_EQ(listed->failures[0].id, "topic-loop");
  EXPECT_EQ(listed->failures[0].error->text(), "Invalid Cherry Studio active branch: loop");
  auto loop = list_sessions(connection, database_, "topic-loop", std::nullopt);
  ASSERT_FALSE(loop);
  EXPECT_EQ(kind_of(loop.error()), "ValueError");

  // Having no messages is not an error for a full read either. A topic has no folder, which the
  // full session shows as JSON null and the listed one as an empty string.
  auto empty_read = read_session(connection, empty);
  ASSERT_TRUE(empty_read);
  EXPECT_TRUE(empty_read->messages.empty());
  EXPECT_EQ(empty_read->title, "Untitled");
  EXPECT_TRUE(empty_read->directory.is_null());
}

TEST_F(CherryDatabase, ReadsTheRowAsItIsNow) {
  // Listed before the update below, so this copy keeps the old title. A read that reused it
  // instead of fetching the row again would fail the check for "Lisbon".
  Session trip =
      list_sessions(open_ok(database_), database_, "topic-trip", std::nullopt)->sessions.at(0);
  {
    // A renamed topic whose pending turn got a part: the read sees both.
    SqliteWriter(database_).exec(
        "UPDATE topic SET name = 'Lisbon' WHERE id = 'trip';"
        "UPDATE message SET data = '{\"parts\": [{\"type\": \"text\", \"text\": \"More?\"}]}' "
        "WHERE id = 'c3';");
  }
  auto fresh = open_ok(database_);
  auto data = read_session(fresh, trip);
  ASSERT_TRUE(data) << data.error()->text();
  EXPECT_EQ(data->title, "Lisbon");
  // The listing counted two messages because c3 was an empty pending turn. With a text part it is
  // no longer dropped, so it becomes the third.
  ASSERT_EQ(data->messages.size(), 3u);
  EXPECT_EQ(data->messages[2].id, "c3");
  // The full session keeps the time in milliseconds as stored, not in seconds.
  EXPECT_EQ(data->time_created, 1741420800000);

  // Only the id changes and the other fields still describe the trip, so the id alone decides
  // whether the session is found.
  trip.id = "topic-nope";
  auto gone = read_session(fresh, trip);
  ASSERT_FALSE(gone);
  EXPECT_EQ(text_in(diagnostic_of(gone.error())->summary, Lang::en),
            "Cherry Studio session source is missing.");
}

TEST_F(CherryDatabase, SchemaAndStatementFailures) {
  {
    // Without deleted_at on agent_session, removed sessions are listed; a
    // message whose data is no JSON fails its topic in SQLite.
    SqliteWriter(database_).exec(
        "ALTER TABLE agent_session DROP COLUMN deleted_at;"
        "UPDATE message SET data = 'not json' WHERE id = 'a1';");
  }
  auto listed = list_sessions(open_ok(database_), database_, std::nullopt, std::nullopt);
  ASSERT_TRUE(listed) << listed.error()->text();
  EXPECT_EQ(ids(listed->sessions),
            (std::vector<std::string>{"session-build", "session-removed", "topic-empty"}));
  // The failures are the trip, broken by the update above, and the loop that the fixture already
  // holds. Neither stops the other sessions from being listed.
  ASSERT_EQ(listed->failures.size(), 2u);
  EXPECT_EQ(listed->failures[0].id, "topic-trip");
  EXPECT_EQ(kind_of(listed->failures[0].error), "OperationalError");

  // Losing one of the needed tables refuses the whole call, even while discovering, because no row
  // can be listed without it.
  SqliteWriter(database_).exec("DROP TABLE agent_workspace;");
  auto after = open_ok(database_);
  auto refused = list_sessions(after, database_, std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  const auto* diagnostic = diagnostic_of(refused.error());
  ASSERT_NE(diagnostic, nullptr);
  EXPECT_EQ(text_in(diagnostic->summary, Lang::en),
            "This database does not contain the supported Cherry Studio session tables.");
  EXPECT_EQ(diagnostic->details, std::vector<std::string>{database_.string()});
  EXPECT_EQ(text_in(*diagnostic->capability, Lang::en),
            "Use the Cherry Studio 2.x Data/cherrystudio.sqlite database. Legacy IndexedDB data "
            "is not supported.");
}

TEST(CherryBranch, WalksFromTheActiveNodeToTheRoot) {
  // Turns a JSON array into rows. Each object is copied out, since the parsed value ends with the
  // call.
  auto rows = [](std::string_view json) {
    std::vector<JsonObject> out;
    const auto parsed = source_json::from_slice(json);
    for (const auto& item : *parsed->as_array()) {
      out.push_back(*item.as_object());
    }
    return out;
  };
  // A straight chain from r through a and b to c. The user turn c has no parts, which makes it the
  // pending turn.
  const std::string chain =
      R"([{"id": "r", "role": "root", "parent_id": null},
          {"id": "a", "role": "user", "parent_id": "r", "parts_count": 1},
          {"id": "b", "role": "assistant", "parent_id": "a"},
          {"id": "c", "role": "user", "parent_id": "b", "parts_count": 0}])";
  // Joins the one-letter ids, so "ab" means a first and then b.
  auto ids_of = [](const Result<std::vector<JsonObject>>& walked) {
    std::string out;
    for (const auto& row : *walked) out += *row.find("id")->as_string();
    return out;
  };
  // From c the walk meets c, b, a and r; turned round, without the root and the empty c, that is
  // "ab". Starting at b gives the same because c is never reached. The user turn a has one part,
  // so it stays even as the active end.
  EXPECT_EQ(ids_of(walk_branch(rows(chain), "c", "t")), "ab");
  EXPECT_EQ(ids_of(walk_branch(rows(chain), "b", "t")), "ab");
  EXPECT_EQ(ids_of(walk_branch(rows(chain), "a", "t")), "a");

  struct Broken {
    std::string rows;
    std::string active;
    std::string error;
  };
  // The parents "" and 5 both count as no parent. In the last case a and r point at each other,
  // yet the error is about the root and not the cycle: a root with a parent is refused as soon as
  // it is reached.
  const Broken broken[] = {
      {R"([{"id": "a", "parent_id": "b"}, {"id": "b", "parent_id": "a"}])", "a",
       "Invalid Cherry Studio active branch: t"},
      {chain, "gone", "Invalid Cherry Studio active branch: t"},
      {chain, "", "Missing Cherry Studio root: t"},
      {R"([{"id": "a", "role": "user", "parent_id": ""}])", "a", "Missing Cherry Studio root: t"},
      {R"([{"id": "a", "role": "user", "parent_id": 5}])", "a", "Missing Cherry Studio root: t"},
      {R"([{"id": "a", "role": "user", "parent_id": "r"},
           {"id": "r", "role": "root", "parent_id": "a"}])",
       "a", "Invalid Cherry Studio root: t"},
  };
  for (const auto& b : broken) {
    auto walked = walk_branch(rows(b.rows), b.active, "t");
    ASSERT_FALSE(walked) << b.rows;
    EXPECT_EQ(kind_of(walked.error()), "ValueError");
    EXPECT_EQ(walked.error()->text(), b.error) << b.rows;
  }
}

TEST(CherryRows, ModelsOfMessages) {
  struct Case {
    std::string_view row;
    std::string_view pair;  // [id, provider]
  };
  // Only the first "::" splits, so "a::b::c" gives the id "b::c" and the provider "a". An empty
  // model_id gives null, not an empty text. The snapshot's model may itself be JSON text, and its
  // id 4 stays a number; an empty id there falls back to model_id.
  const Case cases[] = {
      {R"({"model_id": "openai::gpt-4o", "message_snapshot": "{}"})", R"(["gpt-4o","openai"])"},
      {R"({"model_id": "a::b::c"})", R"(["b::c","a"])"},
      {R"({"model_id": "gpt-4o"})", R"(["gpt-4o",null])"},
      {R"({"model_id": ""})", R"([null,null])"},
      {R"({"model_id": "x::y", "message_snapshot": {"model": "{\"id\": 4}"}})", R"([4,null])"},
      {R"({"model_id": "x::y", "message_snapshot": {"model": {"id": ""}}})", R"(["y","x"])"},
  };
  for (const auto& c : cases) {
    auto pair = message_model(object(c.row));
    ASSERT_TRUE(pair) << c.row;
    // Comparing compact JSON keeps the number 4 apart from the text "4", and null apart from "".
    EXPECT_EQ(compact(JsonArray{pair->first, pair->second}), c.pair) << c.row;
  }
  // "[]" is valid JSON but no object, so it gives the plain error. "{" does not parse at all and
  // gives the parser's own error.
  auto broken = message_model(object(R"({"message_snapshot": "[]"})"));
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error()->text(), "Expected a Cherry Studio JSON object");
  EXPECT_EQ(kind_of(message_model(object(R"({"message_snapshot": "{"})")).error()),
            "JSONDecodeError");
}

TEST(CherryRows, MessageFailuresAndParts) {
  struct Broken {
    std::string_view row;
    std::string_view error;
  };
  // Bad data, parts or stats are reported under the message's id, and null parts count as bad. A
  // wrong part type, token details or error data deeper inside keep their own plain text without
  // the id.
  const Broken broken[] = {
      {R"({"id": "m", "data": "[1]"})", "Invalid Cherry Studio message: m"},
      {R"({"id": "m", "data": {"parts": [1]}})", "Invalid Cherry Studio message: m"},
      {R"({"id": "m", "data": {"parts": null}})", "Invalid Cherry Studio message: m"},
      {R"({"id": "m", "stats": 3})", "Invalid Cherry Studio message: m"},
      {R"({"id": "m", "data": {"parts": [{"type": 3}]}})", "Invalid part type"},
      {R"({"id": "m", "stats": {"inputTokenDetails": true}})",
       "Expected a Cherry Studio JSON object"},
      {R"({"id": "m", "data": {"parts": [{"type": "data-error", "data": 1}]}})",
       "Expected a Cherry Studio JSON object"},
  };
  for (const auto& b : broken) {
    auto message = message_from_row(object(b.row));
    ASSERT_FALSE(message) << b.row;
    EXPECT_EQ(message.error()->text(), b.error) << b.row;
  }

  // Odd values are converted rather than refused: the id 9 becomes text, the unfamiliar role
  // becomes "unknown" and the time "7" becomes a number.
  auto message = message_from_row(object(
      R"({"id": 9, "role": "robot", "created_at": "7", "stats": {"costs": null},
          "data": {"parts": [{"type": "tool-", "state": "output-denied", "errorText": "no"},
                             {"text": "no type"},
                             {"type": "data-error", "data": "{\"message\": \"boom\"}"},
                             {"type": "tool-x", "state": "input-available"}]}})"));
  ASSERT_TRUE(message) << message.error()->text();
  EXPECT_EQ(message->id, "9");
  EXPECT_EQ(message->role, "unknown");
  EXPECT_EQ(message->time_created, 7);
  // The row has no status, yet the key is present with null.
  EXPECT_EQ(compact(message->extra), R"({"status":null,"costs":null})");
  ASSERT_EQ(message->parts.size(), 4u);
  // Nothing follows the "tool-" prefix, so tool and title read "unknown". The denied state becomes
  // an error with errorText as its message, and the part takes the message's time, 7.
  EXPECT_EQ(compact(message->parts[0].to_value()),
            R"({"type":"tool","tool":"unknown","callID":"","title":"unknown","state":)"
            R"({"status":"error","input":null,"output":null,"error":"no","approval":null},)"
            R"("time_created":7})");
  // A part without a type is kept whole under "unknown" instead of being dropped.
  EXPECT_EQ(compact(message->parts[1].to_value()),
            R"({"type":"unknown","data":{"text":"no type"},"time_created":7})");
  // The data of an error part may be JSON text; its message becomes an ordinary text part.
  EXPECT_EQ(message->parts[2].as_text()->text, "boom");
  EXPECT_EQ(message->parts[3].as_tool()->state.find("status")->as_string()->c_str(),
            std::string("running"));
}

TEST(CherryCandidates, VariableWinsOverABrokenBootFile) {
  test::Home home;
  quarlo::testing::write_file(home / ".cherrystudio/boot-config.json", "[]");
  // The boot file holds an array, and with the variable unset this makes the call fail.
  EXPECT_FALSE(source_candidates());
  quarlo::testing::ScopedEnv set("CHERRY_STUDIO_USER_DATA_DIR", "/srv/cs");
  auto roots = source_candidates();
  ASSERT_TRUE(roots);
  // The variable gives the only candidate, with the database's relative path added to it.
  ASSERT_EQ(roots->size(), 1u);
  EXPECT_EQ(roots->front().path, "/srv/cs/Data/cherrystudio.sqlite");
}

}  // namespace
}  // namespace quarlo::providers::desktop::cherry
