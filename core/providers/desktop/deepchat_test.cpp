/*
 * Checks the DeepChat reader on two levels. The DeepChatDatabase tests build a database from an
 * SQL fixture, in some cases drop tables from it, and go through list_sessions and read_session.
 * The DeepChatRows tests hand small JSON objects straight to the converters, which shows the
 * fallbacks for odd values without a database. Results are mostly compared as compact JSON text,
 * so the order of keys counts as well as their values.
 */
#include "core/providers/desktop/deepchat.hpp"

#include <gtest/gtest.h>

#include "tests/support/desktop_tests.hpp"

namespace quarlo::providers::desktop::deepchat {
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

// GoogleTest makes a new fixture object for each test, so a table dropped in one test is there
// again in the next.
class DeepChatDatabase : public ::testing::Test {
 protected:
  void SetUp() override { build_fixture_database(database_, "deepchat/agent.sql"); }
  TempDir tmp_;
  // Must stay below tmp_: members are initialised in the order of their declaration, and this path
  // is built from the directory.
  fs::path database_ = tmp_ / "app_db/agent.db";
};

TEST_F(DeepChatDatabase, ListsAllButDraftsNewestFirst) {
  auto connection = open_ok(database_);
  auto sessions = list_sessions(connection, database_, std::nullopt, std::int64_t{0});
  ASSERT_TRUE(sessions) << sessions.error()->text();
  // The fixture also holds the draft "dc-draft", which the listing leaves out.
  ASSERT_EQ(sessions->size(), 2u);
  const Session& notes = (*sessions)[0];
  EXPECT_EQ(notes.id, "dc-notes");
  EXPECT_EQ(notes.title, "Untitled");
  // The value is in microseconds: 1741248000000 ms times 1000.
  EXPECT_EQ(notes.created.as_microsecond(), 1741248000000000);  // stored as text
  EXPECT_EQ(notes.directory, "");
  EXPECT_EQ(notes.model, "");
  const Session& parser = (*sessions)[1];
  EXPECT_EQ(parser.model, "gpt-4o");
  EXPECT_EQ(parser.message_count, 4u);
  EXPECT_EQ(parser.directory, "/home/demo/work/parser");
  EXPECT_EQ(parser.path, database_);
  // The listing keeps the whole row as metadata, so a column without a field in Session can still
  // be read there.
  EXPECT_EQ(*parser.metadata.get("parent_session_id")->as_string(), "dc-root");

  // A draft is not found by id either; a cut-off after the parser session
  // keeps only the later one.
  EXPECT_TRUE(list_sessions(connection, database_, "dc-draft", std::nullopt)->empty());
  // The cut-off lies 48,000,000 ms before the creation time of dc-notes, 1741248000000, and after
  // that of dc-parser, so one session is left.
  auto later = list_sessions(connection, database_, std::nullopt, std::int64_t{1741200000000});
  ASSERT_EQ(later->size(), 1u);
  EXPECT_EQ(later->front().id, "dc-notes");
}

TEST_F(DeepChatDatabase, ReadsWithoutOptionalDetailTables) {
  // The writer is a temporary that is gone at the end of this statement, before the reading
  // connection opens.
  SqliteWriter(database_).exec(
      "DROP TABLE deepchat_user_message_links; DROP TABLE deepchat_assistant_blocks;");
  auto connection = open_ok(database_);
  auto sessions = list_sessions(connection, database_, "dc-parser", std::nullopt);
  ASSERT_EQ(sessions->size(), 1u);
  auto data = read_session(connection, sessions->front());
  ASSERT_TRUE(data) << data.error()->text();
  ASSERT_EQ(data->messages.size(), 4u);
  // The user text still comes from its detail row, links from nowhere.
  EXPECT_EQ(compact(data->messages[0].extra),
            R"({"status":"sent","links":[],"attachments":[{"name":"parser.c",)"
            R"("path":"/home/demo/work/parser/parser.c","mime_type":null,"size":2048}]})");
  // Without block rows the assistant's "[]" content has no parts.
  EXPECT_TRUE(data->messages[1].parts.empty());

  // The compaction turn is read by the user rules; an integer id finds no
  // detail rows and reads its JSON content.
  Session notes = list_sessions(connection, database_, "dc-notes", std::nullopt)->front();
  auto read = read_session(connection, notes);
  ASSERT_TRUE(read) << read.error()->text();
  EXPECT_EQ(read->messages[0].role, "compaction");
  // Only the user rules add "attachments", so the key shows which branch read this message
  // although its role says "compaction".
  EXPECT_TRUE(read->messages[0].extra.contains("attachments"));
  EXPECT_EQ(read->messages[1].id, "7");
  EXPECT_EQ(read->messages[1].parts.front().as_text()->text, "numeric id");
  // The row has no directory text, and the payload gives null where the listed session has an
  // empty string.
  EXPECT_TRUE(read->directory.is_null());
}

TEST_F(DeepChatDatabase, MissingTablesAndSessions) {
  // The listing only left-joins this table, yet it is required: the table check comes before the
  // query and gives the diagnostic.
  SqliteWriter(database_).exec("DROP TABLE deepchat_sessions;");
  auto connection = open_ok(database_);
  auto listed = list_sessions(connection, database_, std::nullopt, std::nullopt);
  ASSERT_FALSE(listed);
  EXPECT_EQ(kind_of(listed.error()), "DiagnosticCapabilityError");
  const auto* diagnostic = diagnostic_of(listed.error());
  ASSERT_NE(diagnostic, nullptr);
  EXPECT_EQ(text_in(diagnostic->summary, Lang::en),
            "This database does not contain the supported DeepChat session tables.");
  EXPECT_EQ(diagnostic->details, std::vector<std::string>{database_.string()});

  // Id and path are enough here, because read_session looks for the session row before it uses
  // anything else of the listed session.
  Session gone;
  gone.id = "dc-gone";
  gone.path = database_;
  auto read = read_session(connection, gone);
  ASSERT_FALSE(read);
  // The path comes first, then the id; no further lines follow because the reader passes no roots.
  EXPECT_EQ(
      diagnostic_of(read.error())->details,
      (std::vector<std::string>{"missing path: " + database_.string(), "session id: dc-gone"}));
}

TEST(DeepChatRows, TitlesOfListingRows) {
  // Covers both sides of the truthy test: null, "", 0 and a missing key are untitled, while 7 is
  // turned into text and " x " is not trimmed.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"title": null})", "Untitled"},
      {R"({"title": ""})", "Untitled"},
      {R"({"title": 0})", "Untitled"},
      {R"({"title": 7})", "7"},
      {R"({})", "Untitled"},
      {R"({"title": " x "})", " x "},
  };
  for (const auto& [row, title] : cases) {
    EXPECT_EQ(summary_from_row(object(row), "db").title, title) << row;
  }
  // A row with almost nothing in it must still convert: the id becomes "None", the time the epoch,
  // and the negative count is left unset.
  const Session bare = summary_from_row(object(R"({"message_count": -1})"), "db");
  EXPECT_EQ(bare.id, "None");
  EXPECT_EQ(bare.created, Timestamp());
  EXPECT_FALSE(bare.message_count);
}

