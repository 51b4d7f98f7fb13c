/*
 * Builds the union of several summaries field by field, decides whether a summary is small by
 * counting its texts, and wraps one session's summary as a group.
 */
#include "app/collect/summary_groups.hpp"

#include "app/collect/scope.hpp"
#include "app/collect/summary.hpp"
#include "app/collect/templates.hpp"

namespace quarlo::collect::summary_groups {

JsonObject local_union(std::span<const JsonObject> summaries, cli::CollectMode mode) {
  JsonObject merged;
  for (std::string_view field : prompts::summary_fields(mode)) {
    JsonArray items;
    for (std::string& item : summary::union_field(summaries, field)) {
      items.emplace_back(std::move(item));
    }
    merged.insert(std::string(field), JsonValue(std::move(items)));
  }
  return merged;
}

bool is_small(const JsonObject& summary) {
  std::size_t total = 0;
  for (const auto& [field, value] : summary) {
    // A value that is not an array counts as zero texts.
    const JsonArray* items = value.as_array();
    const std::size_t count = items != nullptr ? items->size() : 0;
    // One oversized field decides alone: 13 texts in it refuse the summary even when the other
    // fields are empty.
    if (count > kSmallFieldLimit) return false;
    total += count;
  }
  return total <= kSmallTotalLimit;
}

Group session_group(const CollectSession& session, JsonObject summary) {
  return Group{.date = date_text(session.date),
               .project_directory = session.session.working_directory(),
               .session_uris = {session.uri()},
               .summary = std::move(summary)};
}

}  // namespace quarlo::collect::summary_groups
