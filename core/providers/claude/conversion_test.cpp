/*
 * Feeds Claude session records, written as JSON text, through convert_record into a
 * ConversionState and checks the messages that build up there. Record order matters, because the
 * state carries the open assistant turn and the calls already seen from one record to the next. A
 * later record can therefore extend an earlier message, or attach a tool result to a call made
 * before it. The last test goes through read_messages instead, with a real file, a warning sink
 * and session metadata, to check the totals and the error paths.
 */
#include "core/providers/claude/conversion.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/source_json/reader.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/session_files.hpp"
#include "tests/support/source_record.hpp"
#include "tests/support/temp_dir.hpp"

namespace quarlo::providers::claude::conversion {
namespace {

namespace fs = std::filesystem;

using quarlo::testing::record;

// Feeds the records to one state; every conversion must succeed.
ConversionState convert(const std::vector<std::string>& lines) {
  // One state serves all the lines, so a result record can find the call that an earlier line in
  // the same list made.
  ConversionState state;
  for (const std::string& line : lines) {
    // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value. The
    // error text is read only when the check fails, since the streamed operands are not evaluated
    // otherwise.
    Status converted = convert_record(state, record(line));
    EXPECT_TRUE(converted) << line << ": " << converted.error()->text();
  }
  return state;
}

// Doubled braces are fmt's escape for literal ones. The arguments go in unescaped, so they must
// already be valid inside a JSON string. The fixed input {"q":1} reappears in the tool states
// expected further down, and leaving out the timestamp goes with the time_created of 0 expected
// there.
std::string tool_use(std::string_view uuid, std::string_view id, std::string_view name = "Bash") {
  return fmt::format(
      R"({{"type":"assistant","uuid":"{}","message":{{"content":[{{"type":"tool_use","id":"{}","name":"{}","input":{{"q":1}}}}]}}}})",
      uuid, id, name);
}

std::string assistant_text(std::string_view uuid, std::string_view text) {
  return fmt::format(
      R"({{"type":"assistant","uuid":"{}","message":{{"content":[{{"type":"text","text":"{}"}}]}}}})",
      uuid, text);
}

TEST(ClaudeConversion, PassesOverMetaAndForeignRecords) {
  // Three records sit between the two texts: one flagged meta, one of a foreign type and one
  // without a type. If any of them produced a message or closed the turn, "second" would land in a
  // message of its own.
  auto state = convert({
      assistant_text("a1", "first"),
      R"({"type":"user","isMeta":true,"message":{"content":"meta"}})",
      R"({"type":"summary","message":{"content":"x"}})",
      R"({"message":{"content":"no type"}})",
      assistant_text("a2", "second"),
  });
  // The turn stayed open: both texts in one message.
  ASSERT_EQ(state.messages.size(), 1u);
  EXPECT_EQ(state.messages[0].parts.size(), 2u);

  // Just the JSON boolean true hides a user record. The string "true" does not count as the flag,
  // so both of these records become messages.
  auto kept =
      convert({R"({"type":"user","isMeta":"true","uuid":"u","message":{"content":"shown"}})",
               R"({"type":"user","isMeta":false,"uuid":"v","message":{"content":"too"}})"});
  EXPECT_EQ(kept.messages.size(), 2u);
}

// The expected wording follows Python's AttributeError, including Python's type names: a JSON
// array is "list", null is "NoneType" and 3 is "int".
TEST(ClaudeConversion, MessageThatIsNoObjectFailsNamingItsType) {
  for (auto [message, type] : std::vector<std::pair<std::string, std::string>>{
           {"[]", "list"}, {"null", "NoneType"}, {"3", "int"}, {"\"x\"", "str"}}) {
    // Calls convert_record directly, because the convert helper would report the expected failure
    // as a test error. Each case gets a fresh state.
    ConversionState state;
    Status converted =
        convert_record(state, record(R"({"type":"user","message":)" + message + "}"));
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error()->text(), "'" + type + "' object has no attribute 'get'");
  }
}

TEST(ClaudeConversion, UserRecordsAndTheAssistantTurn) {
  // A blank text keeps the turn open.
  auto blank =
      convert({assistant_text("a1", "one"), R"({"type":"user","message":{"content":"  "}})",
               assistant_text("a2", "two")});
  ASSERT_EQ(blank.messages.size(), 1u);
  // An empty array ends it without a message.
  auto empty = convert({assistant_text("a1", "one"), R"({"type":"user","message":{"content":[]}})",
                        assistant_text("a2", "two")});
  // The two messages are the assistant texts on either side. The empty user record adds none, yet
  // it keeps a2 from joining a1.
  ASSERT_EQ(empty.messages.size(), 2u);
  EXPECT_EQ(empty.messages[1].id, "a2");
}

TEST(ClaudeConversion, OneReplyOverThreeRecordsIsOneMessageWithItsUsageOnce) {
  // All three records repeat the same usage. Adding it up per record would give 21 input and 6
  // output tokens instead of the 7 and 2 checked at the end.
  const std::string usage = R"("model":"m","usage":{"input_tokens":7,"output_tokens":2})";
  auto state = convert({
      R"({"type":"assistant","uuid":"a1","timestamp":"2025-01-01T00:00:00Z","message":{)" + usage +
          R"(,"content":[{"type":"thinking","thinking":"hmm"}]}})",
      R"({"type":"assistant","uuid":"a2","timestamp":"2025-01-01T00:00:01Z","message":{)" + usage +
          R"(,"content":[{"type":"text","text":"Doing it."},{"type":"text","text":"Doing it."}]}})",
      R"({"type":"assistant","uuid":"a3","timestamp":"2025-01-01T00:00:02Z","message":{)" + usage +
          R"(,"content":[{"type":"tool_use","id":"t1","name":"Read"}]}})",
  });
  // The message keeps the id of the record that opened it, a1, although a2 and a3 add parts to it.
  ASSERT_EQ(state.messages.size(), 1u);
  const Message& message = state.messages[0];
  EXPECT_EQ(message.id, "a1");
  EXPECT_EQ(message.agent, "claude");
  EXPECT_FALSE(message.mode);
  EXPECT_EQ(message.model, JsonValue("m"));
  // The records hold four content items, but the second "Doing it." repeats the text just before
  // it and is dropped, which leaves reasoning, text and tool.
  ASSERT_EQ(message.parts.size(), 3u);
  EXPECT_EQ(message.parts[0].kind(), Part::Kind::Reasoning);
  EXPECT_EQ(message.parts[1].kind(), Part::Kind::Text);
  // The part takes the time of its own record: 2025-01-01T00:00:02Z is 1735689602000 in
  // milliseconds. The call has no input, so an empty object stands in, and output stays null
  // because no result has arrived.
  EXPECT_EQ(
      testing::compact(message.parts[2].to_value()),
      R"({"type":"tool","tool":"Read","callID":"t1","title":"Tool: Read","state":{"input":{},"output":null},"time_created":1735689602000})");
  EXPECT_EQ(testing::compact(JsonValue(message.tokens)), R"({"input_tokens":7,"output_tokens":2})");
}

TEST(ClaudeConversion, ThinkingAfterTextAndTextAfterToolOpenNewMessages) {
  auto state = convert({
      R"({"type":"assistant","uuid":"a1","message":{"content":[{"type":"text","text":"t"},{"type":"thinking","thinking":"k"}]}})",
      tool_use("a2", "c1"),
      assistant_text("a3", "after"),
  });
  // Message 0 starts with the text "t", the thinking after it opens message 1, and the call from
  // a2 goes back to message 0. Message 0 then ends in a tool part, so the text of a3 opens message
  // 2.
  ASSERT_EQ(state.messages.size(), 3u);
  // The tool call went to the turn's text message, not to the thinking.
  EXPECT_EQ(state.messages[0].parts.size(), 2u);
  EXPECT_EQ(state.messages[0].parts[1].kind(), Part::Kind::Tool);
  EXPECT_EQ(state.messages[1].parts.size(), 1u);
  EXPECT_EQ(state.messages[1].parts[0].kind(), Part::Kind::Reasoning);
  EXPECT_EQ(state.messages[2].id, "a3");
}

TEST(ClaudeConversion, ToolCallsBeforeAnyTextGetMessagesOfTheirOwn) {
  auto state = convert({
      R"({"type":"assistant","uuid":"a1","message":{"content":[{"type":"tool_use","id":"c1","name":"A"},{"type":"tool_use","id":"c2","name":"B"}]}})",
  });
  // With no text message in the turn to hold them, the two calls are not grouped. Both messages
  // carry the id of the one record they came from, so a message id need not be unique.
  ASSERT_EQ(state.messages.size(), 2u);
  for (const Message& message : state.messages) {
    EXPECT_EQ(message.mode, "tool");
    EXPECT_EQ(message.parts.size(), 1u);
    EXPECT_EQ(message.id, "a1");
  }
  // The calls are listed under their record's uuid in content order. A result that names just the
  // assistant uuid is resolved through this list, which works when it holds a single call.
  EXPECT_EQ(state.calls_by_uuid.at("a1"), (std::vector<std::string>{"c1", "c2"}));
}

TEST(ClaudeConversion, ResultsAttachWithTheirStatus) {
  struct Case {
    std::string result_record;
    std::string state;  // the tool part's state afterwards
    std::size_t messages;
  };
  // The status follows toolUseResult.success: true gives "success", false gives "error", and
  // without toolUseResult it is "completed". The first case also shows that the id " c1 " is
  // trimmed before the lookup and that commandName moves into meta. In the second, a list item
  // with no type but a content string still becomes a text output.
  const std::vector<Case> cases = {
      {R"({"type":"user","toolUseResult":{"success":true,"commandName":"ls"},"message":{"content":[{"type":"tool_result","tool_use_id":" c1 ","content":"done"}]}})",
       R"({"input":{"q":1},"output":[{"type":"text","text":"done","time_created":0}],"status":"success","meta":{"commandName":"ls"}})",
       1},
      {R"({"type":"user","toolUseResult":{"success":false},"message":{"content":[{"type":"tool_result","tool_use_id":"c1","content":[{"type":"text","text":"bad"},{"content":"worse"}]}]}})",
       R"({"input":{"q":1},"output":[{"type":"text","text":"bad","time_created":0},{"type":"text","text":"worse","time_created":0}],"status":"error"})",
       1},
      {R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"c1","content":"ok"}]}})",
       R"({"input":{"q":1},"output":[{"type":"text","text":"ok","time_created":0}],"status":"completed"})",
       1},
      // Nothing to attach: no status, no output, no tool message.
      {R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"c1","content":""}]}})",
       R"({"input":{"q":1},"output":null})", 1},
  };
  for (const Case& c : cases) {
    auto state = convert({tool_use("a1", "c1"), c.result_record});
    // A count of one shows that the result went into the call's part and left no message of its
    // own. It must hold before messages[0] is read.
    ASSERT_EQ(state.messages.size(), c.messages) << c.result_record;
    // The comparison is on serialized text, so the order of the keys in the state counts as well
    // as their values.
    EXPECT_EQ(testing::compact(JsonValue(state.messages[0].parts[0].as_tool()->state)), c.state)
        << c.result_record;
  }
}

