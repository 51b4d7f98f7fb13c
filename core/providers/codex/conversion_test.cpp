/*
 * Tests the conversion through read_messages: each case writes its records to a temporary rollout
 * file, reads it back and checks the messages, token totals and warnings. Small builders make the
 * records, with the second passed to them setting both the message id and its time. The cases
 * cover pairing calls with outputs, settling plans, sub-agents, injected context, merging of
 * assistant parts and records that fail to convert. Order within each list matters, because the
 * conversion carries state from one record to the next.
 */
#include "core/providers/codex/conversion.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/codex_tests.hpp"
#include "tests/support/json_text.hpp"
#include "tests/support/session_files.hpp"

namespace quarlo::providers::codex::conversion {
namespace {

using testing::RecordingSink;
using testing::TempDir;

constexpr std::int64_t kBase = 1746093600000;  // 2025-05-01T10:00:00Z

// Pads to two digits, so 4 gives "2025-05-01T10:00:04.000Z". Seconds must stay within 0 to 59 to
// form a valid time, and the result doubles as the expected message id.
std::string stamp(int second) {
  std::string s = std::to_string(second);
  if (s.size() < 2) s = "0" + s;
  return "2025-05-01T10:00:" + s + ".000Z";
}

// One response_item record at second `second` with `payload`.
JsonValue item(int second, JsonValue payload) {
  return JsonObject{
      {"timestamp", stamp(second)}, {"type", "response_item"}, {"payload", std::move(payload)}};
}

// A message item of `role` with one text part of `part_type`.
JsonValue message(int second, std::string_view role, std::string_view part_type,
                  const std::string& text) {
  // The caller chooses the part type because the conversion reads "output_text" for the assistant
  // and "input_text" for other roles; a mismatch would yield no parts.
  JsonArray content{JsonObject{{"type", part_type}, {"text", text}}};
  return item(second,
              JsonObject{{"type", "message"}, {"role", role}, {"content", std::move(content)}});
}

JsonValue user(int second, const std::string& text) {
  return message(second, "user", "input_text", text);
}

JsonValue assistant(int second, const std::string& text) {
  return message(second, "assistant", "output_text", text);
}

// A session_meta record makes no message, so tests that include it do not count it.
const JsonValue kHeader = JsonObject{{"timestamp", "2025-05-01T10:00:00.000Z"},
                                     {"type", "session_meta"},
                                     {"payload", JsonObject{{"id", "s1"},
                                                            {"timestamp", "2025-05-01T10:00:00Z"},
                                                            {"cwd", "/work/app"},
                                                            {"cli_version", "0.1.0"}}}};

// What a test can check after a read: the converted session and the warning lines the sink
// recorded.
struct Read {
  SessionData data;
  std::vector<std::string> warnings;
};

// Writes the records one per line, in the given order, and reads the file while the temporary
// directory still exists. The session is filled in by hand, since the conversion takes only the
// path and the "cwd" metadata from the listing.
Read read_rollout_lines(const std::vector<JsonValue>& records, Lang lang = Lang::en) {
  TempDir dir;
  Session session;
  session.id = "s1";
  session.title = "t";
  quarlo::testing::JsonLines lines;
  for (const JsonValue& record : records) lines.add(record);
  session.path = lines.write(dir.path() / "rollout.jsonl");
  JsonObject metadata;
  metadata.insert("cwd", JsonValue("/work/app"));
  session.metadata = JsonValue(std::move(metadata));
  RecordingSink sink;
  auto data = read_messages(session, lang, sink.sink());
  // EXPECT is used because gtest's ASSERT macros cannot return from a function with a result.
  // After a failed read the test goes on with an empty session.
  EXPECT_TRUE(data.has_value()) << (data ? "" : data.error()->text());
  return Read{data ? std::move(*data) : SessionData{}, sink.lines()};
}

std::string compact(const JsonValue& value) { return quarlo::testing::compact(value); }

// The plain path: a call joins the assistant text before it, its output joins the call, and an
// output with an unknown id stands alone.
TEST(CodexConversion, FunctionCallAndOutput) {
  const Read r = read_rollout_lines({
      kHeader,
      user(1, "list files"),
      assistant(2, "Listing."),
      item(3, JsonObject{{"type", "function_call"},
                         {"name", "exec_command"},
                         {"arguments", "{\"cmd\":\"ls\"}"},
                         {"call_id", "c1"}}),
      item(4,
           JsonObject{
               {"type", "function_call_output"}, {"call_id", "c1"}, {"output", "a.txt\nb.txt"}}),
      item(5, JsonObject{{"type", "function_call_output"},
                         {"call_id", "nope"},
                         {"output", JsonObject{{"exit", 0}}}}),
  });
  // Six records give three messages: the header makes none, and the call and its output both go
  // into the assistant's message.
  ASSERT_EQ(r.data.messages.size(), 3u);
  const Message& asked = r.data.messages[0];
  EXPECT_EQ(asked.id, stamp(1));
  EXPECT_EQ(asked.role, "user");
  // The user's record is at second 1, which is 1000 ms after the base.
  EXPECT_EQ(asked.time_created, kBase + 1000);

  const Message& answer = r.data.messages[1];
  EXPECT_EQ(answer.role, "assistant");
  EXPECT_EQ(answer.agent, "codex");
  // The mode stays unset because the text created this message; only a message created by a call
  // is marked "tool".
  EXPECT_EQ(answer.mode, std::nullopt);
  ASSERT_EQ(answer.parts.size(), 2u);
  const ToolPart* tool = answer.parts[1].as_tool();
  ASSERT_NE(tool, nullptr);
  // The tool keeps its recorded name and only the title is changed for display.
  EXPECT_EQ(tool->tool, "exec_command");
  EXPECT_EQ(tool->title, "bash");
  EXPECT_EQ(tool->call_id, "c1");
  // The arguments arrived as JSON text and are stored as an object. The output part carries the
  // time of its own record, second 4, not that of the call at second 3.
  EXPECT_EQ(
      compact(JsonValue(tool->state)),
      R"({"arguments":{"cmd":"ls"},"output":[{"type":"text","text":"a.txt\nb.txt","time_created":)" +
          std::to_string(kBase + 4000) + "}]}");

  // An output whose call is unknown becomes a tool message of its own.
  const Message& orphan = r.data.messages[2];
  EXPECT_EQ(orphan.role, "tool");
  EXPECT_EQ(orphan.tool_call_id, "nope");
  ASSERT_EQ(orphan.parts.size(), 1u);
  // An output that is an object is shown as JSON text indented by two spaces.
  EXPECT_EQ(orphan.parts[0].as_text()->text, "{\n  \"exit\": 0\n}");

  EXPECT_EQ(compact(r.data.directory), R"("/work/app")");
  EXPECT_TRUE(r.warnings.empty());
}

// The user's message closes any assistant run, so both calls find no message to join.
TEST(CodexConversion, ToolCallWithoutAssistantTextGetsItsOwnMessage) {
  const Read r = read_rollout_lines({
      user(1, "go"),
      item(2, JsonObject{{"type", "function_call"},
                         {"name", "read"},
                         {"arguments", "not json"},
                         {"call_id", "a"}}),
      item(3, JsonObject{{"type", "function_call"},
                         {"name", "read"},
                         {"arguments", JsonObject{{"path", "x"}}},
                         {"call_id", "b"}}),
  });
  ASSERT_EQ(r.data.messages.size(), 3u);
  // Message i comes from the record at second i + 1, so message 1 has the id 1746093602000, the
  // time in milliseconds as text.
  for (int i = 1; i <= 2; ++i) {
    const Message& m = r.data.messages[i];
    EXPECT_EQ(m.id, std::to_string(kBase + (i + 1) * 1000));
    EXPECT_EQ(m.role, "assistant");
    EXPECT_EQ(m.mode, "tool");
    // Only messages made from assistant text or reasoning are given the "codex" agent.
    EXPECT_EQ(m.agent, std::nullopt);
  }
  // Arguments that do not parse are kept as the original text.
  EXPECT_EQ(compact(JsonValue(r.data.messages[1].parts[0].as_tool()->state)),
            R"({"arguments":"not json"})");
  // Arguments that are already an object pass through unchanged.
  EXPECT_EQ(compact(JsonValue(r.data.messages[2].parts[0].as_tool()->state)),
            R"({"arguments":{"path":"x"}})");
}

TEST(CodexConversion, ToolNamesTitlesAndArguments) {
  struct Case {
    JsonValue payload;
    // One line joins the three values, so a failure shows all of them together.
    std::string expected;  // tool | title | state
  };
  // The cases contrast the two call types. JSON text is parsed for a function_call but kept as
  // text for a custom_tool_call, missing arguments give {} while missing input gives null, and
  // only the custom apply_patch is renamed and run through the patch parser.
  const std::vector<Case> cases = {
      {JsonObject{
           {"type", "function_call"}, {"name", "exec_command"}, {"arguments", "{\"cmd\":\"ls\"}"}},
       R"(exec_command | bash | {"arguments":{"cmd":"ls"}})"},
      {JsonObject{{"type", "function_call"}, {"name", "apply_patch"}, {"arguments", "[1]"}},
       R"(apply_patch | patch | {"arguments":[1]})"},
      {JsonObject{{"type", "function_call"}, {"name", "spawn_agent"}, {"arguments", "\"hi\""}},
       R"(subagent | subagent | {"arguments":"hi"})"},
      {JsonObject{{"type", "function_call"}, {"name", "read"}},
       R"(read | read | {"arguments":{}})"},
      {JsonObject{{"type", "function_call"}, {"arguments", "null"}},
       R"( |  | {"arguments":"null"})"},
      {JsonObject{{"type", "custom_tool_call"}, {"name", "apply_patch"}, {"input", 0}},
       R"(patch | patch | {"arguments":{"kind":"apply_patch","raw":"","content":[],"parse_error":"patch is empty"}})"},
      {JsonObject{{"type", "custom_tool_call"}, {"name", "exec_command"}, {"input", "{\"a\":1}"}},
       R"(exec_command | bash | {"arguments":"{\"a\":1}"})"},
      {JsonObject{{"type", "custom_tool_call"}, {"name", "js"}}, R"(js | js | {"arguments":null})"},
  };
  for (const Case& c : cases) {
    // Each case gets its own rollout, so no earlier message can take in the call.
    const Read r = read_rollout_lines({item(1, c.payload)});
    ASSERT_EQ(r.data.messages.size(), 1u) << compact(c.payload);
    const ToolPart* tool = r.data.messages[0].parts.at(0).as_tool();
    ASSERT_NE(tool, nullptr) << compact(c.payload);
    EXPECT_EQ(tool->tool + " | " + tool->title + " | " + compact(JsonValue(tool->state)),
              c.expected);
    // None of the payloads has a call_id, which reads as an empty text.
    EXPECT_EQ(tool->call_id, "");
  }
}

// Follows a patch from call to output, then adds a second call whose input is no patch.
TEST(CodexConversion, ApplyPatchCustomToolCall) {
  const std::string patch = "*** Begin Patch\n*** Add File: hello.txt\n+hi\n*** End Patch\n";
  const Read r = read_rollout_lines({
      assistant(1, "Writing the file."),
      item(2, JsonObject{{"type", "custom_tool_call"},
                         {"name", "apply_patch"},
                         {"input", patch},
                         {"call_id", "p1"}}),
      item(3, JsonObject{{"type", "custom_tool_call_output"},
                         {"call_id", "p1"},
                         {"output",
                          "{\"output\":\"Success. Updated the following files:\\nA "
                          "hello.txt\\n\",\"metadata\":{\"exit_code\":0}}"}}),
      item(4, JsonObject{{"type", "custom_tool_call"},
                         {"name", "apply_patch"},
                         {"input", "garbage"},
                         {"call_id", "p2"}}),
  });
  // The assistant's text opened the message and nothing closed it, so both calls join it: text,
  // first patch, second patch.
  ASSERT_EQ(r.data.messages.size(), 1u);
  const auto& parts = r.data.messages[0].parts;
  ASSERT_EQ(parts.size(), 3u);
  const ToolPart* tool = parts[1].as_tool();
  EXPECT_EQ(tool->tool, "patch");
  EXPECT_EQ(tool->title, "patch");
  const JsonValue* args = tool->state.find("arguments");
  // The parsed form drops the leading plus sign of the added line, and a new file has no old path.
  EXPECT_EQ(
      compact(*args->get("content")),
      R"([{"type":"write_file","path":"hello.txt","old_path":null,"input":{"content":"hi"}}])");
  // The raw text is kept in full, including its last line break.
  EXPECT_EQ(*args->get_string("raw"), patch);
  const JsonValue* output = tool->state.find("output");
  // A custom tool's output is JSON text wrapping the real output; the inner text is what gets
  // stored.
  EXPECT_EQ(*output->as_array()->at(0).get_string("text"),
            "Success. Updated the following files:\nA hello.txt\n");

  const JsonValue* bad = parts[2].as_tool()->state.find("arguments");
  // A patch that cannot be parsed still leaves a tool part, with the reason recorded in its
  // arguments.
  EXPECT_EQ(*bad->get_string("parse_error"), "patch is missing the Begin Patch header");
}

// The language given to read_messages has to travel through convert_item and tool_call_step to the
// parser. An empty input is enough to bring out a message.
TEST(CodexConversion, PatchErrorsFollowTheLanguage) {
  const Read r = read_rollout_lines({item(1, JsonObject{{"type", "custom_tool_call"},
                                                        {"name", "apply_patch"},
                                                        {"input", ""},
                                                        {"call_id", "p"}})},
                                    Lang::zh);
  ASSERT_EQ(r.data.messages.size(), 1u);
  const JsonValue* args = r.data.messages[0].parts[0].as_tool()->state.find("arguments");
  EXPECT_EQ(*args->get_string("parse_error"), "patch 为空");
}

// Runs through the ways a plan can end: accepted, refused with a comment, overtaken by another
// assistant message, and left open at the end of the file.
TEST(CodexConversion, PlansAreSettledByTheNextAnswer) {
  const std::string plan = "Here is my plan.\n<proposed_plan>\n1. Add tests\n</proposed_plan>";
  const Read r = read_rollout_lines({
      assistant(1, plan),
      user(2, "  PLEASE IMPLEMENT THIS PLAN: go"),
      assistant(3, plan),
      user(4, "No, do it differently."),
      assistant(5, plan),
      assistant(6, "Never mind."),
      user(7, "ok"),
      assistant(8, plan),
  });
  // Eight records give five messages. The replies at seconds 2 and 4 are absorbed by their plans,
  // and the text at second 6 joins the plan from second 5.
  ASSERT_EQ(r.data.messages.size(), 5u);
  auto plan_of = [&](std::size_t i) { return r.data.messages[i].parts.at(0).as_plan(); };
  // Only the trimmed block is kept; the sentence before the tag is dropped.
  EXPECT_EQ(plan_of(0)->input, "1. Add tests");
  // The spaces before the key phrase and the words after it do not matter.
  EXPECT_EQ(plan_of(0)->approval_status, "success");
  EXPECT_TRUE(plan_of(0)->output.is_null());
  EXPECT_EQ(plan_of(1)->approval_status, "fail");
  // A refusal keeps the user's words as the output, while an acceptance leaves it null.
  EXPECT_EQ(compact(plan_of(1)->output), R"("No, do it differently.")");
  // A following assistant message settles the plan and joins its message.
  EXPECT_EQ(plan_of(2)->approval_status, "fail");
  EXPECT_TRUE(plan_of(2)->output.is_null());
  ASSERT_EQ(r.data.messages[2].parts.size(), 2u);
  EXPECT_EQ(r.data.messages[2].parts[1].as_text()->text, "Never mind.");
  // That message now ends in text, so the next reply is no plan answer and is
  // kept as the user's message.
  EXPECT_EQ(r.data.messages[3].role, "user");
  EXPECT_EQ(r.data.messages[3].parts.at(0).as_text()->text, "ok");
  // Still pending at the end of the file.
  EXPECT_EQ(plan_of(4)->approval_status, "fail");
  EXPECT_TRUE(plan_of(4)->output.is_null());
}

// A plan followed by text in the same message awaits no answer: the user's
// next reply is kept, and the plan stays "fail" without output.
TEST(CodexConversion, PlanFollowedByTextKeepsTheReply) {
  const Read r = read_rollout_lines({
      item(1, JsonObject{{"type", "message"},
                         {"role", "assistant"},
                         {"content",
                          JsonArray{JsonObject{{"type", "output_text"},
                                               {"text", "<proposed_plan>p</proposed_plan>"}},
                                    JsonObject{{"type", "output_text"},
                                               {"text", "Shall I go ahead?"}}}}}),
      user(2, "Yes, but skip the tests."),
  });
  // The message ends in text, so the plan was not armed and the reply was not swallowed.
  ASSERT_EQ(r.data.messages.size(), 2u);
  const PlanPart* plan = r.data.messages[0].parts.at(0).as_plan();
  ASSERT_NE(plan, nullptr);
  // "fail" is the status a plan is created with, so it holds here without any settling.
  EXPECT_EQ(plan->approval_status, "fail");
  EXPECT_TRUE(plan->output.is_null());
  EXPECT_EQ(r.data.messages[1].role, "user");
  EXPECT_EQ(r.data.messages[1].parts.at(0).as_text()->text, "Yes, but skip the tests.");
}

// A message holding a plan is closed to tool calls, even though an assistant message came right
// before.
TEST(CodexConversion, ToolCallAfterPlanStartsItsOwnMessage) {
  const Read r = read_rollout_lines({
      assistant(1, "<proposed_plan>p</proposed_plan>"),
      item(2,
           JsonObject{
               {"type", "function_call"}, {"name", "x"}, {"arguments", "{}"}, {"call_id", "c"}}),
  });
  ASSERT_EQ(r.data.messages.size(), 2u);
  // The mode shows that the call created this message itself.
  EXPECT_EQ(r.data.messages[1].mode, "tool");
}

// Takes a sub-agent from its spawn call through three notifications, which reach the rollout as
// user messages.
TEST(CodexConversion, SubagentSpawnAndNotification) {
  const Read r = read_rollout_lines({
      assistant(1, "Asking a reviewer."),
      item(2, JsonObject{{"type", "function_call"},
                         {"name", "spawn_agent"},
                         {"arguments", "{\"message\":\" Review the diff \",\"model\":\"m\"}"},
                         {"call_id", "s1"}}),
      item(3, JsonObject{{"type", "function_call_output"},
                         {"call_id", "s1"},
                         {"output", "{\"agent_id\":\"a1\",\"nickname\":\"Reviewer\"}"}}),
      user(4,
           "<subagent_notification>{\"agent_id\":\"a1\",\"nickname\":\"Reviewer\",\"status\":{"
           "\"completed\":\" done \"}}</subagent_notification>"),
      user(5,
           "<subagent_notification>{\"agent_id\":\"a1\",\"status\":{\"completed\":\"again\"}}</"
           "subagent_notification>"),
      user(6,
           "<subagent_notification>{\"agent_id\":\"a1\",\"status\":{\"completed\":\"\"}}</"
           "subagent_notification>"),
  });
  // The spawn call and its output share the first message; each of the three notifications adds
  // one more.
  ASSERT_EQ(r.data.messages.size(), 4u);
  const ToolPart* spawn = r.data.messages[0].parts.at(1).as_tool();
  // "spawn_agent" is renamed when the call is filed, and attach_output relies on that new name to
  // treat the output specially.
  EXPECT_EQ(spawn->tool, "subagent");
  EXPECT_EQ(spawn->title, "subagent");
  // The id and nickname come from the JSON text of the call's output.
  EXPECT_EQ(spawn->subagent_id, "a1");
  EXPECT_EQ(spawn->nickname, "Reviewer");
  // The prompt is trimmed, while the message inside the arguments keeps its spaces. The output is
  // stored as the original text with the time of second 3.
  EXPECT_EQ(
      compact(JsonValue(spawn->state)),
      R"({"arguments":{"message":" Review the diff ","model":"m"},"output":[{"type":"text","text":"{\"agent_id\":\"a1\",\"nickname\":\"Reviewer\"}","time_created":)" +
          std::to_string(kBase + 3000) + R"(}],"prompt":"Review the diff"})");

  const Message& done = r.data.messages[1];
  // The role changes from user to assistant, but the id is still the timestamp of the user record
  // that carried the report.
  EXPECT_EQ(done.role, "assistant");
  EXPECT_EQ(done.id, stamp(4));
  // The report " done " is trimmed.
  EXPECT_EQ(done.parts.at(0).as_text()->text, "done");
  EXPECT_EQ(done.subagent_id, "a1");
  EXPECT_EQ(done.nickname, "Reviewer");
  // A later notification without a nickname still names the sub-agent.
  EXPECT_EQ(r.data.messages[2].nickname, "Reviewer");
  // An empty report leaves the user message as it was.
  EXPECT_EQ(r.data.messages[3].role, "user");
}

// With an empty message there is no prompt to show, so the indented arguments take its place.
TEST(CodexConversion, SpawnPromptFallsBackToPrettyArguments) {
  const Read r = read_rollout_lines({
      item(1, JsonObject{{"type", "function_call"},
                         {"name", "spawn_agent"},
                         {"arguments", "{\"message\":\"\",\"n\":1}"},
                         {"call_id", "s"}}),
      item(2,
           JsonObject{{"type", "function_call_output"}, {"call_id", "s"}, {"output", "not json"}}),
  });
  const ToolPart* spawn = r.data.messages.at(0).parts.at(0).as_tool();
  EXPECT_EQ(*spawn->state.find("prompt")->as_string(), "{\n  \"message\": \"\",\n  \"n\": 1\n}");
  // An output that is not JSON names no agent, and the id stays unset.
  EXPECT_EQ(spawn->subagent_id, std::nullopt);
}

// Only a message made up entirely of the injected block changes role; a question after the block
// keeps it the user's own.
TEST(CodexConversion, InjectedContextIsADeveloperMessage) {
  const Read r = read_rollout_lines({
      user(1, "<environment_context>\n<cwd>/w</cwd>\n</environment_context>"),
      user(2, "<environment_context>x</environment_context>\nand a question"),
  });
  ASSERT_EQ(r.data.messages.size(), 2u);
  EXPECT_EQ(r.data.messages[0].role, "developer");
  EXPECT_EQ(r.data.messages[1].role, "user");
}

// The repeated records share their second and their text, so both forms of repetition are tried:
// reasoning twice, then text twice.
TEST(CodexConversion, ReasoningAndTextMerging) {
  const JsonValue think = JsonObject{
      {"type", "reasoning"},
      {"summary", JsonArray{JsonObject{{"type", "summary_text"}, {"text", "thinking"}}}}};
  const Read r = read_rollout_lines({
      assistant(1, "text first"),
      item(2, think),
      item(2, think),
      assistant(4, "then text"),
      assistant(4, "then text"),
  });
  // Five records give two messages: the reasoning does not join the earlier text and opens a
  // second message, which the later text then joins.
  ASSERT_EQ(r.data.messages.size(), 2u);
  EXPECT_EQ(r.data.messages[0].parts.size(), 1u);
  // The second reasoning equals the last part and is dropped; the text joins.
  const auto& parts = r.data.messages[1].parts;
  // One reasoning and one text remain, so the repeated text was dropped as well.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].kind(), Part::Kind::Reasoning);
  EXPECT_EQ(parts[1].kind(), Part::Kind::Text);
}

// All three records have the same second and the two texts are equal, so nothing but the tool part
// between them tells the second text from a repeat.
TEST(CodexConversion, TextAfterAToolStartsANewMessage) {
  const Read r = read_rollout_lines({
      assistant(1, "same"),
      item(1,
           JsonObject{
               {"type", "function_call"}, {"name", "x"}, {"arguments", "{}"}, {"call_id", "c"}}),
      assistant(1, "same"),
  });
  // The first message holds text and tool, which differs from the text alone, so the text is not
  // dropped and opens a message of its own.
  ASSERT_EQ(r.data.messages.size(), 2u);
  EXPECT_EQ(r.data.messages[0].parts.size(), 2u);
  EXPECT_EQ(r.data.messages[1].parts.size(), 1u);
}

// Each record has a different unusable timestamp: missing, not a date, and null. None of them
// stops the conversion.
TEST(CodexConversion, TimestampsAndIds) {
  const Read r = read_rollout_lines({
      JsonObject{{"type", "response_item"},
                 {"payload", JsonObject{{"type", "message"},
                                        {"role", "user"},
                                        {"content", JsonArray{JsonObject{{"type", "input_text"},
                                                                         {"text", "a"}}}}}}},
      JsonObject{{"timestamp", "yesterday"},
                 {"type", "response_item"},
                 {"payload", JsonObject{{"type", "message"},
                                        {"role", "user"},
                                        {"content", JsonArray{JsonObject{{"type", "input_text"},
                                                                         {"text", "b"}}}}}}},
      JsonObject{{"timestamp", nullptr},
                 {"type", "response_item"},
                 {"payload", JsonObject{{"type", "message"},
                                        {"role", "Robot"},
                                        {"content", JsonArray{JsonObject{{"type", "input_text"},
                                                                         {"text", "c"}}}}}}},
  });
  ASSERT_EQ(r.data.messages.size(), 3u);
  // A missing timestamp gives an empty id and the time 0.
  EXPECT_EQ(r.data.messages[0].id, "");
  EXPECT_EQ(r.data.messages[0].time_created, 0);
  // The text is kept as the id even though it cannot be parsed as a time.
  EXPECT_EQ(r.data.messages[1].id, "yesterday");
  EXPECT_EQ(r.data.messages[1].time_created, 0);
  // A null timestamp is turned into display text, which for null is "None".
  EXPECT_EQ(r.data.messages[2].id, "None");
  // A role the model does not know, here "Robot", is stored as "unknown".
  EXPECT_EQ(r.data.messages[2].role, "unknown");
}

// Mixes good, failing and malformed records to show that one bad record costs only itself.
TEST(CodexConversion, TokenTotalsAndConversionFailures) {
  const Read r = read_rollout_lines({
      JsonObject{{"type", "event_msg"},
                 {"payload", JsonObject{{"type", "token_count"},
                                        {"info", JsonObject{{"total_token_usage",
                                                             JsonObject{{"input_tokens", 100},
                                                                        {"output_tokens", 7}}}}}}}},
      JsonObject{
          {"type", "event_msg"},
          {"payload", JsonObject{{"type", "token_count"},
                                 {"info", JsonObject{{"total_token_usage",
                                                      JsonObject{{"input_tokens", "250"},
                                                                 {"output_tokens", nullptr}}}}}}}},
      // Fails to convert: reported, and its tokens are not counted.
      JsonObject{
          {"type", "response_item"},
          {"payload", JsonObject{{"type", JsonArray{"message"}},
                                 {"info", JsonObject{{"total_token_usage",
                                                      JsonObject{{"input_tokens", 1000}}}}}}}},
      JsonObject{{"type", "response_item"},
                 {"payload", JsonObject{{"type", "message"},
                                        {"role", "user"},
                                        {"content", JsonArray{JsonObject{{"type", JsonObject{}},
                                                                         {"text", "x"}}}}}}},
      "{not json",
      JsonArray{1, 2},
      user(9, "still read"),
  });
  // The number 100 and the text "250" add up to 350; the 1000 in the failed record is left out.
  EXPECT_EQ(r.data.stats.total_input_tokens.text(), "350");
  // The null in the second record adds nothing to the 7.
  EXPECT_EQ(r.data.stats.total_output_tokens.text(), "7");
  // The conversion fills in only the input and output totals, so the other statistics keep their
  // initial values.
  EXPECT_EQ(r.data.stats.message_count, 0u);
  EXPECT_FALSE(r.data.stats.total_tokens.has_value());
  // Only the last record makes a message, which shows that reading went on after the failures.
  ASSERT_EQ(r.data.messages.size(), 1u);
  // Each failed conversion has its own warning, whereas the two malformed records share one.
  ASSERT_EQ(r.warnings.size(), 3u);
  // A list as payload.type fails in convert_item, and the object as an item type below fails in
  // content_parts.
  EXPECT_EQ(r.warnings[0], "⚠️  Failed to convert message format: unhashable type: 'list'");
  EXPECT_EQ(r.warnings[1], "⚠️  Failed to convert message format: unhashable type: 'dict'");
  // Lines count from 1: the text is the fifth record and the array the sixth, and neither is an
  // object.
  EXPECT_NE(r.warnings[2].find("skipped 2 malformed records (lines 5, 6)"), std::string::npos)
      << r.warnings[2];
}

// Separates an item whose text is missing, which still counts, from an item of another type, which
// does not.
TEST(CodexConversion, ItemsWithEmptyOrMissingText) {
  const Read r = read_rollout_lines({
      item(1,
           JsonObject{{"type", "message"},
                      {"role", "user"},
                      {"content", JsonArray{JsonObject{{"type", "input_text"}},
                                            JsonObject{{"type", "input_image"}, {"image_url", "x"}},
                                            JsonObject{{"type", "input_text"}, {"text", 5}}}}}),
      item(2, JsonObject{{"type", "message"}, {"role", "assistant"}, {"content", "not a list"}}),
  });
  // The assistant's content is a text and not a list, so it gives no parts and no message.
  ASSERT_EQ(r.data.messages.size(), 1u);
  const auto& parts = r.data.messages[0].parts;
  // The image item is skipped, so two of the three items remain.
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].as_text()->text, "");
  // A text that is a number is turned into its display form.
  EXPECT_EQ(parts[1].as_text()->text, "5");
}

}  // namespace
}  // namespace quarlo::providers::codex::conversion
