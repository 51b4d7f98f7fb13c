#include "core/output/diagnostic.hpp"

#include <fmt/format.h>

#include "core/output/i18n.hpp"
#include "core/output/safe_text.hpp"
#include "core/providers/contract.hpp"
#include "core/providers/error.hpp"

namespace quarlo {

namespace {

std::string pick(bool zh, std::string_view en, std::string_view cn) {
  return std::string(zh ? cn : en);
}

}  // namespace

Diagnostic Diagnostic::query_error(std::string detail, std::optional<std::string> query_uri,
                                   bool combination, bool zh) {
  Diagnostic d;
  d.details.push_back(std::move(detail));
  if (combination) {
    d.summary = output::i18n::t("DIAG_QUERY_COMBINATION_INVALID", zh);
    d.next_steps = {output::i18n::t("DIAG_STEP_DROP_Q", zh)};
  } else if (query_uri) {
    d.summary = output::i18n::t("DIAG_QUERY_URI_INVALID", zh);
    d.next_steps = {output::i18n::t("DIAG_STEP_CHECK_QUERY_URI_SHAPE", zh),
                    output::i18n::t("DIAG_STEP_NO_QUERY_URI_WITH_Q", zh)};
  } else {
    d.summary = output::i18n::t("DIAG_QUERY_SPEC_INVALID", zh);
    d.next_steps = {output::i18n::t("DIAG_STEP_QUERY_FORMAT", zh),
                    output::i18n::t("DIAG_STEP_QUERY_URI_FOR_PATH", zh)};
  }
  d.uri = std::move(query_uri);
  return d;
}

Diagnostic Diagnostic::interactive_print(bool zh) {
  Diagnostic d;
  d.summary = output::i18n::t("DIAG_PRINT_UNSUPPORTED_MODE", zh);
  d.capability = output::i18n::t("DIAG_PRINT_UNSUPPORTED_DETAIL", zh);
  d.next_steps = {output::i18n::t("DIAG_STEP_DROP_PRINT", zh)};
  return d;
}

Diagnostic Diagnostic::unexpected(const Error& error, bool zh) {
  Diagnostic d;
  d.summary = pick(zh, "Command aborted with an unexpected error.", "命令因未预期的错误中止。");
  d.details = {providers::error::operation_message(error, zh)};
  d.next_steps = {
      pick(zh, "Retry once to check whether the failure is transient.",
           "重试一次以确认是否为瞬时故障。"),
      pick(zh,
           "If it reproduces consistently, open an issue with the error type above and your "
           "command arguments.",
           "若可稳定复现，请带上上面的错误类型与命令参数提交 issue。"),
  };
  return d;
}

Diagnostic Diagnostic::invalid_uri(std::string uri, std::vector<std::string> examples, bool zh) {
  Diagnostic d;
  d.summary = pick(zh, "Invalid URI format.", "URI 格式无效。");
  d.uri = std::move(uri);
  d.details = {pick(zh, "Cannot be parsed as the supported `<scheme>://<session_id>` form.",
                    "无法解析为受支持的 `<scheme>://<session_id>` 形式。")};
  d.next_steps.reserve(examples.size() + 1);
  d.next_steps.push_back(pick(zh, "Use a supported URI scheme.", "改用受支持的 URI scheme。"));
  for (std::string& example : examples) d.next_steps.push_back(std::move(example));
  return d;
}

Diagnostic Diagnostic::missing_session(std::string uri, std::string scheme, std::string session_id,
                                       std::vector<std::string> roots, bool zh) {
  Diagnostic d;
  d.summary = pick(zh, "No matching session found.", "未找到匹配的会话。");
  d.uri = std::move(uri);
  d.scheme = std::move(scheme);
  d.session_id = std::move(session_id);
  d.details = {pick(zh, "Scanned the currently available providers, but no session id matched.",
                    "已扫描当前可用 provider，但未匹配到该 session id。")};
  d.roots = std::move(roots);
  d.next_steps = {
      pick(zh, "Run `quarlo --list` to confirm the session still exists.",
           "先运行 `quarlo --list` 确认该会话是否仍存在。"),
      pick(zh, "Check that the session id in the URI is complete and belongs to that provider.",
           "检查 URI 中的 session id 是否完整且对应正确 provider。"),
  };
  return d;
}

std::optional<Diagnostic> Diagnostic::unsupported_formats(const Registration& registration,
                                                          const Provider& provider,
                                                          std::span<const OutputFormat> requested,
                                                          bool zh) {
  std::vector<std::string_view> unsupported;
  for (const OutputFormat format : requested) {
    if (!provider.supports_format(format)) unsupported.push_back(output::formats::name(format));
  }
  if (unsupported.empty()) return std::nullopt;
  std::vector<std::string_view> supported;
  for (const OutputFormat format : output::formats::kAll) {
    if (provider.supports_format(format)) supported.push_back(output::formats::name(format));
  }
  const std::string_view agent = registration.display_name;
  const std::string supported_text = fmt::format("{}", fmt::join(supported, ", "));
  const std::string requested_text = fmt::format("{}", fmt::join(unsupported, ","));
  std::string quoted;
  for (std::size_t i = 0; i < unsupported.size(); ++i) {
    if (i > 0) quoted += ", ";
    quoted += fmt::format("`{}`", unsupported[i]);
  }
  Diagnostic d;
  if (zh) {
    d.summary = fmt::format("当前请求了 {} 不支持的导出能力。", agent);
    d.capability =
        fmt::format("{} 仅支持 {}；当前请求了 {}", agent, supported_text, requested_text);
    d.next_steps = {fmt::format("移除 {}，改用支持的格式。", quoted),
                    "若需要进一步处理，先导出 JSON 再做转换。"};
    return d;
  }
  d.summary =
      fmt::format("The current request uses an export capability {} does not support.", agent);
  d.capability =
      fmt::format("{} supports only {}; requested {}", agent, supported_text, requested_text);
  d.next_steps = {fmt::format("Remove {} and use a supported format.", quoted),
                  "For further processing, export JSON first and convert afterwards."};
  return d;
}

Diagnostic Diagnostic::read_failed(const Error& error, std::vector<std::string> roots, bool zh) {
  const Error& inner = providers::error::innermost(error);
  const auto* provider_error = dynamic_cast<const ProviderError*>(&inner);
  if (const auto* own = provider_error ? provider_error->as_diagnostic() : nullptr) {
    Diagnostic d;
    d.summary = std::string(own->summary.in(zh));
    d.details = own->details;
    d.roots = own->roots;
    if (own->capability) d.capability = std::string(own->capability->in(zh));
    d.next_steps.reserve(own->next_steps.size());
    for (const TextPair& step : own->next_steps) d.next_steps.emplace_back(step.in(zh));
    return d;
  }
  Diagnostic d;
  d.summary = pick(zh, "Failed to read session data.", "读取会话数据失败。");
  d.details = {providers::error::message(error, zh)};
  d.roots = std::move(roots);
  d.next_steps = {
      pick(zh, "Check whether the local session source file or database still exists.",
           "检查本地会话源文件或数据库是否仍存在。"),
      pick(zh, "If it persists, narrow the scope with `quarlo --list` and retry.",
           "若问题持续，先用 `quarlo --list` 缩小范围再重试。"),
  };
  return d;
}

Diagnostic Diagnostic::empty_list(std::optional<std::string> providers,
                                  std::vector<std::string> roots, bool zh) {
  Diagnostic d;
  d.roots = std::move(roots);
  if (!providers) {
    d.summary = pick(zh, "No usable local session data found.", "未找到任何可用的本地会话数据。");
    d.next_steps = {
        pick(zh, "Confirm the agent has produced session data on this machine.",
             "确认对应 agent 已在本机生成过会话数据。"),
        pick(zh,
             "If you use a custom directory, check that the relevant environment variable points "
             "at it.",
             "若使用自定义目录，检查相关环境变量是否指向正确位置。"),
        pick(zh,
             "In a development environment, check whether the `data/<agent>` fallback directory "
             "exists.",
             "若在开发环境，检查 `data/<agent>` 回退目录是否存在。"),
    };
    return d;
  }
  d.summary =
      pick(zh, "No usable provider within the query scope.", "查询范围内没有可用 provider。");
  d.details = {"query providers: " + *providers};
  d.next_steps = {
      pick(zh, "Confirm those providers actually have session data on this machine.",
           "确认这些 provider 在本机上确实存在会话数据。"),
      pick(zh, "Widen the providers scope, or run `--list` without a provider filter first.",
           "放宽 providers 范围，或先不加 provider 过滤执行 `--list`。"),
  };
  return d;
}

std::string Diagnostic::render(bool zh) const {
  using output::render::safe_line;
  std::string out;
  out += zh ? "诊断信息\n" : "Diagnostic\n";
  out += zh ? "结论: " : "Summary: ";
  out += safe_line(summary);
  out += '\n';
  if (uri) {
    out += zh ? "解析后的 URI: " : "Parsed URI: ";
    out += safe_line(*uri);
    out += '\n';
    if (scheme) out += "  - scheme: " + safe_line(*scheme) + '\n';
    if (session_id) out += "  - session_id: " + safe_line(*session_id) + '\n';
  }
  output::diagnostics::write_list(out, zh ? "证据" : "Details", details);
  output::diagnostics::write_list(out, zh ? "已检查路径" : "Searched roots", roots);
  if (capability) {
    out += zh ? "缺失能力: " : "Capability gap: ";
    out += safe_line(*capability);
    out += '\n';
  }
  output::diagnostics::write_list(out, zh ? "下一步" : "Next steps", next_steps);
  return out;
}

}  // namespace quarlo