TEST(ClaudeConversion, ResultsWithoutTheirCallBecomeToolMessages) {
  auto state = convert({
      R"({"type":"user","uuid":"u1","message":{"content":[{"type":"tool_result","tool_use_id":"nope","content":"orphan"},{"type":"text","text":"and text"}]}})",
      R"({"type":"tool_result","uuid":"r1","message":{"content":"loose"}})",
  });
  // The first record gives two messages, one for the unmatched result and one for its text. The
  // second record, whose own type is tool_result, gives the third.
  ASSERT_EQ(state.messages.size(), 3u);
  // The unattached result comes before the record's own text.
  EXPECT_EQ(state.messages[0].role, "tool");
  EXPECT_EQ(state.messages[0].tool_call_id, "nope");
  EXPECT_EQ(state.messages[1].role, "user");
  EXPECT_EQ(state.messages[2].id, "r1");
  // The loose record names no call, so the id stays unset. The orphan above keeps the id it could
  // not match.
  EXPECT_FALSE(state.messages[2].tool_call_id);
}

TEST(ClaudeConversion, SourceAssistantUuidNamesTheCallOnlyWhenItMadeOne) {
  // The result block has no tool_use_id, so the padded uuid, trimmed to a1, is the one link to the
  // call.
  const std::string answer =
      R"({"type":"user","uuid":"u1","sourceToolAssistantUUID":" a1 ","message":{"content":[{"type":"tool_result","content":"found"}]}})";
  auto one = convert({tool_use("a1", "c1"), answer});
  ASSERT_EQ(one.messages.size(), 1u);
  // find returns a pointer that is null for a missing key, so this check has to come before the
  // dereference below.
  ASSERT_TRUE(one.messages[0].parts[0].as_tool()->state.find("status") != nullptr);
  EXPECT_EQ(*one.messages[0].parts[0].as_tool()->state.find("status"), JsonValue("completed"));

  auto two = convert({
      R"({"type":"assistant","uuid":"a1","message":{"content":[{"type":"tool_use","id":"c1","name":"A"},{"type":"tool_use","id":"c2","name":"B"}]}})",
      answer,
  });
  // With two calls under a1 the answer could belong to either. It is attached to neither and
  // becomes a third message, without a call id.
  ASSERT_EQ(two.messages.size(), 3u);
  EXPECT_EQ(two.messages[2].role, "tool");
  EXPECT_FALSE(two.messages[2].tool_call_id);
}

