/*
 * Turns a Warning into one line of text in the chosen language. record_warning visits the variant
 * with Line, and the overload for the held alternative picks the catalog message and fills its
 * named placeholders. Paths, ids and error texts are cleaned on the way in, so a line break inside
 * one cannot split the line.
 */
#include "core/output/warning.hpp"

#include <fmt/format.h>

#include "core/output/i18n.hpp"
#include "core/output/safe_text.hpp"

namespace quarlo::output::diagnostics {

namespace {

// A native path is plain bytes and need not be UTF-8, so it is repaired before cleaning:
// "/x/bad\xff\nname" shows U+FFFD for the bad byte and a space for the line feed.
std::string shown_path(const std::filesystem::path& path) {
  return render::safe_line(render::lossy_utf8(path.native()));
}

std::string shown(std::string_view value) { return render::safe_line(value); }

// {3, 4, 9} gives "3, 4, 9"; an empty list gives an empty text.
std::string line_list(const std::vector<std::uint64_t>& lines) {
  return fmt::format("{}", fmt::join(lines, ", "));
}

// std::visit needs an overload for every alternative, so adding one to Warning::Value stops this
// from compiling until Line handles it too.
struct Line {
  Lang lang;

  std::string operator()(const Warning::JsonlRecordsSkipped& w) const {
    return i18n::t(
        Msg::WARN_JSONL_RECORDS_SKIPPED, lang,
        {{"path", shown_path(w.path)}, {"count", w.count}, {"lines", line_list(w.lines)}});
  }
  std::string operator()(const Warning::MessageDataParseFailed& w) const {
    return i18n::t(Msg::WARN_MESSAGE_DATA_PARSE_FAILED, lang,
                   {{"message_id", shown(w.message_id)}});
  }
  std::string operator()(const Warning::PartDataParseFailed& w) const {
    return i18n::t(Msg::WARN_PART_DATA_PARSE_FAILED, lang, {{"part_id", shown(w.part_id)}});
  }
  std::string operator()(const Warning::MessageConvertFailed& w) const {
    return i18n::t(Msg::WARN_MESSAGE_CONVERT_FAILED, lang, {{"error", shown(w.error)}});
  }
  std::string operator()(const Warning::PiRecordConvertFailed& w) const {
    return i18n::t(Msg::WARN_PI_RECORD_CONVERT_FAILED, lang, {{"error", shown(w.error)}});
  }
  std::string operator()(const Warning::TitleCacheFailed& w) const {
    return i18n::t(Msg::WARN_TITLE_CACHE_FAILED, lang, {{"error", shown(w.error)}});
  }
  std::string operator()(const Warning::TitleCacheEntriesSkipped& w) const {
    return i18n::t(Msg::WARN_TITLE_CACHE_ENTRIES_SKIPPED, lang,
                   {{"path", shown_path(w.path)}, {"count", w.count}});
  }
  std::string operator()(const Warning::WorkFolderKeysFailed& w) const {
    return i18n::t(Msg::WARN_WORK_FOLDER_KEYS_FAILED, lang, {{"error", shown(w.error)}});
  }
};

}  // namespace

std::string record_warning(const Warning& warning, Lang lang) {
  return std::visit(Line{lang}, warning.value);
}

}  // namespace quarlo::output::diagnostics
