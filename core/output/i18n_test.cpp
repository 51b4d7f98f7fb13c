#include "core/output/i18n.hpp"

#include <gtest/gtest.h>
#include <utf8proc.h>

#include <algorithm>
#include <new>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/text/utf8.hpp"
#include "tests/support/failing_allocator.hpp"

extern const std::string_view quarlo_embedded_core_output_data_en_json;
extern const std::string_view quarlo_embedded_core_output_data_zh_json;

namespace quarlo::output::i18n {
namespace {

namespace utf8 = quarlo::text::utf8;

// The catalog of one language, keys and texts in file order, read as the
// program reads its catalogs.
const std::vector<std::pair<std::string, std::string>>& entries(Lang lang) {
  static const auto english = parse_catalog(quarlo_embedded_core_output_data_en_json, "en");
  static const auto chinese = parse_catalog(quarlo_embedded_core_output_data_zh_json, "zh");
  return lang == Lang::zh ? chinese : english;
}

std::multiset<std::string> placeholders(const std::string& text) {
  static const std::regex pattern(R"(\{[^{}]*\})");
  std::multiset<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    names.insert(it->str());
  }
  return names;
}

std::u32string chars_of(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(utf8::next(text, pos));
  return out;
}

// A leading or trailing "sign": white space (line feeds included), a symbol
// such as an emoji or a check mark, or the emoji variation selector.
bool is_sign(char32_t c) {
  if (c == 0xFE0F) return true;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_SO:
    case UTF8PROC_CATEGORY_SM:
      return true;
    default:
      return false;
  }
}

std::u32string leading_signs(const std::u32string& text) {
  std::size_t n = 0;
  while (n < text.size() && is_sign(text[n])) ++n;
  return text.substr(0, n);
}

std::u32string trailing_space(const std::u32string& text) {
  std::size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\n')) --n;
  return text.substr(n);
}

TEST(Catalogs, HoldTheSameKeysInTheSameOrder) {
  const auto& en = entries(Lang::en);
  const auto& zh = entries(Lang::zh);
  ASSERT_EQ(en.size(), 337u);
  ASSERT_EQ(zh.size(), 337u);
  std::set<std::string> seen;
  for (std::size_t i = 0; i < en.size(); ++i) {
    EXPECT_EQ(en[i].first, zh[i].first);
    EXPECT_TRUE(seen.insert(en[i].first).second) << "repeated key " << en[i].first;
    EXPECT_TRUE(std::regex_match(en[i].first, std::regex("[A-Z][A-Z0-9]*(_[A-Z0-9]+)+")))
        << en[i].first;
  }
}

// Every Chinese text has the English text's placeholders and begins with its
// signs and ends with its spaces and line feeds; WARN_ texts trade a leading
// "⚠️  " for "警告: ".
TEST(Catalogs, ChineseTextsKeepPlaceholdersAndSigns) {
  const auto& en = entries(Lang::en);
  const auto& zh = entries(Lang::zh);
  for (std::size_t i = 0; i < en.size(); ++i) {
    const std::string& key = en[i].first;
    const std::string& english = en[i].second;
    const std::string& chinese = zh[i].second;
    EXPECT_EQ(placeholders(english), placeholders(chinese)) << key;
    EXPECT_FALSE(chinese.empty()) << key;
    if (key == "QUERY_SUMMARY_SEPARATOR") continue;  // "; " against "；"
    const std::u32string e = chars_of(english);
    const std::u32string c = chars_of(chinese);
    EXPECT_EQ(trailing_space(e), trailing_space(c)) << key;
    if (key.starts_with("WARN_") && english.starts_with("⚠️  ")) {
      EXPECT_TRUE(chinese.starts_with("警告: ")) << key;
      continue;
    }
    EXPECT_EQ(leading_signs(e), leading_signs(c)) << key;
  }
}

TEST(Catalogs, KeepFixedTextsAsGiven) {
  EXPECT_EQ(t(Msg::CONFIG_INPUT_PROMPT, Lang::en), "> ");
  EXPECT_EQ(t(Msg::CONFIG_INPUT_PROMPT, Lang::zh), "> ");
  EXPECT_EQ(t(Msg::QUERY_SUMMARY_SEPARATOR, Lang::en), "; ");
  EXPECT_EQ(t(Msg::QUERY_SUMMARY_SEPARATOR, Lang::zh), "；");
  EXPECT_EQ(t(Msg::AGENT_SELECTED, Lang::en, {{"agent_name", "Codex"}}), "\nSelected: Codex\n");
  EXPECT_EQ(t(Msg::AGENT_SELECTED, Lang::zh, {{"agent_name", "Codex"}}), "\n已选择: Codex\n");
  EXPECT_EQ(t(Msg::SEARCH_NO_RESULTS, Lang::en), "   (No search results)");
  EXPECT_EQ(t(Msg::NO_SESSIONS_IN_DAYS, Lang::zh, {{"days", 3}}), "   (最近 3 天内无会话)");
  EXPECT_EQ(t(Msg::DIAG_STEP_ZCODE_DB_PATHS, Lang::en),
            "On macOS check `~/.zcode/cli/db/db.sqlite`; on Windows check "
            "`%USERPROFILE%\\.zcode\\cli\\db\\db.sqlite`.");
  EXPECT_EQ(
      t(Msg::WARN_CHERRY_SESSION_READ_FAILED, Lang::zh, {{"session_id", "s"}, {"error", "e"}}),
      "读取 Cherry Studio 会话 s 失败：e");
  EXPECT_EQ(t(Msg::DIAGNOSTIC_SEARCHED_ROOTS, Lang::zh), "已检查路径");
  EXPECT_EQ(t(Msg::CLI_NO_METADATA_SUMMARY_HELP, Lang::zh),
            "在列表和交互视图中隐藏高信号元数据摘要");
  EXPECT_EQ(t(Msg::MANY_SESSIONS_WARNING, Lang::en, {{"count", 101}}),
            "⚠️  Note: Many sessions (101), consider using -days to narrow range");
}

