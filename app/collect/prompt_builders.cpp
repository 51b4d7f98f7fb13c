/*
 * Assembles the prompt texts for the steps of a collect run: extracting events from a chunk,
 * merging summaries, retrying after a reply, and the final report. Instructions come first, taken
 * from the template for the mode or, for a retry, from the previous prompt. Session data and
 * earlier replies follow UNTRUSTED_INPUT_INTRO, wrapped in envelopes whose source names tell the
 * items apart. The builders share no mutable state, and only final_prompt reports an error, when
 * its finished text is too long.
 */
#include "app/collect/prompt_builders.hpp"

#include <fmt/format.h>

#include "app/collect/scope.hpp"
#include "app/collect/templates.hpp"
#include "core/output/i18n.hpp"
#include "core/query/session_text.hpp"
#include "core/source_json/display.hpp"
#include "core/text/utf8.hpp"
#include "core/text/whitespace.hpp"

namespace quarlo::collect {

// The insertion order matters: group_envelopes turns this object into text, so it is the key order
// the model reads.
JsonValue Group::to_value() const {
  JsonArray uris;
  uris.reserve(session_uris.size());
  for (const std::string& uri : session_uris) uris.emplace_back(uri);
  JsonObject object;
  object.insert("date", JsonValue(date));
  object.insert("project_directory", JsonValue(project_directory));
  object.insert("session_uris", JsonValue(std::move(uris)));
  object.insert("summary", JsonValue(summary));
  return JsonValue(std::move(object));
}

}  // namespace quarlo::collect

namespace quarlo::collect::prompts {
namespace {

namespace utf8 = quarlo::text::utf8;

constexpr std::string_view kBudgetNote =
    "注意：部分 session 在事件提取阶段达到预算上限，最终结论可能遗漏低优先级细节。";
constexpr std::string_view kAttributionLine =
    "按各组的日期、项目和会话来源归纳，不得把一组事实归到另一组。";

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

// Counts characters, not bytes, and the dots count towards the limit: 12 letters with a limit of
// 10 become 7 letters and "...". Trailing space at the cut is removed, so the result can be
// shorter.
std::string preview(std::string_view text, std::size_t limit) {
  const std::string_view trimmed = quarlo::text::trim(text);
  if (utf8::char_count(trimmed) <= limit) return std::string(trimmed);
  const std::size_t keep = limit >= 3 ? limit - 3 : 0;
  // `end` is a byte offset moved one whole character at a time, so the cut cannot split a UTF-8
  // sequence.
  std::size_t end = 0;
  for (std::size_t i = 0; i < keep && end < trimmed.size(); ++i) {
    end = utf8::char_end(trimmed, end);
  }
  std::string out(quarlo::text::trim_end(trimmed.substr(0, end)));
  out += "...";
  return out;
}

std::string chunk_prompt(const CollectSession& session, std::span<const SessionEvent> events,
                         std::size_t chunk_index, cli::CollectMode mode) {
  const std::string uri = session.uri();
  // `chunk_index` counts from 0, while the metadata and the source names count from 1: index 0 of
  // 3 chunks reads `1/3`.
  const std::size_t n = chunk_index + 1;
  std::string directory = session.session.working_directory();
  if (directory.empty()) directory = "(unknown)";
  const std::string metadata = fmt::format(
      "title: {}\nproject_directory: {}\ncreated_at: {}\nchunk: {}/{}", session.session.title,
      directory, session.session.created.iso_local(), n, session.chunks.size());
  std::string prompt(template_text(mode, TemplateName::chunk));
  prompt += UNTRUSTED_INPUT_INTRO;
  // Title and directory come from the session, so they go into an envelope too and not among the
  // instructions.
  prompt +=
      untrusted_envelope("session_metadata", fmt::format("{}#chunk-{}/metadata", uri, n), metadata);
  prompt += '\n';
  prompt += untrusted_envelope("session_events", fmt::format("{}#chunk-{}/events", uri, n),
                               joined(event_lines(events)));
  return prompt;
}

std::vector<std::string> merge_item_envelopes(std::string_view prefix,
                                              std::span<const JsonObject> summaries) {
  std::vector<std::string> envelopes;
  envelopes.reserve(summaries.size());
  for (std::size_t i = 0; i < summaries.size(); ++i) {
    envelopes.push_back(untrusted_envelope("untrusted_derived_summary",
                                           fmt::format("{}#summary-{}", prefix, i + 1),
                                           source_json::pretty_json(JsonValue(summaries[i]))));
  }
  return envelopes;
}

std::string merge_prompt(std::string_view prefix, std::span<const JsonObject> summaries,
                         std::string_view label, cli::CollectMode mode) {
  // The label is filled in before the summaries are added, so a literal `{label}` inside a summary
  // is left alone.
  std::string prompt = fill(template_text(mode, TemplateName::merge), "{label}", label);
  prompt += UNTRUSTED_INPUT_INTRO;
  prompt += joined(merge_item_envelopes(prefix, summaries));
  return prompt;
}

// Keeps the whole previous prompt, so the model sees the original task and data again. Only the
// start of the reply is added, at most 1200 characters.
std::string retry_prompt(std::string_view previous_prompt, std::string_view previous_reply,
                         cli::CollectMode mode, std::string_view source) {
  std::string prompt(previous_prompt);
  prompt += "\n\n";
  prompt += template_text(mode, TemplateName::retry);
  prompt += UNTRUSTED_INPUT_INTRO;
  prompt += untrusted_envelope("untrusted_derived_summary", source, preview(previous_reply, 1200));
  return prompt;
}

std::vector<std::string> group_envelopes(std::span<const Group> groups) {
  std::vector<std::string> envelopes;
  envelopes.reserve(groups.size());
  for (std::size_t i = 0; i < groups.size(); ++i) {
    envelopes.push_back(untrusted_envelope(
        "untrusted_derived_summary", fmt::format("collect://final/group/{}", i + 1),
        query::session_text::search_value(groups[i].to_value())));
  }
  return envelopes;
}

Result<std::string> final_prompt(const CivilDate& since, const CivilDate& until,
                                 std::span<const Group> groups, std::size_t depth, bool budget_hit,
                                 cli::CollectMode mode, Lang lang) {
  std::size_t sessions = 0;
  // Adds up list lengths, so a URI present in two groups counts twice.
  for (const Group& group : groups) sessions += group.session_uris.size();
  // Both dates are filled in before any group text is appended; placeholders that occur in
  // summaries stay as written.
  std::string prompt =
      fill(fill(template_text(mode, TemplateName::report), "{since}", date_text(since)), "{until}",
           date_text(until));
  prompt += fmt::format("\n\n- session_count: {}\n- reduction_depth: {}", sessions, depth);
  if (budget_hit) {
    prompt += '\n';
    prompt += kBudgetNote;
  }
  prompt += '\n';
  prompt += kAttributionLine;
  // Without groups there is no data section, so its introduction is left out as well.
  if (!groups.empty()) {
    prompt += UNTRUSTED_INPUT_INTRO;
    prompt += joined(group_envelopes(groups));
  }
  // Measures the complete prompt in characters, template and envelopes included. Nothing is cut to
  // fit: a prompt of exactly the limit passes, and one character more is an error.
  if (utf8::char_count(prompt) > kFinalPromptLimit) {
    return fail(output::i18n::t(Msg::COLLECT_FINAL_INPUT_TOO_LARGE, lang,
                                {{"limit", std::to_string(kFinalPromptLimit)}}));
  }
  return prompt;
}

}  // namespace quarlo::collect::prompts
