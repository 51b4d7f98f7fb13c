/*
 * Checks the conversion of single message rows, failing and succeeding. The tests write rows to a
 * temporary SQLite database, read them back through the real connection code and pass them to
 * message_from_row, so the stored value types take part in the outcome. Failures are compared by
 * their full text and kind, successes by the compact JSON of the whole message, which fixes the
 * member order too. The reading of a complete session is not exercised here.
 */
#include "core/providers/sqlite/v2.hpp"

#include <gtest/gtest.h>

#include "core/providers/error.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/sqlite_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::providers::sqlite::v2 {
namespace {

namespace fs = std::filesystem;
using connection::Row;
using quarlo::testing::build_database;
using quarlo::testing::TempDir;

// The message rows of a table filled by `inserts` (columns id, type, seq,
// time_created, data), in seq order.
std::vector<Row> message_rows(const TempDir& tmp, const std::string& inserts) {
  // The columns have no declared type, so SQLite stores the values as given: an integer id, a real
  // number or a blob in data reaches the conversion unchanged.
  const fs::path db = build_database(tmp / "m.db", R"sql(
    CREATE TABLE session_message (id, session_id, type, seq, time_created, data);
  )sql" + inserts);
  auto connection = connection::open_read_only(db);
  // This helper returns a value, which rules out the ASSERT macros; a failed open or query is
  // recorded but does not stop the helper.
  EXPECT_TRUE(connection);
  auto rows = connection::query_rows(
      *connection, "SELECT id, type, seq, time_created, data FROM session_message ORDER BY seq");
  EXPECT_TRUE(rows) << rows.error()->text();
  return std::move(*rows);
}

// Most rows pass the earlier checks and fail at one chosen point, so the expected texts also pin
// the order of the checks. Row s1, for example, has its command and fails on the shellID that is
// read next.
TEST(V2Messages, UnconvertibleRowsNameTheRowAndTheFirstProblem) {
  TempDir tmp;
  // time_created is left out and so is NULL throughout, and no expected reason mentions it. Row t4
  // has an empty string as input, which is accepted, so its failure comes from the content. In d3
  // the text ends after 9 characters, hence the reported column 10 and char 9.
  const auto rows = message_rows(tmp, R"sql(
    INSERT INTO session_message (id, type, seq, data) VALUES
      ('u1', 'user', 1, '{"text": 5}'),
      ('u2', 'system', 2, '{}'),
      ('a1', 'assistant', 3, '{}'),
      ('a2', 'assistant', 4, '{"content": [1]}'),
      ('a3', 'assistant', 5, '{"content": [{"text": "no type"}]}'),
      ('t1', 'assistant', 6, '{"content": [{"type": "tool", "state": []}]}'),
      ('t2', 'assistant', 7, '{"content": [{"type": "tool", "state": {"input": {}}}]}'),
      ('t3', 'assistant', 8, '{"content": [{"type": "tool", "state": {"status": "x"}}]}'),
      ('t4', 'assistant', 9,
       '{"content": [{"type": "tool", "state": {"status": "x", "input": "", "content": {}}}]}'),
      ('t5', 'assistant', 10,
       '{"content": [{"type": "tool", "state": {"status": "x", "input": {},
                      "content": [{"type": "file"}]}}]}'),
      ('t6', 'assistant', 11,
       '{"content": [{"type": "tool", "id": "c", "state": {"status": "x", "input": {}}}]}'),
      ('s1', 'shell', 12, '{"command": "ls"}'),
      ('c1', 'compaction', 13, '{"summary": null}'),
      ('d1', 'user', 14, NULL),
      ('d2', 'user', 15, '[]'),
      ('d3', 'user', 16, '{"text": '),
      (17, 'user', 17, 3.5);
  )sql");
  // Listed in seq order, which is how the helper returns the rows, because the loop pairs the two
  // by index.
  const char* const expected[] = {
      "Invalid OpenCode V2 message u1: text must be a string",
      "Invalid OpenCode V2 message u2: text must be a string",
      "Invalid OpenCode V2 message a1: content must be an array of objects",
      "Invalid OpenCode V2 message a2: content must be an array of objects",
      "Invalid OpenCode V2 message a3: type must be a string",
      "Invalid OpenCode V2 message t1: tool state must be an object",
      "Invalid OpenCode V2 message t2: status must be a string",
      "Invalid OpenCode V2 message t3: tool input must be an object or streaming string",
      "Invalid OpenCode V2 message t4: content must be an array of objects",
      "Invalid OpenCode V2 message t5: uri must be a string",
      "Invalid OpenCode V2 message t6: name must be a string",
      "Invalid OpenCode V2 message s1: shellID must be a string",
      "Invalid OpenCode V2 message c1: summary must be a string",
      "Invalid OpenCode V2 message d1: the JSON object must be str, bytes or bytearray, not "
      "NoneType",
      "Invalid OpenCode V2 message d2: message data must be an object",
      "Invalid OpenCode V2 message d3: Expecting value: line 1 column 10 (char 9)",
      "Invalid OpenCode V2 message 17: the JSON object must be str, bytes or bytearray, not "
      "float",
  };
  // Stops the test on a differing count, as the loop would otherwise index past the end of
  // expected.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto message = message_from_row(rows[i]);
    ASSERT_FALSE(message) << expected[i];
    EXPECT_EQ(message.error()->text(), expected[i]);
    EXPECT_EQ(message.error()->kind(), "ValueError");
  }
}

