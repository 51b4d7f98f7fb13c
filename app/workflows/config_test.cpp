#include "app/workflows/config.hpp"

#include <gtest/gtest.h>

#include "core/config/toml_document.hpp"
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

// A write the configuration editor refused (it would have changed other
// settings) is said in the user's language, with the file's path, and ends
// the command without an error; a write that failed otherwise is the
// command's error, with nothing said.
TEST(WriteFailure, AnEditTheEditorRefusesIsSaidWithThePath) {
  const std::filesystem::path path = "/home/u/.config/quarlo/config.toml";
  const ErrorPtr refused = std::make_shared<quarlo::config::CannotEdit>();
  const std::pair<Lang, std::string_view> said[] = {
      {Lang::en,
       "❌ /home/u/.config/quarlo/config.toml is written in a way the wizard cannot edit without "
       "changing other settings. Nothing was written; edit the file by hand.\n"},
      {Lang::zh,
       "❌ /home/u/.config/quarlo/config.toml "
       "的写法使向导无法在不改动其他设置的情况下编辑它。未写入任何内容；请手动编辑该文件。\n"},
  };
  for (const auto& [lang, text] : said) {
    io::StringSink out;
    auto done = write_failure(refused, path, lang, out);
    ASSERT_TRUE(done);
    EXPECT_FALSE(*done);
    EXPECT_EQ(out.text(), text);
  }

  io::StringSink out;
  const ErrorPtr other = make_error("No space left on device", "OSError");
  auto done = write_failure(other, path, Lang::en, out);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), other);
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace quarlo::workflows::config
