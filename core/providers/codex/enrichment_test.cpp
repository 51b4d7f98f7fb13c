/*
 * Checks the enrichment in two ways: on a session's messages, by running a shape over them and
 * looking at what it keeps, and on single tool outputs passed to output_parts. The helpers build
 * small messages with fixed times, and enrich() collects the kept messages into a second session.
 * That second session serves the first two tests as the result to inspect, and the JSON test as
 * the reference for a document written directly through the shape.
 */
#include "core/providers/codex/enrichment.hpp"

#include <gtest/gtest.h>

#include "tests/support/json_text.hpp"
#include "tests/support/session_json.hpp"

namespace quarlo::providers::codex::enrichment {
namespace {

// Part time 5 and message time 7 differ so that the expected JSON shows which of the two was used.
Message text_message(std::string id, std::string_view role, std::vector<std::string> texts) {
  std::vector<Part> parts;
  for (std::string& text : texts) parts.push_back(Part::text(std::move(text), 5));
  return Message::make(std::move(id), role, 7, std::move(parts));
}

// The name decides how the enrichment treats the part: "wait_agent" is removed, while any other
// name counts as an ordinary tool.
Part tool_part(std::string name) {
  return Part::tool(std::move(name), "c", JsonValue(JsonObject{}), 9);
}

// A copy of `data` holding the messages the shape keeps, as it passes them on.
SessionData enrich(const SessionData& data) {
  // A new shape for each call starts the skill numbering at "skill:0" again.
  const PayloadShape shaped = shape();
  SessionData out = data;
  out.messages.clear();
  for (const Message& message : data.messages) {
    // The returned pointer may lead to this local message, so its target is copied into `out`
    // before the loop turn ends.
    Message scratch;
    if (const Message* kept = shaped.message(message, scratch)) out.messages.push_back(*kept);
  }
  return out;
}

TEST(CodexEnrichment, SkillMessagesBecomeSkillCalls) {
  SessionData data;
  // The spaces before the opening tag and the line break after the closing one check that the text
  // is trimmed before the tags are compared.
  data.messages.push_back(
      text_message("u1", "user", {"  <skill>\n<name>deploy</name>\nsteps</skill>\n"}));
  data.messages.push_back(text_message("u2", "user", {"<skill><name> </name></skill>"}));
  data.messages.push_back(text_message("u3", "user", {"<skill><name>x</name></skill>", "more"}));
  data.messages.push_back(text_message("u4", "user", {"<skill><name>review</name></skill>"}));
  // This is the second message to become a call. The two before it stay user messages and take no
  // number, so it must get "skill:1" and not "skill:3".
  data.messages.push_back(text_message("a1", "assistant", {"<skill><name>no</name></skill>"}));

  const SessionData out = enrich(data);
  // Nothing is dropped here. The assertion stops the test before the fixed indexes below could run
  // past the end.
  ASSERT_EQ(out.messages.size(), 5u);
  const Message& first = out.messages[0];
  EXPECT_EQ(testing::compact(first.to_value()),
            R"({"id":"u1","role":"assistant","agent":null,"mode":"tool","model":null,)"
            R"("provider":null,"time_created":7,"time_completed":null,"tokens":{},"cost":0,)"
            R"("parts":[{"type":"tool","tool":"skill","callID":"skill:0","title":"skill",)"
            R"("state":{"status":"completed","input":{"name":"deploy"},"output":null},)"
            R"("time_created":5}]})");
  // A blank name or a second part leaves the message alone.
  EXPECT_EQ(out.messages[1].role, "user");
  EXPECT_EQ(out.messages[2].role, "user");
  EXPECT_EQ(out.messages[3].parts[0].as_tool()->call_id, "skill:1");
  EXPECT_EQ(out.messages[4].parts[0].kind(), Part::Kind::Text);
  // The input is not changed.
  EXPECT_EQ(data.messages[0].role, "user");
}

TEST(CodexEnrichment, WaitAgentPartsModesAndDroppedMessages) {
  SessionData data;
  // Once the wait_agent part is gone a text part remains, so mode "tool" no longer fits and must
  // be cleared.
  Message mixed = text_message("m1", "assistant", {"waiting"});
  mixed.mode = "tool";
  mixed.parts.push_back(tool_part("wait_agent"));
  data.messages.push_back(std::move(mixed));

  // Both parts are wait_agent, so the message is dropped instead of being kept with an empty part
  // list.
  Message only_wait = Message::make("m2", "assistant", 1, {});
  only_wait.parts.push_back(tool_part("wait_agent"));
  only_wait.parts.push_back(tool_part("wait_agent"));
  data.messages.push_back(std::move(only_wait));

  // Made without a mode, so the "tool" expected below can come just from its parts being tool
  // parts.
  Message call = Message::make("m3", "assistant", 1, {});
  call.parts.push_back(tool_part("exec_command"));
  data.messages.push_back(std::move(call));

  // A mode other than "tool" on a text message must survive.
  Message planned = text_message("m4", "assistant", {"plain"});
  planned.mode = "plan";
  data.messages.push_back(std::move(planned));

  data.messages.push_back(text_message("m5", "developer", {"<environment_context/>"}));
  data.messages.push_back(Message::make("m6", "user", 1, {}));
  data.messages.push_back(text_message("m7", "assistant", {"text"}));

  const SessionData out = enrich(data);
  // Of seven messages, m2 falls for its wait_agent parts, m5 for its developer role and m6 for
  // having no parts, which leaves m1, m3, m4 and m7.
  ASSERT_EQ(out.messages.size(), 4u);
  EXPECT_EQ(out.messages[0].id, "m1");
  EXPECT_EQ(out.messages[0].parts.size(), 1u);
  EXPECT_EQ(out.messages[0].mode, std::nullopt);
  EXPECT_EQ(out.messages[1].id, "m3");
  EXPECT_EQ(out.messages[1].mode, "tool");
  EXPECT_EQ(out.messages[2].mode, "plan");
  EXPECT_EQ(out.messages[3].id, "m7");
  EXPECT_EQ(out.messages[3].mode, std::nullopt);
  // The full session keeps its developer message.
  EXPECT_EQ(data.messages.size(), 7u);
}

// The JSON form is built from the session's own JSON, converting again only
// the messages the enrichment changes; it must equal the enriched copy's.
TEST(CodexEnrichment, JsonFormEqualsTheEnrichedCopy) {
  SessionData data;
  data.id = "s";
  // An extra member with the same name as the message list checks that both ways of writing the
  // document settle the clash alike.
  data.extra.insert("messages", JsonValue("shadowed"));
  data.extra.insert("origin", JsonValue("test"));
  data.messages.push_back(text_message("u1", "user", {"<skill><name>deploy</name></skill>"}));
  data.messages.push_back(text_message("d1", "developer", {"<environment_context/>"}));
  data.messages.push_back(text_message("u2", "user", {"question"}));
  Message mixed = text_message("a1", "assistant", {"waiting"});
  mixed.mode = "tool";
  mixed.parts.push_back(tool_part("wait_agent"));
  data.messages.push_back(std::move(mixed));
  Message only_wait = Message::make("a2", "assistant", 1, {});
  only_wait.parts.push_back(tool_part("wait_agent"));
  data.messages.push_back(std::move(only_wait));
  Message call = Message::make("a3", "assistant", 1, {});
  call.parts.push_back(tool_part("exec_command"));
  data.messages.push_back(std::move(call));
  // Tool parts with mode "tool" already agree, so this message takes the path that returns the
  // original without a copy.
  Message tool_mode = Message::make("a4", "assistant", 1, {});
  tool_mode.mode = "tool";
  tool_mode.parts.push_back(tool_part("exec_command"));
  data.messages.push_back(std::move(tool_mode));
  // Has no wait_agent part, so the mismatch between text and mode "tool" is by itself what calls
  // for a change.
  Message text_in_tool_mode = text_message("a5", "assistant", {"text"});
  text_in_tool_mode.mode = "tool";
  data.messages.push_back(std::move(text_in_tool_mode));
  data.messages.push_back(Message::make("u3", "user", 1, {}));
  // A second skill message after dropped, kept and changed ones shows that the numbering runs on
  // across them in both forms.
  data.messages.push_back(text_message("u4", "user", {"<skill><name>review</name></skill>"}));

  EXPECT_EQ(testing::compact(testing::session_document(data, shape())),
            testing::compact(testing::session_document(enrich(data))));
  // A session without messages must give the same document both ways too.
  EXPECT_EQ(testing::compact(testing::session_document(SessionData{}, shape())),
            testing::compact(testing::session_document(enrich(SessionData{}))));
}

TEST(CodexEnrichment, OutputParts) {
  struct Case {
    JsonValue output;
    bool custom;
    std::string text;  // "<none>" for no part
  };
  JsonObject object;
  object.insert("a", JsonValue(std::int64_t{1}));
  // The same JSON text appears with both values of `custom`: untouched without it, and reduced to
  // "inner" with it. Among the custom cases, a list or an object without "output" is printed
  // whole, and the texts "null" and "not json" come back unchanged, unlike a real null, which
  // gives no part.
  const std::vector<Case> cases = {
      {JsonValue(nullptr), false, "<none>"},
      {JsonValue("plain"), false, "plain"},
      {JsonValue(true), false, "True"},
      {JsonValue(*JsonNumber::from_text("1e16")), false, "1e+16"},
      {JsonValue(object), false, "{\n  \"a\": 1\n}"},
      {JsonValue(R"({"output":"inner","metadata":{}})"), false,
       R"({"output":"inner","metadata":{}})"},
      {JsonValue(R"( {"output":"inner","metadata":{}} )"), true, "inner"},
      {JsonValue(R"({"output":null})"), true, "<none>"},
      {JsonValue(R"([1, 2])"), true, "[\n  1,\n  2\n]"},
      {JsonValue(R"({"other":1})"), true, "{\n  \"other\": 1\n}"},
      {JsonValue("null"), true, "null"},
      {JsonValue("not json"), true, "not json"},
  };
  for (const Case& c : cases) {
    // `cases` is const, so output_parts works on its own copy and c.output is still intact for the
    // failure messages.
    const std::vector<Part> parts = output_parts(c.output, 3, c.custom);
    if (c.text == "<none>") {
      EXPECT_TRUE(parts.empty()) << testing::compact(c.output);
      continue;
    }
    ASSERT_EQ(parts.size(), 1u) << testing::compact(c.output);
    EXPECT_EQ(parts[0].as_text()->text, c.text);
    EXPECT_EQ(parts[0].time_created(), 3);
  }
}

}  // namespace
}  // namespace quarlo::providers::codex::enrichment
