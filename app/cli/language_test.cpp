/*
 * Checks the language choice with made-up environments, so results do not depend on the machine's
 * locale. The first test covers --lang in the arguments, the second the order and filtering of the
 * locale variables and the case difference between the two functions.
 */
#include "app/cli/language.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quarlo::cli {
namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
  // Captures the map by value because the returned function outlives the parameter.
  return [vars](const char* name) -> std::optional<std::string> {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

TEST(Language, LastLangOptionDecides) {
  // A Chinese locale, so an English result below must come from the option.
  auto env = env_of({{"LANG", "zh_CN.UTF-8"}});
  using V = std::vector<std::string>;
  EXPECT_EQ(detect_language(V{"q", "--lang", "zh", "--lang", "en"}, env), Lang::en);
  EXPECT_EQ(detect_language(V{"q", "--lang=zh"}, env_of({})), Lang::zh);
  EXPECT_EQ(detect_language(V{"q", "--lang="}, env), Lang::en);
  EXPECT_EQ(detect_language(V{"q", "--lang", "ZH"}, env), Lang::en);
  EXPECT_EQ(detect_language(V{"q", "--lang"}, env),
            Lang::zh);  // last element: the environment decides
  // The scan does not know that --query takes a value, so it still sees the --lang=zh behind it.
  EXPECT_EQ(detect_language(V{"q", "--query", "--lang=zh"}, env_of({})), Lang::zh);
  EXPECT_EQ(detect_language(V{"q", "--lang", "zh", "--", "x"}, env_of({})), Lang::zh);
}

TEST(Language, LocaleVariables) {
  using V = std::vector<std::string>;
  V none{"q"};
  EXPECT_EQ(detect_language(none, env_of({{"LC_ALL", ""}, {"LANG", "zh_CN.UTF-8"}})), Lang::zh);
  // "C" is set and valid, so it decides for English and LANG is not consulted.
  EXPECT_EQ(detect_language(none, env_of({{"LC_ALL", "C"}, {"LANG", "zh_CN.UTF-8"}})), Lang::en);
  EXPECT_EQ(detect_language(none, env_of({{"LC_MESSAGES", "ZH_CN.UTF-8"}})), Lang::zh);
  // The lone byte 0xff is not valid UTF-8, so LC_ALL is skipped and LANG decides.
  EXPECT_EQ(detect_language(none, env_of({{"LC_ALL", "\xff"}, {"LANG", "zh"}})), Lang::zh);
  EXPECT_EQ(detect_language(none, env_of({})), Lang::en);

  EXPECT_EQ(locale_language_literal(env_of({{"LANG", "ZH_CN.UTF-8"}})), Lang::en);
  EXPECT_EQ(locale_language_literal(env_of({{"LC_ALL", ""}, {"LANG", "zh_TW"}})), Lang::zh);
  EXPECT_EQ(locale_language_literal(env_of({{"LC_ALL", "en_US"}, {"LANG", "zh_TW"}})), Lang::en);
}

}  // namespace
}  // namespace quarlo::cli
