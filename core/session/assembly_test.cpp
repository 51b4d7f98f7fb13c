/*
 * Tests both ways of joining parts to messages, then the cleaning of titles and the naming of
 * projects. The joining tests compare the messages before and after a call, since a refusal must
 * change nothing. The title and project tests run tables of input and expected result, where no
 * value means that no usable name was left.
 */
#include "core/session/assembly.hpp"

#include <gtest/gtest.h>

#include "core/session/titles.hpp"
#include "tests/support/json_text.hpp"

namespace quarlo::session {
namespace {

Message with_parts(std::vector<Part> parts) {
  return Message::make("m", "assistant", 0, std::move(parts));
}

TEST(AppendParts, RefusalsLeaveEverythingUntouched) {
  std::vector<Message> messages;
  messages.push_back(with_parts({Part::tool("t", "c", JsonValue(), 0)}));
  messages.push_back(with_parts({Part::text("a", 0)}));
  messages.push_back(with_parts({Part::reasoning("r", 0)}));

  // The same vector goes through all three refusals and must still hold its one part afterwards,
  // ready for the call that accepts it.
  std::vector<Part> parts = {Part::text("new", 0)};
  EXPECT_FALSE(append_parts(messages, std::nullopt, parts, false));
  EXPECT_FALSE(append_parts(messages, 0, parts, false));  // holds a tool part
  EXPECT_FALSE(append_parts(messages, 1, parts, true));   // text mode, holds text
  EXPECT_EQ(parts.size(), 1u);
  EXPECT_EQ(messages[0].parts.size(), 1u);
  EXPECT_EQ(messages[1].parts.size(), 1u);

  EXPECT_EQ(append_parts(messages, 2, parts, true), 2u);  // only reasoning: accepted
  EXPECT_TRUE(parts.empty());
  EXPECT_EQ(messages[2].parts.size(), 2u);

  // Filled again because the accepted call drained it. Message 1 was refused in text mode above
  // and is accepted now, so the mode alone makes the difference.
  parts = {Part::text("more", 0)};
  EXPECT_EQ(append_parts(messages, 1, parts, false), 1u);  // text allowed outside text mode
  EXPECT_EQ(messages[1].parts.size(), 2u);
}

TEST(AppendParts, DropsOnlyRepeatsOfTheCurrentLastPart) {
  const Part a = Part::text("A", 0);
  const Part b = Part::text("B", 0);
  std::vector<Message> messages = {with_parts({a})};
  std::vector<Part> parts = {a, a, b};
  // The first A equals the message's last part and is dropped, the second A meets that same last
  // part, and B is new.
  ASSERT_TRUE(append_parts(messages, 0, parts, false));
  EXPECT_EQ(messages[0].parts, (std::vector<Part>{a, b}));

  messages = {with_parts({a, b})};
  parts = {a};
  // A is already in the message but not at its end, so it is added again.
  ASSERT_TRUE(append_parts(messages, 0, parts, false));
  EXPECT_EQ(messages[0].parts, (std::vector<Part>{a, b, a}));

  messages = {with_parts({})};
  parts = {b, b};
  // In an empty message the first B has nothing to be compared with and goes in; the second then
  // repeats it.
  ASSERT_TRUE(append_parts(messages, 0, parts, false));
  EXPECT_EQ(messages[0].parts, (std::vector<Part>{b}));
}

class AttachToolResult : public ::testing::Test {
 protected:
  void SetUp() override {
    // The tool part sits at index 1 behind a text part, so a lookup that ignored the part index
    // would hit the wrong one. The "text" entry points at that text part on purpose, for the case
    // of an indexed part that is no tool.
    messages.push_back(with_parts({Part::text("x", 0), Part::tool("bash", "c1", JsonValue(), 0)}));
    index["c1"] = {0, 1};
    index["text"] = {0, 0};
  }
  const JsonObject& state() const { return messages[0].parts[1].as_tool()->state; }
  // Needs an "output" entry in the state; without one the lookup result must not be dereferenced.
  std::string output() const { return testing::compact(*state().find("output")); }

