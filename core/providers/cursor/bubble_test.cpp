/*
 * Checks how stored bubbles become messages, how sub-agent ids are recognised, how JSON values
 * print as text and how stored times are parsed. The message tests feed JSON texts through
 * bubble_message into one ComposerReading, which carries messages, the last user model and the
 * token totals from call to call, so the order of calls matters. Results are compared field by
 * field or as the compact JSON of whole messages, which makes the field order part of what is
 * checked. The session time is fixed, so it can be recognised wherever a bubble has no usable time
 * of its own.
 */
#include "core/providers/cursor/bubble.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/providers/cursor/time.hpp"
#include "core/source_json/numbers.hpp"
#include "core/source_json/reader.hpp"
#include "tests/support/json_text.hpp"

namespace quarlo::providers::cursor::conversion {
namespace {

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A text that is not a
// JSON object is therefore reported with its content, and the helper goes on to return nullopt.
std::optional<JsonObject> object(std::string_view text) {
  auto value = source_json::from_slice(text);
  EXPECT_TRUE(value && value->is_object()) << text;
  if (!value || !value->is_object()) return std::nullopt;
  return *value->as_object();
}

// A fresh reading in which only the session's creation time is set. Messages whose bubble gives no
// readable time are expected to show it as 1000.
ComposerReading reading() {
  ComposerReading r;
  r.session.created = *Timestamp::from_microsecond(1'000'000);  // 1000 ms
  return r;
}

// The messages of a reading as compact JSON, one per line.
std::string messages(const ComposerReading& r) {
  std::string out;
  for (const Message& m : r.messages) out += testing::compact(m.to_value()) + "\n";
  return out;
}

// Runs all bubbles through one shared reading, in order and without a sub-agent output. An empty
// text is passed on as nullopt, a bubble with no stored object.
std::string convert(std::vector<std::string_view> bubbles) {
  ComposerReading r = reading();
  int n = 0;
  for (std::string_view b : bubbles) {
    // The counter rises for each bubble, also for one that yields no message, so an id such as
    // "b3" always tells the position in the list.
    bubble_message(r, "b" + std::to_string(++n), b.empty() ? std::nullopt : object(b),
                   std::nullopt);
  }
  return messages(r);
}

// A missing object and an empty one are treated alike. The tokens are {} and not zero counts, the
// totals stay at 0 and neither message is entered in message_index.
TEST(CursorBubble, EmptyBubblesBecomeCorruptedMessagesAtTheSessionTime) {
  ComposerReading r = reading();
  bubble_message(r, "x", std::nullopt, std::nullopt);
  bubble_message(r, "y", JsonObject{}, std::nullopt);
  EXPECT_EQ(
      messages(r),
      R"({"id":"x","role":"assistant","agent":"cursor","mode":null,"model":null,"provider":null,"time_created":1000,"time_completed":null,"tokens":{},"cost":0,"parts":[{"type":"text","text":"[corrupted message]","time_created":1000}]})"
      "\n"
      R"({"id":"y","role":"assistant","agent":"cursor","mode":null,"model":null,"provider":null,"time_created":1000,"time_completed":null,"tokens":{},"cost":0,"parts":[{"type":"text","text":"[corrupted message]","time_created":1000}]})"
      "\n");
  EXPECT_EQ(r.stats.total_input_tokens.text(), "0");
  EXPECT_TRUE(r.message_index.empty());
}

TEST(CursorBubble, RolesTimesModelsAndTokens) {
  ComposerReading r = reading();
  // A user bubble names a model; the next assistant bubble names none and
  // inherits it; an assistant naming another model does not change it.
  bubble_message(r, "u", object(R"({"type":1,"text":" hi ","modelInfo":{"modelName":" m1 "},
    "createdAt":"2025-01-01T00:00:00Z","tokenCount":5,"usage":{"input_tokens":3}})"),
                 std::nullopt);
  // 2.0 must count as type 2. The send time 1e20 does not fit a 64-bit integer, so the time 5 is
  // expected from clientEndTime, and an empty tokenCount gives zero counts.
  bubble_message(r, "a", object(R"({"type":2.0,"text":"yo","timingInfo":{"clientRpcSendTime":1e20,
    "clientEndTime":"5"},"tokenCount":{}})"),
                 std::nullopt);
  bubble_message(r, "a2", object(R"({"type":2,"text":"z","modelInfo":{"modelName":"m2"},
    "timingInfo":{"clientRpcSendTime":"7.5"}})"),
                 std::nullopt);
  // The type is the text "2", not the number, and the message is expected to be a user's. With no
  // other counts given, the text "11" under tokensUsed serves as the input tokens.
  bubble_message(r, "s", object(R"({"type":"2","text":"w","createdAt":"bad",
    "contextWindowStatusAtCreation":{"tokensUsed":"11"}})"),
                 std::nullopt);
  ASSERT_EQ(r.messages.size(), 4u);
  EXPECT_EQ(r.messages[0].role, "user");
  // 1735689600000 is 2025-01-01T00:00:00Z in milliseconds.
  EXPECT_EQ(r.messages[0].time_created, 1735689600000);
  // tokenCount is the bare number 5 here and no object, so the 3 input tokens come from usage.
  EXPECT_EQ(testing::compact(JsonValue(r.messages[0].tokens)), R"({"input":3,"output":0})");
  EXPECT_EQ(testing::compact(*r.messages[1].model), R"("m1")");
  EXPECT_EQ(r.messages[1].role, "assistant");
  EXPECT_EQ(r.messages[1].time_created, 5);
  EXPECT_EQ(testing::compact(JsonValue(r.messages[1].tokens)), R"({"input":0,"output":0})");
  EXPECT_EQ(testing::compact(*r.messages[2].model), R"("m2")");
  EXPECT_EQ(r.messages[2].time_created, 0);  // a numeric text that is no whole number
  EXPECT_EQ(r.messages[3].role, "user");
  EXPECT_EQ(testing::compact(*r.messages[3].model), R"("m1")");
  // An unreadable createdAt falls back to the session time, unlike the send time "7.5" above,
  // which gives 0.
  EXPECT_EQ(r.messages[3].time_created, 1000);
  // 3 from the first bubble and 11 from the last; the two assistant bubbles add nothing.
  EXPECT_EQ(r.stats.total_input_tokens.text(), "14");
}

