/*
 * Checks the rendered warning lines from two sides: against texts written out in full, and against
 * the catalog entry filled with the same values. Further cases feed in line breaks, control
 * characters and invalid bytes, and pass warnings through a WarningSink as a provider would.
 */
#include "core/output/warning.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/output/i18n.hpp"

namespace quarlo::output::diagnostics {
namespace {

// One warning with the exact line expected for it in English and in Chinese.
struct Case {
  Warning warning;
  std::string english;
  std::string chinese;
};

TEST(RecordWarning, RendersEveryVariantInBothLanguages) {
  // The lines are spelled out instead of built from the catalog, so a change to a catalog text or
  // to the order of its values shows up here.
  const Case cases[] = {
      {Warning::JsonlRecordsSkipped{"/s/a.jsonl", {3, 4, 9, 10, 15}, 12},
       "⚠️  /s/a.jsonl: skipped 12 malformed records (lines 3, 4, 9, 10, 15)",
       "警告: /s/a.jsonl 跳过了 12 条格式错误的记录（行 3, 4, 9, 10, 15）"},
      {Warning::MessageDataParseFailed{"msg_1"},
       "⚠️  Failed to parse message data message=msg_1",
       "警告: 解析消息数据失败 message=msg_1"},
      {Warning::PartDataParseFailed{"prt_2"},
       "⚠️  Failed to parse message part data part=prt_2",
       "警告: 解析消息分段数据失败 part=prt_2"},
      {Warning::MessageConvertFailed{"ValueError: bad"},
       "⚠️  Failed to convert message format: ValueError: bad",
       "警告: 转换消息格式失败: ValueError: bad"},
      {Warning::PiRecordConvertFailed{"no role"}, "⚠️  Failed to convert Pi record: no role",
       "警告: 转换 Pi 记录失败: no role"},
      {Warning::TitleCacheFailed{"[Errno 13] Permission denied: 'x'"},
       "⚠️  Failed to load title cache: [Errno 13] Permission denied: 'x'",
       "警告: 加载标题缓存失败: [Errno 13] Permission denied: 'x'"},
      {Warning::TitleCacheEntriesSkipped{"/c/session_index.jsonl", 2},
       "⚠️  /c/session_index.jsonl: skipped 2 malformed title cache entries",
       "警告: /c/session_index.jsonl 跳过了 2 条格式错误的标题缓存记录"},
      {Warning::WorkFolderKeysFailed{"no digest"},
       "⚠️  Failed to match Kimi sessions to their work folders: no digest",
       "警告: 无法将 Kimi 会话对应到其工作目录: no digest"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_warning(c.warning, Lang::en), c.english);
    EXPECT_EQ(record_warning(c.warning, Lang::zh), c.chinese);
  }
}

// The lines are the catalog's WARN_ texts, written in place.
TEST(RecordWarning, MatchesTheCatalogTexts) {
  // Both sides use the same catalog, so this catches an overload that picks the wrong message,
  // misnames a placeholder or passes the wrong field. The one-letter values pass through the
  // cleaning unchanged and can be compared directly.
  for (const Lang lang : {Lang::en, Lang::zh}) {
    EXPECT_EQ(record_warning(Warning::JsonlRecordsSkipped{"p", {1}, 1}, lang),
              i18n::t(Msg::WARN_JSONL_RECORDS_SKIPPED, lang,
                      {{"path", "p"}, {"count", 1}, {"lines", "1"}}));
    EXPECT_EQ(record_warning(Warning::MessageDataParseFailed{"m"}, lang),
              i18n::t(Msg::WARN_MESSAGE_DATA_PARSE_FAILED, lang, {{"message_id", "m"}}));
    EXPECT_EQ(record_warning(Warning::PartDataParseFailed{"p"}, lang),
              i18n::t(Msg::WARN_PART_DATA_PARSE_FAILED, lang, {{"part_id", "p"}}));
    EXPECT_EQ(record_warning(Warning::MessageConvertFailed{"e"}, lang),
              i18n::t(Msg::WARN_MESSAGE_CONVERT_FAILED, lang, {{"error", "e"}}));
    EXPECT_EQ(record_warning(Warning::PiRecordConvertFailed{"e"}, lang),
              i18n::t(Msg::WARN_PI_RECORD_CONVERT_FAILED, lang, {{"error", "e"}}));
    EXPECT_EQ(record_warning(Warning::TitleCacheFailed{"e"}, lang),
              i18n::t(Msg::WARN_TITLE_CACHE_FAILED, lang, {{"error", "e"}}));
    EXPECT_EQ(record_warning(Warning::TitleCacheEntriesSkipped{"p", 3}, lang),
              i18n::t(Msg::WARN_TITLE_CACHE_ENTRIES_SKIPPED, lang, {{"path", "p"}, {"count", 3}}));
    EXPECT_EQ(record_warning(Warning::WorkFolderKeysFailed{"e"}, lang),
              i18n::t(Msg::WARN_WORK_FOLDER_KEYS_FAILED, lang, {{"error", "e"}}));
  }
}

TEST(RecordWarning, ShowsHostileValuesOnOneSafeLine) {
  // The path goes through both steps of shown_path: the byte FF becomes U+FFFD, then the line feed
  // becomes a space.
  EXPECT_EQ(record_warning(Warning::TitleCacheEntriesSkipped{"/x/bad\xff\nname", 1}, Lang::en),
            "⚠️  /x/bad\uFFFD name: skipped 1 malformed title cache entries");
  // The escape byte turns into a space and leaves "[2J" as ordinary text; the direction mark at
  // the end also becomes a space, which is then trimmed.
  EXPECT_EQ(record_warning(Warning::MessageConvertFailed{"multi\nline\x1b[2J\u202E"}, Lang::zh),
            "警告: 转换消息格式失败: multi line [2J");
}

// The variants are passed without naming Warning, which relies on its converting constructor being
// implicit.
TEST(WarningSink, AcceptsEachVariant) {
  std::vector<std::string> lines;
  // The sink holds a reference to lines, so lines has to be declared first and outlive it. The
  // empty Status it returns counts as success.
  const WarningSink sink = [&lines](Warning warning) -> Status {
    lines.push_back(record_warning(warning, Lang::en));
    return {};
  };
  ASSERT_TRUE(sink(Warning::TitleCacheFailed{"gone"}));
  ASSERT_TRUE(sink(Warning::PartDataParseFailed{"p"}));
  EXPECT_EQ(lines.size(), 2u);
}

}  // namespace
}  // namespace quarlo::output::diagnostics
