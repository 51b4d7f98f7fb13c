/*
 * Builds the diagnostic for a source that can be located but not read. The provider name selects a
 * bilingual summary from a fixed table, and the path and a shared capability text complete the
 * error.
 */
#include "core/providers/sqlite/interim.hpp"

#include <array>
#include <cstdlib>

#include "core/providers/error.hpp"
#include "core/storage/source_io.hpp"

namespace quarlo::providers::interim {
namespace {

struct Texts {
  std::string_view name;
  TextPair summary;
};

// Keys are compared exactly, so case matters. Each summary pairs the English text with the Chinese
// one. The array size is written out, so it has to change together with the rows.
constexpr std::array<Texts, 10> kTexts{{
    {"opencode",
     {"Reading OpenCode sessions is not supported yet.", "暂不支持读取 OpenCode 会话。"}},
    {"zcode", {"Reading ZCode sessions is not supported yet.", "暂不支持读取 ZCode 会话。"}},
    {"codex", {"Reading Codex sessions is not supported yet.", "暂不支持读取 Codex 会话。"}},
    {"kimi", {"Reading Kimi sessions is not supported yet.", "暂不支持读取 Kimi 会话。"}},
    {"claudecode",
     {"Reading Claude Code sessions is not supported yet.", "暂不支持读取 Claude Code 会话。"}},
    {"cursor", {"Reading Cursor sessions is not supported yet.", "暂不支持读取 Cursor 会话。"}},
    {"pi", {"Reading Pi sessions is not supported yet.", "暂不支持读取 Pi 会话。"}},
    {"deepchat",
     {"Reading DeepChat sessions is not supported yet.", "暂不支持读取 DeepChat 会话。"}},
    {"cherry",
     {"Reading Cherry Studio sessions is not supported yet.", "暂不支持读取 Cherry Studio 会话。"}},
    {"minimax",
     {"Reading MiniMax Code sessions is not supported yet.", "暂不支持读取 MiniMax Code 会话。"}},
}};

constexpr TextPair kCapability{
    "this build locates the source but cannot read its sessions yet",
    "当前版本能找到该数据源，但还不能读取其中的会话",
};

}  // namespace

ErrorPtr not_supported(std::string_view name, const std::filesystem::path& path) {
  // A linear search that stops at the first match, so row order does not matter while the names
  // are distinct.
  for (const auto& texts : kTexts) {
    if (texts.name != name) continue;
    return ProviderError::diagnostic(ProviderError::Diagnostic{
        .summary = texts.summary,
        .details = {"source path: " + storage::source_io::path_text(path)},
        .roots = {},
        .capability = kCapability,
        .next_steps = {},
    });
  }
  // An unknown name ends the process instead of returning an error, so a new provider needs its
  // row before it calls this.
  std::abort();  // every registered name is in the table
}

}  // namespace quarlo::providers::interim