// A time stored as text may have blanks around it: " 42 " has to give 42 and must not be turned
// down as a non-number.
TEST(CursorBubble, TimingTextsAreTrimmedBeforeTheRangeCheck) {
  ComposerReading r = reading();
  bubble_message(r, "t",
                 object(R"({"type":2,"text":"x","timingInfo":{"clientRpcSendTime":" 42 "}})"),
                 std::nullopt);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].time_created, 42);
}

// Which text a bubble shows depends on its role. For a user the code blocks win over the text: b1
// drops the blank block, trims "b " and joins the rest with an empty line, and b2 shows "c", not
// "t". For an assistant the text wins, as in b3, and thinking is used when there is nothing else,
// as in b4. b5 shows its markdown, not its thinking. The sixth bubble has no text at all and
// yields no message.
TEST(CursorBubble, TextChoice) {
  EXPECT_EQ(
      convert(
          {R"({"type":1,"text":"  ","codeBlocks":[{"content":"a"},{"content":" "},{"content":"b "}]})",
           R"({"type":1,"text":"t","codeBlocks":[{"content":"c"}]})",
           R"({"type":2,"text":"t","codeBlocks":[{"content":"c"}]})",
           R"({"type":2,"thinking":{"text":" th "}})",
           R"({"type":1,"thinking":{"text":"th"},"markdown":" md "})", R"({"type":1})"}),
      R"({"id":"b1","role":"user","agent":"cursor","mode":null,"model":null,"provider":null,"time_created":1000,"time_completed":null,"tokens":{"input":0,"output":0},"cost":0,"parts":[{"type":"text","text":"a\n\nb","time_created":1000}]})"
      "\n"
      R"({"id":"b2","role":"user","agent":"cursor","mode":null,"model":null,"provider":null,"time_created":1000,"time_completed":null,"tokens":{"input":0,"output":0},"cost":0,"parts":[{"type":"text","text":"c","time_created":1000}]})"
      "\n"
      R"({"id":"b3","role":"assistant","agent":"cursor","mode":null,"model":null,"provider":null,"time_created":1000,"time_completed":null,"tokens":{"input":0,"output":0},"cost":0,"parts":[{"type":"text","text":"t","time_created":1000}]})"
      "\n"
      R"({"id":"b4","role":"assistant","agent":"cursor","mode":null,"model":null,"provider":null,"time_created":1000,"time_completed":null,"tokens":{"input":0,"output":0},"cost":0,"parts":[{"type":"text","text":"th","time_created":1000}]})"
      "\n"
      R"({"id":"b5","role":"user","agent":"cursor","mode":null,"model":null,"provider":null,"time_created":1000,"time_completed":null,"tokens":{"input":0,"output":0},"cost":0,"parts":[{"type":"text","text":"md","time_created":1000}]})"
      "\n");
}