TEST(DeepChatRows, MessagesFromTheirJsonColumns) {
  const Details none;
  // Content that is not an array of blocks fails the whole message.
  for (const char* content : {R"(null)", R"("{\"type\": \"content\"}")", R"("[1]")"}) {
    // The three contents are a null, a text holding one object instead of an array, and a text
    // holding an array whose element is no object.
    auto row =
        object(std::string(R"({"id": "a1", "role": "assistant", "content": )") + content + "}");
    auto message = message_from_row(row, none);
    ASSERT_FALSE(message) << content;
    EXPECT_EQ(kind_of(message.error()), "ValueError");
    EXPECT_EQ(message.error()->text(), "Invalid DeepChat assistant content: a1");
  }
  // Metadata that is no JSON object: empty metadata, zero tokens.
  auto plain = message_from_row(
      object(R"({"id": "a2", "role": "tool", "content": "[]", "metadata": "oops", "status": 1})"),
      none);
  // A role other than "user" takes the assistant path, so "tool" needs an array too; "[]" is
  // enough and gives no parts.
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->role, "tool");
  EXPECT_EQ(compact(*plain->metadata), "{}");
  EXPECT_EQ(compact(plain->tokens), R"({"input":0,"output":0,"cache":{"read":0,"write":0}})");
  // Links and attachments are missing because the user rules did not run; only the status is added
  // for every role.
  EXPECT_EQ(compact(plain->extra), R"({"status":1})");

  // User files: the first truthy MIME field, else the type.
  auto user = message_from_row(
      object(R"({"id": "u1", "role": "user", "created_at": 5, "content": )"
             R"("{\"text\": \"\", \"links\": \"kept as is\", \"files\": [3, )"
             R"({\"name\": \"a\", \"mime_type\": \"\", \"mimeType\": \"text/x\"}, )"
             R"({\"type\": \"image\"}]}"})"),
      none);
  ASSERT_TRUE(user);
  EXPECT_TRUE(user->parts.empty());  // an empty text gives no part
  // The entry 3 is no object and is dropped. The first file passes over its empty mime_type to
  // "text/x", the second has only its type "image", and the links stay a string.
  EXPECT_EQ(compact(user->extra), R"({"status":null,"links":"kept as is","attachments":[)"
                                  R"({"name":"a","path":null,"mime_type":"text/x","size":null},)"
                                  R"({"name":null,"path":null,"mime_type":"image","size":null}]})");
}

