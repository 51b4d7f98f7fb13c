/*
 * Checks the text extraction on small messages built in memory, with JSON given as source text and
 * parsed by the project's own reader. The cases fix which parts count for which function, when
 * text is trimmed or dropped, and how JSON values look once written as text.
 */
#include "core/query/session_text.hpp"

#include <gtest/gtest.h>

#include "core/source_json/reader.hpp"

namespace quarlo::query::session_text {
namespace {

// Bad test input is reported but does not stop the test; the helper then returns null, so a later
// mismatch may be just a result of the first failure.
JsonValue json(std::string_view text) {
  auto parsed = source_json::from_slice(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? *parsed : JsonValue();
}

Part tool(std::string_view state) { return Part::tool("bash", "c1", json(state), 0); }

Message message(std::string_view role, std::vector<Part> parts) {
  return Message::make("m", role, 0, std::move(parts));
}

using Texts = std::vector<std::string>;

// The tool and image parts add nothing to either list, and visible_texts also leaves out the
// reasoning and the plan.
TEST(MessageTexts, PartsThenContent) {
  PlanPart plan;
  plan.input = "step 1";
  Message m =
      message("user", {Part::text("  hi  ", 0), Part::reasoning("think", 0), Part::plan(plan),
                       tool(R"({"input":"ls"})"), Part::image(ImagePart{})});
  m.extra.insert("content", "extra");
  EXPECT_EQ(message_texts(m), (Texts{"hi", "think", "step 1", "extra"}));
  EXPECT_EQ(visible_texts(m), (Texts{"hi", "extra"}));
  EXPECT_EQ(message_texts(message("user", {})), Texts{});
  EXPECT_EQ(visible_texts(message("user", {})), Texts{});
}

// Of the seven elements three survive: "a" as it is, " b " trimmed because it comes from a member,
// and [1] in its display form. The image object has no text, 5 is no object, 0 is falsy and the
// last string is blank.
TEST(ContentTexts, ArrayElements) {
  Message m = message("user", {});
  m.extra.insert("content", json(R"(["a", {"text": " b "}, {"type": "image"}, 5, {"text": 0},
                                    {"text": [1]}, "  "])"));
  EXPECT_EQ(content_texts(m), (Texts{"a", "b", "[1]"}));
  // A blank string, a number and a bare object give nothing: an object counts as an element of an
  // array, not as the content itself. Each insert replaces the value from the round before.
  for (auto value : {R"("   ")", "5", R"({"text":"x"})"}) {
    m.extra.insert("content", json(value));
    EXPECT_EQ(content_texts(m), Texts{}) << value;
  }
  // A string standing as the whole content keeps its outer spaces, unlike a text part.
  m.extra.insert("content", " x ");
  EXPECT_EQ(content_texts(m), Texts{" x "});
}

// Numbers keep their source spelling: 1.50 does not lose its zero, and a 23-digit integer, too
// large for 64 bits, keeps every digit.
TEST(SearchValue, Scalars) {
  EXPECT_EQ(search_value(JsonValue()), "null");
  EXPECT_EQ(search_value(JsonValue(true)), "true");
  EXPECT_EQ(search_value(json("1.50")), "1.50");
  EXPECT_EQ(search_value(json("12345678901234567890123")), "12345678901234567890123");
  EXPECT_EQ(search_value(json("[Infinity, -Infinity, NaN]")), "[Infinity, -Infinity, NaN]");
  EXPECT_EQ(search_value(json("[]")), "[]");
  EXPECT_EQ(search_value(json("{}")), "{}");
  EXPECT_EQ(search_value(JsonValue("a\nb")), "a\nb");
}

TEST(SearchValue, NestedValuesLookLikeSpacedJson) {
  // Quotes, backslashes and U+0001 are escaped, while U+007F and the accented letter pass through
  // as they are.
  EXPECT_EQ(search_value(json(R"({"a": [1, "x", null]})")), R"({"a": [1, "x", null]})");
  EXPECT_EQ(search_value(json(R"(["l\nf", "q\"\\", "\u0001\u007f", "é"])")),
            "[\"l\\nf\", \"q\\\"\\\\\", \"\\u0001\x7f\", \"é\"]");
  EXPECT_EQ(search_value(json(R"({"k\"": {"b": false}})")), R"({"k\"": {"b": false}})");
}

// "arguments" wins over "input", and the prompt of two spaces trims to nothing, so no extra gap
// appears before "bye".
TEST(Searchable, JoinsPiecesWithBlankLines) {
  SessionData data;
  data.messages.push_back(
      message("user", {Part::text("hello", 0),
                       tool(R"({"arguments": {"cmd": "ls"}, "input": "ignored", "output": "done",
                        "prompt": "  "})")}));
  data.messages.push_back(message("assistant", {Part::text("bye", 0)}));
  EXPECT_EQ(searchable(data), "hello\n\n{\"cmd\": \"ls\"}\n\ndone\n\nbye");
}

TEST(Searchable, ToolStateRules) {
  struct Case {
    const char* state;
    const char* text;
  } cases[] = {
      {R"({"output": ""})", ""},
      {R"({"prompt": false, "output": null})", ""},
      {R"({"prompt": 0})", ""},
      {R"({"prompt": {"a": 1}})", "{'a': 1}"},
      {R"({"arguments": null, "input": "hidden"})", ""},
      {R"({"input": "  cmd  "})", "cmd"},
      {R"({"input": 7, "output": [1]})", "7\n\n[1]"},
  };
  for (const auto& c : cases) {
    SessionData data;
    data.messages.push_back(message("assistant", {tool(c.state)}));
    EXPECT_EQ(searchable(data), c.text) << c.state;
  }
  EXPECT_EQ(searchable(SessionData{}), "");
}

}  // namespace
}  // namespace quarlo::query::session_text
