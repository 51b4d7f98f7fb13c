#include "app/workflows/config.hpp"

#include <gtest/gtest.h>

#include "tests/support/scripted_input.hpp"

namespace quarlo::workflows::config {
namespace {

TEST(MaskApiKey, CountsCharactersNotBytes) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"abc", "***"},
      {"abcdef", "******"},
      {"abcdefg", "abc*efg"},
      {"sk-1234567", "sk-****567"},
      {"ключ-секрет", "клю*****рет"},
      {"密钥密钥密钥密", "密钥密*密钥密"},
  };
  for (const auto& [key, shown] : cases) EXPECT_EQ(mask_api_key(key), shown) << key;
}

TEST(PromptLine, TrimsTheAnswerAndEndsOnEndOfInput) {
  io::StringSink out;
  quarlo::testing::ScriptedInput input("  gpt-x \r\n");
  auto answer = prompt_line("Model []: ", out, input);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "gpt-x");
  EXPECT_EQ(out.text(), "Model []: ");
  auto end = prompt_line("> ", out, input);
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error()->kind(), "EOFError");
  EXPECT_EQ(end.error()->text(), "EOF when reading a line");
}

}  // namespace
}  // namespace quarlo::workflows::config