TEST(ClaudeConversion, TodoWriteCallsAndTheirResultsLeaveNoTrace) {
  auto state = convert({
      tool_use("a1", "todo", " TodoWrite "),
      R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"todo","content":"saved"}]}})",
  });
  EXPECT_TRUE(state.messages.empty());
  // Without an id the call is not suppressed and stays as an ordinary tool part.
  auto no_id = convert(
      {R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"TodoWrite"}]}})"});
  ASSERT_EQ(no_id.messages.size(), 1u);
  EXPECT_EQ(no_id.messages[0].parts[0].as_tool()->tool, "TodoWrite");
}

TEST(ClaudeConversion, AssistantTextContentAddsNothing) {
  // Assistant content has to be a list of items to give parts. A plain string, which a user record
  // may carry, adds no message here.
  auto state = convert({R"({"type":"assistant","message":{"model":"m","content":"plain"}})"});
  EXPECT_TRUE(state.messages.empty());
}

TEST(ClaudeConversion, ReadSumsTokensAndTakesTheDirectoryFromMetadata) {
  quarlo::testing::TempDir tmp;
  const fs::path file = tmp / "read.jsonl";
  // Four records: two assistant replies with usage, a user record whose message is a list and so
  // fails to convert, and a valid user text.
  quarlo::testing::JsonLines()
      .add(JsonObject{
          {"type", "assistant"},
          {"uuid", "a1"},
          {"message",
           JsonObject{{"content", JsonArray{JsonObject{{"type", "text"}, {"text", "x"}}}},
                      {"usage", JsonObject{{"input_tokens", "12"}, {"output_tokens", 1}}}}}})
      .add(JsonObject{{"type", "user"}, {"message", JsonArray{}}})
      .add(JsonObject{{"type", "user"}, {"message", JsonObject{{"content", "y"}}}})
      .add(JsonObject{
          {"type", "assistant"},
          {"uuid", "a2"},
          {"message",
           JsonObject{{"content", JsonArray{JsonObject{{"type", "text"}, {"text", "z"}}}},
                      {"usage", JsonObject{{"input_tokens", 30}}}}}})
      .write(file);
  Session session;
  session.id = "s";
  session.path = file;
  std::vector<std::string> warnings;
  // Returning an empty Status tells the reader to carry on, so the bad record costs one warning
  // and the read continues.
  auto sink = [&](Warning warning) -> Status {
    warnings.push_back(output::diagnostics::record_warning(warning, Lang::en));
    return {};
  };
  auto data = read_messages(session, Lang::en, sink);
  ASSERT_TRUE(data);
  // The string "12" counts as a number: 12 + 30 = 42. The second reply has no output_tokens and
  // adds nothing to the output total of 1.
  EXPECT_EQ(data->stats.total_input_tokens.text(), "42");
  EXPECT_EQ(data->stats.total_output_tokens.text(), "1");
  EXPECT_EQ(data->stats.message_count, 3u);
  EXPECT_FALSE(data->stats.total_tokens);
  EXPECT_EQ(data->directory, JsonValue());  // no metadata "cwd"
  EXPECT_EQ(warnings,
            std::vector<std::string>{
                "⚠️  Failed to convert message format: 'list' object has no attribute 'get'"});

  // The directory is passed on as the JSON value found under "cwd", so a number is neither
  // rejected nor turned into text.
  session.metadata = JsonValue(JsonObject{{"cwd", JsonValue(5)}});
  auto numbered = read_messages(session, Lang::en, sink);
  ASSERT_TRUE(numbered);
  EXPECT_EQ(numbered->directory, JsonValue(5));

  // The sink fails on the warning for the list record. That ends the read, and the sink's own
  // error is what the caller gets.
  auto stopped = read_messages(session, Lang::en, [](Warning) -> Status { return fail("closed"); });
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error()->text(), "closed");

  // With the file gone, the failure comes back as an error result with a kind, and not as a
  // warning to the sink.
  fs::remove(file);
  auto missing = read_messages(session, Lang::en, sink);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error()->kind(), "FileNotFoundError");
}

}  // namespace
}  // namespace quarlo::providers::claude::conversion
