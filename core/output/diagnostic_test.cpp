/*
 * Pins the exact wording of the failure reports and provider warning lines in English and Chinese.
 * A case builds a Diagnostic through a factory or by filling its fields, then compares fields or
 * the whole rendered block, or calls a warning function and compares its one line. Some
 * expectations are spelled out as literals and others are looked up in the message catalog by key.
 * The cases share only constants and helpers, so they can run in any order.
 */
#include "core/output/diagnostic.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "core/error/thrown.hpp"
#include "core/output/i18n.hpp"
#include "core/providers/contract.hpp"
#include "core/providers/error.hpp"
#include "core/session/shared_read_error.hpp"
#include "core/sql/error.hpp"

namespace quarlo {
namespace {

// Puts a line feed after each row, the last included, because render ends its block the same way:
// {"a", "b"} gives "a\nb\n", and no rows give an empty string.
std::string lines(std::initializer_list<std::string_view> rows) {
  std::string out;
  for (const std::string_view row : rows) {
    out += row;
    out += '\n';
  }
  return out;
}

const std::vector<std::string> kExamples = {"- codex://<session_id>",
                                            "- codex://threads/<session_id>"};

// An unparseable URI has no scheme or session id to report, so the details follow the "Parsed URI"
// line directly. The fixed step comes first and the provider examples are appended after it in the
// order given.
TEST(Diagnostic, RendersInvalidUriInBothLanguages) {
  // The language is passed twice: the factory uses it to choose the texts it stores, render to
  // choose the labels. Both calls must name the same one, or the block mixes languages.
  const Diagnostic en = Diagnostic::invalid_uri("codx://abc", kExamples, Lang::en);
  EXPECT_EQ(en.render(Lang::en),
            lines({
                "Diagnostic",
                "Summary: Invalid URI format.",
                "Parsed URI: codx://abc",
                "Details:",
                "  - Cannot be parsed as the supported `<scheme>://<session_id>` form.",
                "Next steps:",
                "  - Use a supported URI scheme.",
                "  - - codex://<session_id>",
                "  - - codex://threads/<session_id>",
            }));
  const Diagnostic zh = Diagnostic::invalid_uri("codx://abc", kExamples, Lang::zh);
  EXPECT_EQ(zh.render(Lang::zh), lines({
                                     "诊断信息",
                                     "结论: URI 格式无效。",
                                     "解析后的 URI: codx://abc",
                                     "证据:",
                                     "  - 无法解析为受支持的 `<scheme>://<session_id>` 形式。",
                                     "下一步:",
                                     "  - 改用受支持的 URI scheme。",
                                     "  - - codex://<session_id>",
                                     "  - - codex://threads/<session_id>",
                                 }));
}

// Here the URI was well formed, so its scheme and session id are passed in already split and
// appear as two indented lines directly under the URI, ahead of the details.
TEST(Diagnostic, RendersMissingSessionInBothLanguages) {
  // Root lines arrive ready for display, with provider name, label and path in one string, and the
  // block keeps their order.
  const std::vector<std::string> roots = {"Codex: CODEX_HOME/sessions: /h/.codex/sessions",
                                          "Codex: local development fallback: data/codex"};
  const Diagnostic en = Diagnostic::missing_session("codex://abc", "codex", "abc", roots, Lang::en);
  EXPECT_EQ(en.render(Lang::en),
            lines({
                "Diagnostic",
                "Summary: No matching session found.",
                "Parsed URI: codex://abc",
                "  - scheme: codex",
                "  - session_id: abc",
                "Details:",
                "  - Scanned the currently available providers, but no session id matched.",
                "Searched roots:",
                "  - Codex: CODEX_HOME/sessions: /h/.codex/sessions",
                "  - Codex: local development fallback: data/codex",
                "Next steps:",
                "  - Run `quarlo --list` to confirm the session still exists.",
                "  - Check that the session id in the URI is complete and belongs to that "
                "provider.",
            }));
  const Diagnostic zh = Diagnostic::missing_session("codex://abc", "codex", "abc", roots, Lang::zh);
  EXPECT_EQ(zh.render(Lang::zh), lines({
                                     "诊断信息",
                                     "结论: 未找到匹配的会话。",
                                     "解析后的 URI: codex://abc",
                                     "  - scheme: codex",
                                     "  - session_id: abc",
                                     "证据:",
                                     "  - 已扫描当前可用 provider，但未匹配到该 session id。",
                                     "已检查路径:",
                                     "  - Codex: CODEX_HOME/sessions: /h/.codex/sessions",
                                     "  - Codex: local development fallback: data/codex",
                                     "下一步:",
                                     "  - 先运行 `quarlo --list` 确认该会话是否仍存在。",
                                     "  - 检查 URI 中的 session id 是否完整且对应正确 provider。",
                                 }));
}

// Builds the struct by hand instead of through a factory, to reach combinations of fields that the
// factories do not produce.
TEST(Diagnostic, RenderCleansValuesAndSkipsEmptySections) {
  Diagnostic d;
  // The line feed is cleaned to a space on output, so one value cannot spread over two lines and
  // be taken for a label or a list item.
  d.summary = "only\nsummary";
  EXPECT_EQ(d.render(Lang::en), lines({"Diagnostic", "Summary: only summary"}));

  // With no `uri` set, the scheme must stay out of the block, since it is printed only as a
  // sub-line of the URI.
  d.scheme = "hidden without uri";
  // Emptiness is judged before cleaning: "" is dropped, while three spaces count as an item and
  // are then cleaned down to nothing, which leaves the bare "  - " row. The tab becomes a single
  // space.
  d.details = {"", "   ", "tab\there"};
  d.capability = "needs\tmore";
  EXPECT_EQ(d.render(Lang::en), lines({"Diagnostic", "Summary: only summary", "Details:", "  - ",
                                       "  - tab here", "Capability gap: needs more"}));
  // Rendering the same object in the other language changes the labels only; the stored values
  // stay as they were built.
  EXPECT_EQ(d.render(Lang::zh), lines({"诊断信息", "结论: only summary", "证据:", "  - ",
                                       "  - tab here", "缺失能力: needs more"}));
}

// Ties the factories to the catalog: a text that differs from the entry under its key, in either
// language, fails here. The arguments are arbitrary, since the compared texts do not depend on
// them, apart from the provider list echoed in the scoped case.
TEST(Diagnostic, InPlaceTextsMatchTheCatalog) {
  for (const Lang lang : {Lang::en, Lang::zh}) {
    const Diagnostic invalid = Diagnostic::invalid_uri("x", {}, lang);
    EXPECT_EQ(invalid.summary, output::i18n::t(Msg::DIAG_URI_INVALID, lang));
    EXPECT_EQ(invalid.details[0], output::i18n::t(Msg::DIAG_URI_UNPARSEABLE, lang));
    // Only the first step is compared, as the steps after it would be the caller's examples, and
    // none are passed here.
    EXPECT_EQ(invalid.next_steps[0], output::i18n::t(Msg::DIAG_STEP_USE_SUPPORTED_SCHEME, lang));
    const Diagnostic missing = Diagnostic::missing_session("u", "s", "i", {}, lang);
    EXPECT_EQ(missing.summary, output::i18n::t(Msg::DIAG_SESSION_NOT_FOUND, lang));
    EXPECT_EQ(missing.details[0], output::i18n::t(Msg::DIAG_URI_SCANNED_NO_MATCH, lang));
    // Compares the whole vector, so an added, missing or reordered step fails as well as a changed
    // wording.
    EXPECT_EQ(missing.next_steps, (std::vector<std::string>{
                                      output::i18n::t(Msg::DIAG_STEP_LIST_TO_CONFIRM, lang),
                                      output::i18n::t(Msg::DIAG_STEP_CHECK_URI_SESSION_ID, lang)}));
    // No provider text means the query was not limited to certain providers, which selects the
    // general "no local sessions" summary and its three steps.
    const Diagnostic empty = Diagnostic::empty_list(std::nullopt, {}, lang);
    EXPECT_EQ(empty.summary, output::i18n::t(Msg::DIAG_NO_LOCAL_SESSIONS, lang));
    EXPECT_EQ(empty.next_steps,
              (std::vector<std::string>{output::i18n::t(Msg::DIAG_STEP_CHECK_AGENT_DATA, lang),
                                        output::i18n::t(Msg::DIAG_STEP_CHECK_ENV_VARS, lang),
                                        output::i18n::t(Msg::DIAG_STEP_CHECK_DEV_FALLBACK, lang)}));
    // Naming providers switches both the summary and the advice, and adds the provider text
    // unchanged as a detail.
    const Diagnostic scoped = Diagnostic::empty_list("kimi,pi", {}, lang);
    EXPECT_EQ(scoped.summary, output::i18n::t(Msg::DIAG_NO_PROVIDER_IN_SCOPE, lang));
    EXPECT_EQ(scoped.details, std::vector<std::string>{"query providers: kimi,pi"});
    EXPECT_EQ(
        scoped.next_steps,
        (std::vector<std::string>{output::i18n::t(Msg::DIAG_STEP_CONFIRM_PROVIDERS_HAVE_DATA, lang),
                                  output::i18n::t(Msg::DIAG_STEP_WIDEN_PROVIDERS, lang)}));
    const Diagnostic unexpected = Diagnostic::unexpected(PlainError("boom"), lang);
    EXPECT_EQ(unexpected.summary, output::i18n::t(Msg::DIAG_UNEXPECTED_FAILURE, lang));
    EXPECT_EQ(unexpected.next_steps,
              (std::vector<std::string>{output::i18n::t(Msg::DIAG_STEP_RETRY_ONCE, lang),
                                        output::i18n::t(Msg::DIAG_STEP_FILE_ISSUE, lang)}));
    // The same "boom" error as above gets different advice here: a failed read points to the local
    // source and a narrower listing, an unexpected failure to a retry and a report.
    const Diagnostic read = Diagnostic::read_failed(PlainError("boom"), {}, lang);
    EXPECT_EQ(read.summary, output::i18n::t(Msg::DIAG_SESSION_READ_FAILED, lang));
    EXPECT_EQ(read.next_steps,
              (std::vector<std::string>{output::i18n::t(Msg::DIAG_STEP_CHECK_LOCAL_SOURCE, lang),
                                        output::i18n::t(Msg::DIAG_STEP_NARROW_WITH_LIST, lang)}));
  }
}

TEST(Diagnostic, QueryErrorPicksItsCase) {
  // The combination flag takes precedence over the URI: both are given, and the summary speaks of
  // the combination while the URI is still kept for display.
  const Diagnostic combination = Diagnostic::query_error("detail", "agents://x", true, Lang::en);
  EXPECT_EQ(combination.summary, "Invalid query argument combination.");
  EXPECT_EQ(combination.uri, "agents://x");
  EXPECT_EQ(combination.next_steps.size(), 1u);

  const Diagnostic uri = Diagnostic::query_error("detail", "agents://x", false, Lang::zh);
  EXPECT_EQ(uri.summary, "agents:// 查询无效。");
  EXPECT_EQ(uri.details, std::vector<std::string>{"detail"});
  EXPECT_EQ(uri.next_steps.size(), 2u);
  EXPECT_FALSE(uri.scheme.has_value());

  // With neither a URI nor clashing options, the report falls back to the query expression and
  // explains its forms, and the block has no "Parsed URI" line.
  const Diagnostic spec =
      Diagnostic::query_error("query expression cannot be empty", std::nullopt, false, Lang::en);
  EXPECT_EQ(spec.render(Lang::en),
            lines({"Diagnostic", "Summary: Invalid query expression.",
                   "Details:", "  - query expression cannot be empty",
                   "Next steps:", "  - Use the `keyword` or `agent1,agent2:keyword` form.",
                   "  - For a path-scoped query use "
                   "`agents://<path>?q=<keyword>&providers=<names>`."}));
}

// The parts that do not apply are simply absent: the capability line directly follows the summary,
// with no details or roots between them.
TEST(Diagnostic, InteractivePrint) {
  EXPECT_EQ(Diagnostic::interactive_print(Lang::zh).render(Lang::zh),
            lines({"诊断信息", "结论: 当前模式不支持 print 导出。",
                   "缺失能力: --interactive 模式不支持 print；仅支持 json、markdown、raw",
                   "下一步:", "  - 移除 `print`，改用 `json`、`markdown` 或 `raw`。"}));
}

// The same error goes through both factories. An unexpected failure names the kind because nothing
// else tells what went wrong; a failed read shows the text alone.
TEST(Diagnostic, UnexpectedShowsKindAndReadFailedOnlyTheText) {
  const ErrorPtr cause = ProviderError::cause("OverflowError", "date value out of range");
  EXPECT_EQ(Diagnostic::unexpected(*cause, Lang::en).details,
            std::vector<std::string>{"OverflowError: date value out of range"});
  const Diagnostic read = Diagnostic::read_failed(*cause, {"Codex: a: b"}, Lang::en);
  EXPECT_EQ(read.details, std::vector<std::string>{"date value out of range"});
  // This error carries no diagnostic of its own, so the caller's roots are used. Compare the
  // takeover case below, where they are dropped.
  EXPECT_EQ(read.roots, std::vector<std::string>{"Codex: a: b"});
  EXPECT_FALSE(read.capability.has_value());
}

// Takes memory exhaustion in three forms, wrapped by a shared read, bare, and as an SQLite result
// code, and expects the same single step for all of them.
TEST(Diagnostic, MemoryThatRanOutIsNamedWithItsOwnAdvice) {
  // Through the read's wrapping too: the source is not what failed, so no
  // step asks to check it or to report the failure.
  const ErrorPtr shared = SharedReadError::wrap(out_of_memory());
  const std::vector<std::string> steps{output::i18n::t(Msg::DIAG_STEP_MORE_MEMORY, Lang::en)};
  const Diagnostic read = Diagnostic::read_failed(*shared, {"Codex: a: b"}, Lang::en);
  EXPECT_EQ(read.details, std::vector<std::string>{"MemoryError: out of memory"});
  // Equality with the one-element vector also proves that the usual steps are replaced and not
  // merely extended.
  EXPECT_EQ(read.next_steps, steps);
  const Diagnostic unexpected = Diagnostic::unexpected(*out_of_memory(), Lang::en);
  EXPECT_EQ(unexpected.details, std::vector<std::string>{"MemoryError: out of memory"});
  EXPECT_EQ(unexpected.next_steps, steps);
  // This error is known only by its SQLite code and not by its type, so the check must recognise
  // the code too.
  const ErrorPtr sqlite = sql::Error::reported(SQLITE_NOMEM, std::nullopt);
  EXPECT_EQ(Diagnostic::unexpected(*sqlite, Lang::en).next_steps, steps);
}

TEST(Diagnostic, ReadFailedTakesOverAProviderDiagnostic) {
  // The path given here turns into the detail line "missing path: /gone/file.jsonl". The summary
  // pair holds the same text twice, so it reads alike in both languages, while the step differs
  // and shows which language was picked.
  const ErrorPtr missing = ProviderError::missing(
      TextPair{"raw session file is missing", "raw session file is missing"}, "/gone/file.jsonl",
      {}, {"own root"}, {TextPair{"Step one.", "第一步。"}});
  // Wrapped twice on purpose of the check below: looking through a single layer would still find a
  // wrapper, and the report would lose the provider's summary, roots and steps.
  const ErrorPtr shared = SharedReadError::wrap(SharedReadError::wrap(missing));
  const Diagnostic zh = Diagnostic::read_failed(*shared, {"caller root"}, Lang::zh);
  EXPECT_EQ(zh.summary, "raw session file is missing");
  EXPECT_EQ(zh.details, std::vector<std::string>{"missing path: /gone/file.jsonl"});
  // The provider's roots replace the caller's; the two lists are not merged.
  EXPECT_EQ(zh.roots, std::vector<std::string>{"own root"});
  EXPECT_EQ(zh.next_steps, std::vector<std::string>{"第一步。"});
  EXPECT_FALSE(zh.capability.has_value());

  const ErrorPtr capability = ProviderError::diagnostic({
      .summary = TextPair{"Summary.", "摘要。"},
      .details = {"d"},
      .roots = {},
      .capability = TextPair{"Gap.", "缺口。"},
      .next_steps = {},
  });
  const Diagnostic en = Diagnostic::read_failed(*capability, {"caller root"}, Lang::en);
  EXPECT_EQ(en.summary, "Summary.");
  EXPECT_EQ(en.capability, "Gap.");
  // An empty root list in the provider's diagnostic is taken over as it is; the caller's roots do
  // not fill the gap.
  EXPECT_TRUE(en.roots.empty());
}

// A provider that serves only the formats it is given.
class FormatProvider final : public Provider {
 public:
  explicit FormatProvider(std::vector<OutputFormat> formats) : formats_(std::move(formats)) {}
  // The overrides other than supports_format return empty successes or a fixed path; they are
  // needed to make the class concrete, and the expected format reports take nothing from them.
  Result<Discovery> discover(std::int64_t, const WarningSink&) override { return Discovery{}; }
  Result<Lookup> find(std::string_view, const WarningSink&) override { return Lookup{}; }
  Result<SessionData> read(const Session&, Lang, const WarningSink&) const override {
    return SessionData{};
  }
  const std::filesystem::path& source_root() const override { return root_; }
  Result<std::vector<SearchRoot>> search_roots() const override {
    return std::vector<SearchRoot>{};
  }
  bool supports_format(OutputFormat format) const override {
    return std::find(formats_.begin(), formats_.end(), format) != formats_.end();
  }