TEST(DeepChatRows, BlocksToParts) {
  struct Case {
    std::string_view block;
    std::string_view part;
  };
  // The default time given below is 9, so 9 in an expected part means the block had no timestamp,
  // while the text "12" was read as 12. Several blocks hold nested JSON as text to show that both
  // forms are accepted.
  const Case cases[] = {
      {R"({"type": "tool_call", "status": "denied", "tool_call": {"id": "c", "name": "n"}})",
       R"({"type":"tool","tool":"n","callID":"c","title":"n","state":{"status":"error",)"
       R"("input":null,"output":null},"time_created":9})"},
      {R"({"type": "tool_call", "status": "loading", "timestamp": "12",
          "tool_call": "{\"params\": \"{\\\"a\\\": 1}\", \"mcpResult\": {\"ok\": true}}"})",
       R"({"type":"tool","tool":"","callID":"","title":"","state":{"status":"running",)"
       R"("input":{"a":1},"output":null,"mcp_result":{"ok":true}},"time_created":12})"},
      {R"({"type": "tool_call", "tool_call": {"mcpResult": null}})",
       R"({"type":"tool","tool":"","callID":"","title":"","state":{"status":"unknown",)"
       R"("input":null,"output":null},"time_created":9})"},
      {R"({"type": "tool_call", "status": "granted"})", R"("status":"completed")"},
      {R"({"type": "tool_call", "status": "pending"})", R"("status":"pending")"},
      {R"({"type": "error", "content": "boom"})",
       R"({"type":"text","text":"boom","time_created":9})"},
      {R"({"type": "image", "image_data": "{\"data\": \"AA==\", \"mimeType\": 3}"})",
       R"({"type":"image","mime_type":null,"data":"AA==","time_created":9})"},
      {R"({"type": "search", "content": 1})",
       R"({"type":"deepchat_search","data":{"type":"search","content":1},"time_created":9})"},
      {R"({"content": "x"})",
       R"({"type":"deepchat_None","data":{"content":"x"},"time_created":9})"},
  };
  for (const auto& c : cases) {
    const std::string part = compact(block_part(object(c.block), 9).to_value());
    // Searches for a piece of the part instead of comparing all of it, so that the "granted" and
    // "pending" cases can name just the status.
    EXPECT_NE(part.find(c.part), std::string::npos) << c.block << "\n" << part;
  }
}

TEST(DeepChatRows, BlockRowsKeepTheirExtras) {
  // toolCallExtra already has a name and a key without a column. The name gives way to tool_name
  // but keeps its first place, "server" survives, and with no timestamp in extra_json the block
  // takes updated_at, 4.
  const JsonObject block = block_from_row(object(
      R"({"block_type": "tool_call", "status": "success", "updated_at": 4, "tool_call_id": "c1",
          "tool_name": "grep", "tool_params": "{}", "extra_json":
          "{\"toolCallExtra\": {\"name\": \"old\", \"server\": \"fs\"}, \"imageData\": \"d\"}"})"));
  EXPECT_EQ(compact(block),
            R"({"type":"tool_call","content":null,"status":"success","timestamp":4,)"
            R"("tool_call":{"name":"grep","server":"fs","id":"c1","params":"{}","response":null},)"
            R"("image_data":{"data":"d","mimeType":null},"action_type":null,"extra":null})");
}

}  // namespace
}  // namespace quarlo::providers::desktop::deepchat