TEST(V2Messages, ConvertsBodiesByType) {
  TempDir tmp;
  // Odd values here are tolerated, not refused. A cost of "x" or true counts as 0.0 but stays in
  // the metadata, and a numeric model id leaves the model null. The tool part takes its time from
  // "250" while its message keeps 300. A blob is decoded like text, and the time 'late' becomes 0.
  const auto rows = message_rows(tmp, R"sql(
    INSERT INTO session_message (id, type, seq, time_created, data) VALUES
      ('u', 'user', 1, 100, '{"a": 1, "text": "hi", "b": 2, "c": 3, "cost": "x"}'),
      ('a', 'assistant', 2, 200, '{"content": [], "cost": true, "model": {"id": 1}}'),
      ('t', 'assistant', 3, 300, '{"content": [{"type": "tool", "name": "bash", "id": "c1",
         "time": {"created": "250"},
         "state": {"status": "done", "input": "ls -", "output": "kept", "content": []},
         "providerState": {"p": 1}}], "time": {"completed": null}}'),
      ('k', 'skill', 4, 400, CAST('{"text": "skill text"}' AS BLOB)),
      ('z', 'weird', 5, 'late', '{"x": 1}');
  )sql");
  std::vector<std::string> got;
  for (const Row& row : rows) {
    auto message = message_from_row(row);
    ASSERT_TRUE(message) << message.error()->text();
    // Serializing the message makes member order part of the comparison.
    got.push_back(testing::compact(message->to_value()));
  }
  // In the first row cost stands where text was, because removal moves the last member into the
  // gap; in the second, model takes the place of content in the same way. In the last, x is both
  // kept from the record and added for the unmapped type, yet appears once, ahead of seq.
  const std::vector<std::string> expected = {
      R"({"id":"u","role":"user","agent":null,"mode":null,"model":null,"provider":null,)"
      R"("time_created":100,"time_completed":null,"tokens":{},"cost":0.0,"parts":[{"type":"text",)"
      R"("text":"hi","time_created":100}],"entry_type":"user","metadata":{"a":1,"cost":"x",)"
      R"("b":2,"c":3,"seq":1}})",
      R"({"id":"a","role":"assistant","agent":null,"mode":null,"model":null,"provider":null,)"
      R"("time_created":200,"time_completed":null,"tokens":{},"cost":0.0,"parts":[],)"
      R"("entry_type":"assistant","metadata":{"model":{"id":1},"cost":true,"seq":2}})",
      R"({"id":"t","role":"assistant","agent":null,"mode":null,"model":null,"provider":null,)"
      R"("time_created":300,"time_completed":null,"tokens":{},"cost":0.0,"parts":[{"type":"tool",)"
      R"("tool":"bash","callID":"c1","title":"bash","state":{"status":"done","input":"ls -",)"
      R"("output":"kept","time":{"created":"250"},"providerState":{"p":1}},"time_created":250}],)"
      R"("entry_type":"assistant","metadata":{"time":{"completed":null},"seq":3}})",
      R"({"id":"k","role":"system","agent":null,"mode":null,"model":null,"provider":null,)"
      R"("time_created":400,"time_completed":null,"tokens":{},"cost":0.0,"parts":[{"type":"text",)"
      R"("text":"skill text","time_created":400}],"entry_type":"skill","metadata":{"seq":4}})",
      R"({"id":"z","role":"unknown","agent":null,"mode":null,"model":null,"provider":null,)"
      R"("time_created":0,"time_completed":null,"tokens":{},"cost":0.0,"parts":[],)"
      R"("entry_type":"weird","metadata":{"x":1,"seq":5}})",
  };
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace quarlo::providers::sqlite::v2
