/*
 * Runs the filter scan only when a query is given, so that an empty success (no query) stays
 * distinct from a filter result in which nothing matched.
 */
#include "app/workflows/selection.hpp"

namespace quarlo::workflows {

Result<std::optional<FilterResult>> select_sessions(std::span<const ScannedAgent> agents,
                                                    const std::optional<Query>& query, Lang lang,
                                                    io::Sink& err) {
  if (!query) return std::optional<FilterResult>();
  auto filtered = query::filter::scan(agents, *query, lang, err);
  if (!filtered) return fail(filtered.error());
  return std::optional<FilterResult>(std::move(*filtered));
}

}  // namespace quarlo::workflows