// b1 becomes an assistant message in spite of type 1, and its APPROVE gives "success" even though
// the result holds a rejection. Its output is the rejection in JSON form, with quotes and escape
// kept. b2 has a rejection and no approval, so it is "fail"; its plan comes from rawArgs and its
// text stays a part before the plan. The blank plan of the third bubble yields no message.
TEST(CursorBubble, PlansAreApprovedOrRejected) {
  EXPECT_EQ(
      convert(
          {R"({"type":1,"toolFormerData":{"name":"create_plan","params":"{\"plan\":\" do it \"}",
        "result":"{\"rejected\":\"no\\nway\"}","additionalData":{"reviewData":{"selectedOption":"APPROVE"}}}})",
           R"({"type":2,"text":"ok","toolFormerData":{"name":"create_plan","rawArgs":{"plan":"p"},
        "result":"{\"rejected\":{\"k\":[1,\"x\"]}}"}})",
           R"({"type":2,"toolFormerData":{"name":"create_plan","params":{"plan":" "}}})"}),
      R"({"id":"b1","role":"assistant","agent":"cursor","mode":null,"model":null,"provider":null,"time_created":1000,"time_completed":null,"tokens":{"input":0,"output":0},"cost":0,"parts":[{"type":"plan","input":"do it","output":"\"no\\nway\"","approval_status":"success","time_created":1000}]})"
      "\n"
      R"({"id":"b2","role":"assistant","agent":"cursor","mode":null,"model":null,"provider":null,"time_created":1000,"time_completed":null,"tokens":{"input":0,"output":0},"cost":0,"parts":[{"type":"text","text":"ok","time_created":1000},{"type":"plan","input":"p","output":"{\"k\": [1, \"x\"]}","approval_status":"fail","time_created":1000}]})"
      "\n");
}

TEST(CursorBubble, ToolCallsAttachToTheirParentOrStandAlone) {
  ComposerReading r = reading();
  bubble_message(r, "p", object(R"({"type":2,"text":"let me look"})"), std::nullopt);
  // The parent id is trimmed before the lookup, so the call becomes the second part of "p" and no
  // message of its own. Arguments that do not parse are kept under "_raw", the empty status in
  // additionalData does not replace "done", and the empty error gives way to the message "boom".
  bubble_message(r, "t1",
                 object(R"({"type":2,"parentBubbleId":" p ","toolFormerData":{"name":"read",
    "toolCallId":"c1","params":"not json","status":"done","additionalData":{"status":""},
    "result":{"error":"","message":"boom"}}})"),
                 std::nullopt);
  // Without a parent id the call does not join the assistant message before it but gets its own
  // message "t2:tool". The null params give way to rawArgs, whose text is parsed into an array,
  // and callId serves where toolCallId is absent.
  bubble_message(r, "t2", object(R"({"type":2,"toolFormerData":{"name":"grep","callId":"c2",
    "params":null,"rawArgs":"[1]","result":"text"}})"),
                 std::nullopt);
  ASSERT_EQ(r.messages.size(), 2u);
  EXPECT_EQ(
      testing::compact(r.messages[0].parts[1].to_value()),
      R"({"type":"tool","tool":"read","callID":"c1","title":"read","state":{"status":"done","arguments":{"_raw":"not json"},"output":{"error":"","message":"boom"},"error":"boom"},"time_created":1000})");
  EXPECT_EQ(
      testing::compact(r.messages[1].to_value()),
      R"({"id":"t2:tool","role":"tool","agent":"cursor","mode":"tool","model":null,"provider":null,"time_created":1000,"time_completed":null,"tokens":{"input":0,"output":0},"cost":0,"parts":[{"type":"tool","tool":"grep","callID":"c2","title":"grep","state":{"status":null,"arguments":[1],"output":"text"},"time_created":1000}]})");
}