namespace quarlo::output::diagnostics {

void write_list(std::string& out, std::string_view label, std::span<const std::string> items) {
  if (items.empty()) return;
  out += label;
  out += ":\n";
  for (const std::string& item : items) {
    if (item.empty()) continue;
    out += "  - ";
    out += render::safe_line(item);
    out += '\n';
  }
}

std::string session_warning(const Registration& registration, const SessionFailure& failure,
                            bool zh) {
  const std::string path = render::safe_line(failure.id);
  const std::string message =
      render::safe_line(failure.error ? providers::error::message(*failure.error, zh) : "");
  const std::string_view name = registration.name;
  if (name == "cherry" || name == "minimax") {
    const std::string display = std::string(registration.display_name);
    if (zh) return fmt::format("读取 {} 会话 {} 失败：{}", display, path, message);
    return fmt::format("Failed to read {} session {}: {}", display, path, message);
  }
  if (zh) return fmt::format("警告: 解析会话文件失败 {}: {}", path, message);
  return fmt::format("⚠️  Failed to parse session file {}: {}", path, message);
}

std::string lookup_warning(const Registration& registration, const Error& error, bool zh) {
  const std::string message = render::safe_line(providers::error::message(error, zh));
  if (zh) return fmt::format("警告: {} 查找会话失败: {}", registration.display_name, message);
  return fmt::format("⚠️  {} session lookup failed: {}", registration.display_name, message);
}

}  // namespace quarlo::output::diagnostics
