#include "core/output/warning.hpp"

#include <fmt/format.h>

#include "core/output/safe_text.hpp"

namespace quarlo::output::diagnostics {

namespace {

std::string shown_path(const std::filesystem::path& path) {
  return render::safe_line(render::lossy_utf8(path.native()));
}

std::string shown(std::string_view value) { return render::safe_line(value); }

std::string line_list(const std::vector<std::uint64_t>& lines) {
  return fmt::format("{}", fmt::join(lines, ", "));
}

struct Line {
  Lang lang;

  std::string operator()(const Warning::JsonlRecordsSkipped& w) const {
    if (lang == Lang::zh) {
      return fmt::format("警告: {} 跳过了 {} 条格式错误的记录（行 {}）", shown_path(w.path),
                         w.count, line_list(w.lines));
    }
    return fmt::format("⚠️  {}: skipped {} malformed records (lines {})", shown_path(w.path),
                       w.count, line_list(w.lines));
  }
  std::string operator()(const Warning::MessageDataParseFailed& w) const {
    return (lang == Lang::zh ? "警告: 解析消息数据失败 message="
                             : "⚠️  Failed to parse message data message=") +
           shown(w.message_id);
  }
  std::string operator()(const Warning::PartDataParseFailed& w) const {
    return (lang == Lang::zh ? "警告: 解析消息分段数据失败 part="
                             : "⚠️  Failed to parse message part data part=") +
           shown(w.part_id);
  }
  std::string operator()(const Warning::MessageConvertFailed& w) const {
    return (lang == Lang::zh ? "警告: 转换消息格式失败: "
                             : "⚠️  Failed to convert message format: ") +
           shown(w.error);
  }
  std::string operator()(const Warning::PiRecordConvertFailed& w) const {
    return (lang == Lang::zh ? "警告: 转换 Pi 记录失败: "
                             : "⚠️  Failed to convert Pi record: ") +
           shown(w.error);
  }
  std::string operator()(const Warning::TitleCacheFailed& w) const {
    return (lang == Lang::zh ? "警告: 加载标题缓存失败: "
                             : "⚠️  Failed to load title cache: ") +
           shown(w.error);
  }
  std::string operator()(const Warning::TitleCacheEntriesSkipped& w) const {
    if (lang == Lang::zh) {
      return fmt::format("警告: {} 跳过了 {} 条格式错误的标题缓存记录", shown_path(w.path),
                         w.count);
    }
    return fmt::format("⚠️  {}: skipped {} malformed title cache entries", shown_path(w.path),
                       w.count);
  }
};

}  // namespace

std::string record_warning(const Warning& warning, Lang lang) {
  return std::visit(Line{lang}, warning.value);
}

}  // namespace quarlo::output::diagnostics
