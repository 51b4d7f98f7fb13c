#include "core/providers/codex/context.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarlo::providers::codex::enrichment {
namespace {

JsonValue input_texts(const std::vector<std::string>& texts) {
  JsonArray items;
  for (const std::string& text : texts) {
    JsonObject item;
    item.insert("type", JsonValue("input_text"));
    item.insert("text", JsonValue(text));
    items.push_back(JsonValue(std::move(item)));
  }
  return JsonValue(std::move(items));
}

const std::string kAgents =
    "# AGENTS.md instructions for /work/app\n\n<INSTRUCTIONS>\nBe brief.\n</INSTRUCTIONS>";
const std::string kEnvironment =
    "<environment_context>\n  <cwd>/work/app</cwd>\n</environment_context>\n";

TEST(CodexContext, InjectedContextBlocks) {
  struct Case {
    std::vector<std::string> texts;
    bool injected;
  };
  const std::vector<Case> cases = {
      {{kAgents, kEnvironment}, true},
      {{kAgents, kEnvironment + "Please fix the bug."}, false},
      {{"Hello " + kEnvironment}, false},
      {{kEnvironment + "\n \n\t\n" + kEnvironment}, true},
      {{"\r\n\n" + kEnvironment + "  \n"}, true},
      {{"<Environment_Context>x</ENVIRONMENT_CONTEXT>"}, true},
      {{"<permissions instructions>sandboxed</permissions instructions>"}, true},
      {{"<multi_agent_mode>on</multi_agent_mode>", "<collaboration_mode>x</collaboration_mode>"},
       true},
      {{"<user_instructions>x</user_instructions>"}, false},
      // The header line is matched without regard to case, with CRLF and
      // blank lines holding spaces after it.
      {{"# agents.md INSTRUCTIONS For /x\r\n \t\r\n\n<skills_instructions>s</skills_instructions>"},
       true},
      {{"# AGENTS.md instructions for /x\nno block here"}, false},
      // A lone carriage return is no blank line.
      {{"<instructions>a</instructions>\r<instructions>b</instructions>"}, false},
      // Block bodies are lazy: text after the first closing tag is checked.
      {{"<instructions>a</instructions> b </instructions>"}, false},
      // An AGENTS.md line alone is no block.
      {{"# AGENTS.md instructions for /x\n"}, false},
      {{"   \n"}, false},
      {{""}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_injected_context(input_texts(c.texts)), c.injected) << c.texts.front();
  }
}

TEST(CodexContext, OnlyInputTextItemsCount) {
  EXPECT_FALSE(is_injected_context(JsonValue(JsonArray{})));
  EXPECT_FALSE(is_injected_context(JsonValue(kEnvironment)));
  EXPECT_FALSE(is_injected_context(JsonValue(nullptr)));

  JsonValue with_image = input_texts({kEnvironment});
  JsonObject image;
  image.insert("type", JsonValue("input_image"));
  image.insert("image_url", JsonValue("data:image/png;base64,AAAA"));
  with_image.as_array()->push_back(JsonValue(std::move(image)));
  EXPECT_FALSE(is_injected_context(with_image));

  JsonArray not_text;
  JsonObject item;
  item.insert("type", JsonValue("input_text"));
  item.insert("text", JsonValue(std::int64_t{5}));
  not_text.push_back(JsonValue(std::move(item)));
  EXPECT_FALSE(is_injected_context(JsonValue(std::move(not_text))));
}

// Only a text whose first character after leading line breaks opens a header
// or a block can be injected context; the cases sit on that boundary, with the
// first such character in a later item.
TEST(CodexContext, FirstCharacterDecidesEarly) {
  struct Case {
    std::vector<std::string> texts;
    bool injected;
  };
  const std::vector<Case> cases = {
      {{"", "<instructions>a</instructions>"}, true},
      {{"\r\n", "\n\r", kEnvironment}, true},
      {{"\n", "# AGENTS.md instructions for /x\n<instructions>a</instructions>"}, true},
      {{"\n", "x<instructions>a</instructions>"}, false},
      {{" <instructions>a</instructions>"}, false},
      {{"\t<instructions>a</instructions>"}, false},
      {{"\xef\xbb\xbf<instructions>a</instructions>"}, false},
      {{"\r\n\r\n"}, false},
      {{"", ""}, false},
      {{"<"}, false},
      {{"#"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_injected_context(input_texts(c.texts)), c.injected) << c.texts.back();
  }
}

TEST(CodexContext, LargeContextStaysLinear) {
  // A long body and many blocks: the loop consumes one block per match.
  std::string big =
      "<environment_context>" + std::string(2'000'000, 'x') + "</environment_context>";
  for (int i = 0; i < 2000; ++i) big += "\n<instructions>i</instructions>";
  EXPECT_TRUE(is_injected_context(input_texts({big})));
  EXPECT_FALSE(is_injected_context(input_texts({big + "!"})));
}

TEST(CodexContext, TagBlock) {
  EXPECT_EQ(tag_block("x <proposed_plan>\n  step 1\n</proposed_plan> y", "proposed_plan"),
            "step 1");
  EXPECT_EQ(tag_block("<name>a</name><name>b</name>", "name"), "a");
  EXPECT_EQ(tag_block("</name><name>a", "name"), std::nullopt);
  EXPECT_EQ(tag_block("no tags", "name"), std::nullopt);
  EXPECT_EQ(tag_block("<name></name>", "name"), "");
  EXPECT_EQ(tag_block("<name>\xe3\x80\x80wide\xe3\x80\x80</name>", "name"), "wide");
}

}  // namespace
}  // namespace quarlo::providers::codex::enrichment

namespace quarlo::providers::codex::enrichment {
namespace {

TEST(CodexContext, ManyBlankLinesBetweenBlocks) {
  const std::string block = "<instructions>x</instructions>";
  for (const char* gap : {"\n", " \t\r\n"}) {
    std::string text = block;
    for (int i = 0; i < 500'000; ++i) text += gap;
    text += block;
    EXPECT_TRUE(is_injected_context(input_texts({text})));
  }
}

}  // namespace
}  // namespace quarlo::providers::codex::enrichment