TEST(Lookup, FillsNamedPlaceholders) {
  EXPECT_EQ(
      t(Msg::SHORTCUT_ARGS_MISMATCH, Lang::en, {{"name", "daily"}, {"expected", 2}, {"actual", 3}}),
      "❌ Shortcut daily expects 2 args, got 3.");
  EXPECT_EQ(t(Msg::SHORTCUT_ARGS_MISMATCH, Lang::en, {{"name", "daily"}}),
            "❌ Shortcut daily expects {expected} args, got {actual}.");
  // A value that looks like a placeholder is inserted literally.
  EXPECT_EQ(t(Msg::NO_SESSIONS_FOUND, Lang::en, {{"days", "{days}"}}),
            "⚠️  No sessions found in last {days} days.");
}

TEST(Lookup, FillScansLeftToRight) {
  const std::vector<Arg> args = {{"a", "1"}, {"", "empty"}, {"a{b", "odd"}, {"a", "2"}};
  const struct {
    std::string_view text;
    std::string_view expected;
  } cases[] = {
      {"x {a} y {a}", "x 1 y 1"},
      {"open {a", "open {a"},
      {"{a} then {unclosed", "1 then {unclosed"},
      {"{}", "empty"},
      {"{a{b}", "odd"},
      {"{zzz}{a}", "{zzz}1"},
      {"}{a}{", "}1{"},
      {"no braces", "no braces"},
  };
  for (const auto& c : cases) EXPECT_EQ(fill(c.text, args), c.expected) << c.text;
}

TEST(Lookup, TerminalCleansValuesButNotTheText) {
  EXPECT_EQ(t(Msg::CONFIG_SAVED, Lang::en, {{"path", "a\n\tb"}}), "✅ Config saved: a\n\tb");
  EXPECT_EQ(terminal(Msg::CONFIG_SAVED, Lang::en, {{"path", "a\n\tb\x1b"}}), "✅ Config saved: a b");
  EXPECT_EQ(terminal(Msg::AGENT_SELECTED, Lang::en, {{"agent_name", " Pi "}}), "\nSelected: Pi\n");
}

TEST(Lookup, LoadsOnceAcrossThreads) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(16);
  for (std::size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] {
      results[i] =
          t(Msg::STATS_TIME_ROW, i % 2 == 1 ? Lang::zh : Lang::en, {{"label", "L"}, {"count", 2}});
    });
  }
  for (auto& thread : threads) thread.join();
  for (std::size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], i % 2 == 1 ? "  L: 2 个会话" : "  L: 2 sessions");
  }
}

// A key is an enumerator made from the catalogs, so a wrong key does not
// build; a catalog without one of the keys stops the program on loading.
TEST(LookupDeathTest, MissingKeyStopsTheProgram) {
  EXPECT_DEATH(parse_catalog(R"({"CLI_DESC": "quarlo"})", "test"), "no entry found for key");
  EXPECT_EQ(key_named("CLI_DESC"), Msg::CLI_DESC);
  EXPECT_EQ(key_named("NO_SUCH_KEY"), std::nullopt);
  for (std::size_t i = 0; i < kMsgCount; ++i) {
    EXPECT_EQ(key_named(kMsgNames[i]), static_cast<Msg>(i)) << kMsgNames[i];
  }
}

TEST(ParseCatalog, MemoryRunningOutThrowsInsteadOfStoppingTheProgram) {
  // Each allocation of the parse fails in turn, the platform reader's own
  // among them (a fresh parser allocates for the text): a catalog that
  // could not be read for want of memory is not a broken one. (Reading the
  // catalog first also makes the platform reader's one-time set-up.)
  const auto& whole = entries(Lang::en);
  for (long n = 0;; ++n) {
    ASSERT_LT(n, 100000);
    std::optional<std::vector<std::pair<std::string, std::string>>> parsed;
    const bool ran_out = quarlo::testing::failing_allocation(n, [&] {
      try {
        parsed.emplace(parse_catalog(quarlo_embedded_core_output_data_en_json, "en"));
      } catch (const std::bad_alloc&) {
      }
    });
    if (parsed) {
      EXPECT_EQ(*parsed, whole) << "allocation " << n;
    }
    if (!ran_out) break;
  }
}

}  // namespace
}  // namespace quarlo::output::i18n