  std::vector<Message> messages;
  CallIndex index;
};

TEST_F(AttachToolResult, TwoResultsMakeOneListInOrder) {
  ASSERT_NE(attach_tool_result(messages, index, "c1", {Part::text("one", 1)}, std::nullopt).value(),
            nullptr);
  ToolPart* tool =
      attach_tool_result(messages, index, "c1", {Part::text("two", 2)}, std::nullopt).value();
  // The returned pointer is the stored part itself and not a copy, so a caller's later changes
  // reach the message.
  ASSERT_EQ(tool, messages[0].parts[1].as_tool());
  EXPECT_EQ(output(), R"([{"type":"text","text":"one","time_created":1},)"
                      R"({"type":"text","text":"two","time_created":2}])");
}

TEST_F(AttachToolResult, EarlierValueBecomesFirstElement) {
  messages[0].parts[1].as_tool()->state.insert("output", JsonValue("done"));
  ASSERT_TRUE(
      attach_tool_result(messages, index, "c1", {Part::text("t", 1)}, std::nullopt).value());
  EXPECT_EQ(output(), R"(["done",{"type":"text","text":"t","time_created":1}])");
}

TEST_F(AttachToolResult, FurtherStateAloneOrAfterParts) {
  JsonObject further{{"status", JsonValue("ok")}};
  // With no parts given, the state gets no "output" key at all.
  ASSERT_TRUE(attach_tool_result(messages, index, "c1", {}, further).value());
  EXPECT_EQ(testing::compact(JsonValue(state())), R"({"status":"ok"})");

  // An "output" entry of the further state replaces the list just built.
  JsonObject replace{{"status", JsonValue("done")}, {"output", JsonValue(1)}};
  // "status" changes from "ok" to "done" but keeps its place as the first key.
  ASSERT_TRUE(attach_tool_result(messages, index, "c1", {Part::text("t", 0)}, replace).value());
  EXPECT_EQ(testing::compact(JsonValue(state())), R"({"status":"done","output":1})");
}

TEST_F(AttachToolResult, NothingAttached) {
  const std::vector<Message> before = messages;
  EXPECT_EQ(attach_tool_result(messages, index, "c1", {}, JsonObject{}).value(), nullptr);
  EXPECT_EQ(attach_tool_result(messages, index, "c1", {}, std::nullopt).value(), nullptr);
  EXPECT_EQ(attach_tool_result(messages, index, "", {Part::text("t", 0)}, std::nullopt).value(),
            nullptr);
  EXPECT_EQ(attach_tool_result(messages, index, "nope", {Part::text("t", 0)}, std::nullopt).value(),
            nullptr);
  EXPECT_EQ(attach_tool_result(messages, index, "text", {Part::text("t", 0)}, std::nullopt).value(),
            nullptr);
  // The list holds one message, so message index 5 lies outside it and must be refused before it
  // is used.
  index["stale"] = {5, 0};
  EXPECT_EQ(
      attach_tool_result(messages, index, "stale", {Part::text("t", 0)}, std::nullopt).value(),
      nullptr);
  EXPECT_EQ(messages[0].parts, before[0].parts);
  // A lookup that creates a missing "output" would show here as a state that is no longer empty.
  EXPECT_TRUE(state().empty());
}

TEST(CleanTitle, Cases) {
  const std::string letters150(150, 'a');
  // 101 characters in all. The cut to 100 removes the "c" and leaves the space before it, so the
  // result is not trimmed again after cutting.
  const std::string hundred_chars = std::string(99, 'b') + " c";  // cut leaves a trailing space
  const std::string wide = [] {
    std::string s;
    // 120 characters of three bytes each. The limit counts characters and not bytes, so 300 bytes
    // remain and no character is split.
    for (int i = 0; i < 120; ++i) s += "\xE4\xB8\xAD";  // 中
    return s;
  }();
  // Some literals are broken in two because a hex escape takes in every hex digit after it, and
  // the letters b and c would be read as part of the byte.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\n\t fix  the\r\nbug \t", "fix the bug"},
      {" \t\n ", std::nullopt},
      {"", std::nullopt},
      {letters150, std::string(100, 'a')},
      {hundred_chars, std::string(99, 'b') + " "},
      {wide, wide.substr(0, 300)},
      {"a\xE3\x80\x80"
       "b\xC2\xA0"
       "c",
       "a b c"},  // ideographic and no-break spaces
      {"bad\xFFtitle", "bad\xFFtitle"},
      {"a\xC0\xA0"
       "b",
       "a\xC0\xA0"
       "b"},  // an overlong form of a space is no space
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(clean_title(given), expected) << given;
}

TEST(ProjectName, Cases) {
  // The name is the last path component once "." and ".." are resolved: "/a/.." ends at the root
  // and gives none, while "/a/../b" gives "b". A backslash does not separate components, so the
  // Windows path stays whole and loses just its trailing one.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/Users/me/work/app/", "app"},
      {"/Users/me/work/app/.", "app"},
      {"  /Users/me/work/app  ", "app"},
      {"C:\\work\\app\\", "C:\\work\\app"},
      {"/", std::nullopt},
      {"/a/..", std::nullopt},
      {".", std::nullopt},
      {"", std::nullopt},
      {"//", std::nullopt},
      {"/a/../b", "b"},
      {"my  project", "my project"},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(project_name(given), expected) << given;
}

// Values that are no strings are turned into display text first and then treated as a path. The
// list becomes ['a/b'], and what follows its slash is b'].
TEST(ProjectNameOf, Values) {
  EXPECT_EQ(project_name_of(JsonValue()), std::nullopt);
  EXPECT_EQ(project_name_of(JsonValue(42)), "42");
  EXPECT_EQ(project_name_of(JsonValue("/w/app")), "app");
  EXPECT_EQ(project_name_of(JsonValue(true)), "True");
  EXPECT_EQ(project_name_of(JsonValue(JsonArray{JsonValue("a/b")})), "b']");
}

}  // namespace
}  // namespace quarlo::session