 private:
  std::vector<OutputFormat> formats_;
  // Kept as a member because source_root returns a reference, which must stay valid after the
  // call.
  std::filesystem::path root_ = ".";
};

// The second field is the name the expected texts show: "Cherry Studio" appears in the warnings,
// not "cherry".
const Registration kCursor{"cursor", "Cursor", "cursor", "<requestid>", {}, nullptr};
const Registration kCherry{"cherry", "Cherry Studio", "cherry", "topic-<id>", {}, nullptr};
const Registration kMinimax{"minimax", "MiniMax Code", "minimax", "<session_id>", {}, nullptr};
const Registration kCodex{"codex", "Codex", "codex", "<session_id>", {}, nullptr};

TEST(Diagnostic, UnsupportedFormatsNamesWhatIsMissing) {
  const FormatProvider cursor({OutputFormat::json, OutputFormat::print});
  // Of the three requested formats json is supported and drops out, which leaves markdown and raw
  // in the order they were asked for.
  const std::vector<OutputFormat> asked = {OutputFormat::markdown, OutputFormat::json,
                                           OutputFormat::raw};
  const auto en = Diagnostic::unsupported_formats(kCursor, cursor, asked, Lang::en);
  ASSERT_TRUE(en.has_value());
  // The lists are joined differently by place: supported formats with ", ", requested ones with a
  // bare ",", and the removal step quotes each format in backquotes.
  EXPECT_EQ(
      en->render(Lang::en),
      lines({"Diagnostic",
             "Summary: The current request uses an export capability Cursor does not support.",
             "Capability gap: Cursor supports only json, print; requested markdown,raw",
             "Next steps:", "  - Remove `markdown`, `raw` and use a supported format.",
             "  - For further processing, export JSON first and convert afterwards."}));
  const auto zh = Diagnostic::unsupported_formats(kCursor, cursor, asked, Lang::zh);
  ASSERT_TRUE(zh.has_value());
  EXPECT_EQ(zh->render(Lang::zh),
            lines({"诊断信息", "结论: 当前请求了 Cursor 不支持的导出能力。",
                   "缺失能力: Cursor 仅支持 json, print；当前请求了 markdown,raw",
                   "下一步:", "  - 移除 `markdown`, `raw`，改用支持的格式。",
                   "  - 若需要进一步处理，先导出 JSON 再做转换。"}));
  // The texts follow the catalog's keys.
  EXPECT_EQ(en->summary,
            output::i18n::t(Msg::DIAG_URI_CAPABILITY_GAP, Lang::en, {{"agent", "Cursor"}}));
  // The catalog text takes the lists already joined, so the separators are part of the values
  // passed in and must match those of the factory.
  EXPECT_EQ(zh->capability, output::i18n::t(Msg::DIAG_URI_CAPABILITY_DETAIL, Lang::zh,
                                            {{"agent", "Cursor"},
                                             {"supported", "json, print"},
                                             {"requested", "markdown,raw"}}));

  const std::vector<OutputFormat> json_only = {OutputFormat::json};
  // When the provider serves everything requested, there is no report at all, which a caller can
  // use as the go-ahead.
  EXPECT_FALSE(Diagnostic::unsupported_formats(kCursor, cursor, json_only, Lang::en).has_value());
}

// The detail label "query providers:" stays English in the Chinese report, although the section
// labels around it are translated.
TEST(Diagnostic, EmptyListKeepsTheEnglishDetailLabel) {
  const Diagnostic d =
      Diagnostic::empty_list("kimi,pi", {"Kimi: KIMI_SHARE_DIR/sessions: /k"}, Lang::zh);
  EXPECT_EQ(d.render(Lang::zh),
            lines({
                "诊断信息",
                "结论: 查询范围内没有可用 provider。",
                "证据:",
                "  - query providers: kimi,pi",
                "已检查路径:",
                "  - Kimi: KIMI_SHARE_DIR/sessions: /k",
                "下一步:",
                "  - 确认这些 provider 在本机上确实存在会话数据。",
                "  - 放宽 providers 范围，或先不加 provider 过滤执行 `--list`。",
            }));
}

// Warnings are single lines, so paths and error texts are cleaned like report values. The wording
// depends on the registration as well as on the language.
TEST(ProviderWarnings, SessionAndLookupLines) {
  // The line feed inside the path must come out as a space: "/s/rollout\n.jsonl" is shown as
  // "/s/rollout .jsonl".
  const SessionFailure failure{"/s/rollout\n.jsonl", make_error("Expecting value: line 1")};
  EXPECT_EQ(output::diagnostics::session_warning(kCodex, failure, Lang::en),
            "⚠️  Failed to parse session file /s/rollout .jsonl: Expecting value: line 1");
  EXPECT_EQ(output::diagnostics::session_warning(kCodex, failure, Lang::zh),
            "警告: 解析会话文件失败 /s/rollout .jsonl: Expecting value: line 1");

  // This error holds a text pair, so the warning must ask it for the text in the requested
  // language: "bad row" in English, "坏行" in Chinese.
  const SessionFailure row{"topic-1", ProviderError::message(TextPair{"bad row", "坏行"})};
  // Codex speaks of a session file that failed to parse, whereas Cherry Studio speaks of a session
  // that failed to read, here identified by an id and not by a path.
  EXPECT_EQ(output::diagnostics::session_warning(kCherry, row, Lang::en),
            "Failed to read Cherry Studio session topic-1: bad row");
  EXPECT_EQ(output::diagnostics::session_warning(kCherry, row, Lang::zh),
            "读取 Cherry Studio 会话 topic-1 失败：坏行");
  // MiniMax has a catalog entry of its own, so its line is compared with that key and the same two
  // values.
  EXPECT_EQ(output::diagnostics::session_warning(kMinimax, row, Lang::zh),
            output::i18n::t(Msg::WARN_MINIMAX_SESSION_READ_FAILED, Lang::zh,
                            {{"session_id", "topic-1"}, {"error", "坏行"}}));

  // Here the line feed sits in the error text instead of the path, and it must be cleaned as well.
  const PlainError error("disk\non fire");
  EXPECT_EQ(output::diagnostics::lookup_warning(kCodex, error, Lang::en),
            "⚠️  Codex session lookup failed: disk on fire");
  EXPECT_EQ(output::diagnostics::lookup_warning(kCodex, error, Lang::zh),
            "警告: Codex 查找会话失败: disk on fire");
}

}  // namespace
}  // namespace quarlo
