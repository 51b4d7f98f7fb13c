// The prompts that the collect pipeline sends to the LLM service: the summary
// of one chunk, the merge of several summaries, the correction after an
// unusable reply and the final report. Session text and earlier replies
// enter them only inside untrusted-data envelopes.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/args.hpp"
#include "app/collect/events.hpp"
#include "app/collect/prompts.hpp"
#include "app/collect/sessions.hpp"
#include "core/error/error.hpp"
#include "core/json/value.hpp"
#include "core/session/timestamp.hpp"
#include "core/text/lang.hpp"

namespace quarlo::collect {

// One merged summary for one day and project.
struct Group {
  std::string date;               // "YYYY-MM-DD"
  std::string project_directory;  // empty when the sessions have none
  std::vector<std::string> session_uris;
  JsonObject summary;  // the mode's three fields, each a list of texts

  // {"date", "project_directory", "session_uris", "summary"} in this order.
  JsonValue to_value() const;
};

}  // namespace quarlo::collect

namespace quarlo::collect::prompts {

// The most characters of a final prompt.
inline constexpr std::size_t kFinalPromptLimit = 64000;

// `text` trimmed of white space; when it has more than `limit` characters,
// its first limit - 3 characters with trailing white space removed, then
// "...". Never longer than `limit` characters.
std::string preview(std::string_view text, std::size_t limit);

// The prompt for the summary of chunk `chunk_index` (from 0) of `session`:
// the mode's chunk template, the untrusted-input line, the session_metadata
// envelope (title, project directory or "(unknown)", local creation time,
// "chunk: n/N") and the session_events envelope of the chunk's event lines.
std::string chunk_prompt(const CollectSession& session, std::span<const SessionEvent> events,
                         std::size_t chunk_index, cli::CollectMode mode);

// One envelope per summary, sources `prefix` + "#summary-" + 1, 2, ..., the
// content the summary as indented JSON.
std::vector<std::string> merge_item_envelopes(std::string_view prefix,
                                              std::span<const JsonObject> summaries);

// The prompt that merges `summaries` into one: the mode's merge template
// with {label} filled, the untrusted-input line and merge_item_envelopes.
std::string merge_prompt(std::string_view prefix, std::span<const JsonObject> summaries,
                         std::string_view label, cli::CollectMode mode);

// The correction after an unusable reply: the previous prompt, a blank line,
// the mode's retry template, the untrusted-input line and an envelope of up
// to 1200 characters of the reply (preview) under `source`.
std::string retry_prompt(std::string_view previous_prompt, std::string_view previous_reply,
                         cli::CollectMode mode, std::string_view source);

// One envelope per group, sources "collect://final/group/" + 1, 2, ..., the
// content the group's JSON form on one line.
std::vector<std::string> group_envelopes(std::span<const Group> groups);

// The final report prompt: the mode's report template for the period, the
// session count over all groups and the reduction depth, a note when some
// session hit its budget, the attribution line, then (with groups) the
// untrusted-input line and the group envelopes. Fails with the text of
// COLLECT_FINAL_INPUT_TOO_LARGE (in the language `lang`) when the prompt has
// more than kFinalPromptLimit characters.
Result<std::string> final_prompt(const CivilDate& since, const CivilDate& until,
                                 std::span<const Group> groups, std::size_t depth, bool budget_hit,
                                 cli::CollectMode mode, Lang lang);

}  // namespace quarlo::collect::prompts