TEST(CursorBubble, SubagentCallsTakeTheOutputMessage) {
  const auto task = object(R"({"type":2,"text":"delegating","toolFormerData":{"name":"Task",
    "params":{"description":" look around ","subagentType":"explore"},"result":"done",
    "additionalData":{"subagentComposerId":" sub1 "}}})");
  EXPECT_EQ(subagent_id(JsonValue(*task->find("toolFormerData"))), "sub1");
  // No id is expected when agentId is a number, although agent_id beside it holds a text.
  EXPECT_EQ(
      subagent_id(*object(R"({"name":"run_agent","result":"{\"agentId\":3,\"agent_id\":\"x\"}"})")),
      std::nullopt);
  // The result is itself JSON text, so it has to be parsed before agent_id can be read and
  // trimmed.
  EXPECT_EQ(subagent_id(*object(R"({"name":"SubTask","result":"{\"agent_id\":\" y \"}"})")), "y");
  // An ordinary tool is no sub-agent call, even if it carries a subagentComposerId.
  EXPECT_EQ(subagent_id(*object(R"({"name":"read","additionalData":{"subagentComposerId":"z"}})")),
            std::nullopt);

  // Built by hand in the shape that read_session passes in for a finished sub-agent: id suffix,
  // sub-agent id and type.
  Message output = new_message("sub1:subagent-output", "assistant", std::string("m9"), 5000,
                               JsonNumber(), JsonNumber(), {Part::text("found it", 5000)});
  output.subagent_id = "sub1";
  output.extra.insert("subagent_type", JsonValue("Explorer"));
  ComposerReading r = reading();
  bubble_message(r, "t", task, output);
  // Text message, the call's own tool message (no parent id), then the output.
  ASSERT_EQ(r.messages.size(), 3u);
  // The tool is renamed "subagent" while the title keeps "Task". The result "done" is replaced by
  // null because an output message follows. Type and model come from that message, so "Explorer"
  // wins over the "explore" in the params, and the prompt is the trimmed description.
  EXPECT_EQ(
      testing::compact(r.messages[1].parts[0].to_value()),
      R"({"type":"tool","subagent_type":"Explorer","tool":"subagent","callID":"","title":"Task","state":{"status":null,"arguments":{"description":" look around ","subagentType":"explore"},"output":null,"prompt":"look around","subagent_type":"Explorer","model":"m9","subagent_id":"sub1"},"time_created":1000,"subagent_id":"sub1"})");
  EXPECT_EQ(r.messages[2].id, "sub1:subagent-output");
}

TEST(CursorBubble, ValueText) {
  EXPECT_EQ(value_text(*source_json::from_slice(R"({"a":[null,true,1.50,"q\"\\\u0001\u007f é"]})")),
            "{\"a\": [null, true, 1.50, \"q\\\"\\\\\\u0001\x7f é\"]}");
}

TEST(CursorTime, StoredTimes) {
  // Gives microseconds, with -1 standing for "no time".
  auto at = [](std::string_view text) {
    auto value = source_json::from_slice(text);
    auto time = json_time(*value);
    return time ? time->as_microsecond() : -1;
  };
  // The same moment in seconds and in milliseconds: the size of the number decides the unit.
  EXPECT_EQ(at("1700000000"), at("1700000000000"));
  // A quoted number works like a bare one, and its fraction survives: 0.25 s are the last 250000
  // microseconds.
  EXPECT_EQ(at(R"(" 1700000000.25 ")"), 1700000000250000);
  // One o'clock at offset +01:00 is midnight UTC, 1735689600 s.
  EXPECT_EQ(at(R"("2025-01-01T01:00:00+01:00")"), 1735689600000000);
  EXPECT_EQ(at(R"("2025-01-01 01:00:00")"), -1);
  EXPECT_EQ(at("1000000000000"), -1);  // seconds, beyond the year 3000
  EXPECT_EQ(at(R"("NaN")"), -1);
  EXPECT_EQ(at("null"), -1);
  // The checks from here on pin down number texts: a leading plus is accepted, "nan(1)", which
  // strtod would take, is refused, and an overflowing value gives infinity, not nullopt.
  EXPECT_EQ(source_json::float_literal("+1e3"), 1000.0);
  EXPECT_EQ(source_json::float_literal("nan(1)"), std::nullopt);
  EXPECT_EQ(source_json::float_literal("--1"), std::nullopt);
  EXPECT_EQ(source_json::float_literal("1e999"), HUGE_VAL);
}

}  // namespace
}  // namespace quarlo::providers::cursor::conversion
